#ifndef VELLOC_FITSREWRITEOPTIONS_H
#define VELLOC_FITSREWRITEOPTIONS_H

#include "FileSystem.h"

namespace velloc {

// How a FITS handler rewrites (or checks) a file.
struct FitsRewriteOptions {
    // Every card through CFITSIO's update routines on the file itself and
    // every checksum through its own passes over the data: slow, not safe
    // against crashes, and the reference that the planned rewrite must match
    // byte for byte.
    bool cardByCard = false;
    // The result is synced to disk before the run reports success. Off, a
    // crash of the machine (not of the process) may lose or tear the rewrite.
    bool sync = true;
    // Compare every header with what the rewrite would write, on a file
    // opened read-only, instead of rewriting; compareSums also compares
    // DATASUM and CHECKSUM with the data, which reads the data once.
    bool checkOnly = false;
    bool compareSums = false;
    // What the rewrite reads and writes through; must outlive the handler.
    FileSystem* fileSystem = &FileSystem::posix();
};

}  // namespace velloc

#endif
