#ifndef VELLOC_LIBRARYVERSIONS_H
#define VELLOC_LIBRARYVERSIONS_H

#include <string>

namespace velloc {

// The versions of the libraries the tool runs with, as they report
// themselves at run time: "CFITSIO 4.2" and the DB-Library's own text.
std::string cfitsioVersion();
std::string dbLibraryVersion();

}  // namespace velloc

#endif
