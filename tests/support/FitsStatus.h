#ifndef TESTSUPPORT_FITSSTATUS_H
#define TESTSUPPORT_FITSSTATUS_H

#include <fitsio.h>

#include <stdexcept>
#include <string>

namespace testsupport {

// Throws std::runtime_error naming what failed and CFITSIO's text for status,
// unless status is 0.
inline void checkFits(int status, const std::string& what) {
    if (status == 0) return;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    throw std::runtime_error(what + ": " + text);
}

}  // namespace testsupport

#endif
