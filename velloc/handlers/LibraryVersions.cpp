/*
 * Builds the version texts from what CFITSIO and DB-Library report at run time; a missing
 * DB-Library text is named as unknown.
 */
#include "LibraryVersions.h"

#include <fitsio.h>
#include <sybfront.h>
#include <sybdb.h>

#include <cstdio>

namespace velloc {

std::string cfitsioVersion() {
    float version = 0;
    fits_get_version(&version);
    char text[32];
    std::snprintf(text, sizeof text, "CFITSIO %.3g", version);
    return text;
}

std::string dbLibraryVersion() {
    const char* version = dbversion();
    return std::string("DB-Library ") + (version != nullptr ? version : "(version unknown)");
}

}  // namespace velloc
