#ifndef VELLOC_FITSREWRITEOPTIONS_H
#define VELLOC_FITSREWRITEOPTIONS_H

#include "FileSystem.h"

namespace velloc {

// How a FITS handler rewrites (or checks) a file.
struct FitsRewriteOptions {
    // Every card through CFITSIO's update routines and every checksum through
    // its own passes over the data, with no room made beforehand: slow, and
    // the reference that the prepared rewrite must match byte for byte.
    bool cardByCard = false;
    // Compare every header with what the rewrite would write, on a file
    // opened read-only, instead of rewriting; compareSums also compares
    // DATASUM and CHECKSUM with the data, which reads the data once.
    bool checkOnly = false;
    bool compareSums = false;
    // What the data move reads and writes through; must outlive the handler.
    FileSystem* fileSystem = &FileSystem::posix();
};

}  // namespace velloc

#endif
