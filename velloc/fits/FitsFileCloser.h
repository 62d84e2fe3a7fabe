#ifndef VELLOC_FITSFILECLOSER_H
#define VELLOC_FITSFILECLOSER_H

#include <fitsio.h>

#include <memory>

namespace velloc {

// Closes a fitsfile* that a function opened, however the function is left.
// The close status is not looked at: where a close must succeed (it flushes
// what was written), the function closes explicitly and checks it.
struct FitsFileCloser {
    void operator()(fitsfile* fptr) const {
        int fitsStatus = 0;
        ffclos(fptr, &fitsStatus);
    }
};

using OwnedFitsFile = std::unique_ptr<fitsfile, FitsFileCloser>;

}  // namespace velloc

#endif
