#ifndef VELLOC_DATAUNITMOVER_H
#define VELLOC_DATAUNITMOVER_H

#include <string>
#include <utility>
#include <vector>

#include "FileSystem.h"

namespace velloc {


// Where one header-data unit lies in a FITS file, and what the rewrite of its
// header needs: the byte offsets as the file has them now, the header bytes
// the unit will have, and whether the data sum of the unit is wanted.
struct UnitPlacement {
    long long headStart = 0;
    long long dataStart = 0;
    long long dataEnd = 0;  // end of the data unit, fill included
    long long newHeaderBytes = 0;  // at least dataStart - headStart
    // Bytes of the data unit before its fill, and the fill byte that the
    // unit type asks for (blank for ASCII tables, zero otherwise).
    long long dataLength = 0;
    unsigned char fillByte = 0;
    bool sumWanted = false;
};

// The data sum of one unit, known when it was wanted, could be taken, and
// the fill of the unit was already what CFITSIO would write there (so that
// CFITSIO leaves the data unit exactly as it was summed).
struct UnitDataSum {
    bool known = false;
    unsigned long value = 0;
};

// Makes room in a FITS file for headers that are about to grow: the units
// move, from the end of the file back, to places where every header has the
// blocks it will need, in one pass with large reads and writes; the data
// sums that are wanted are taken on the way (or in a read pass over the units
// that stay where they are). A grown header keeps its cards, followed by
// blank cards and the END card in its last block, as CFITSIO leaves a header
// after inserting blocks into it.
//
// The file system is asked for the room first: when it has none, the file is
// left exactly as it was. When a read or a write fails during the move, what
// was moved is moved back and the file is cut to its old size; only when that
// fails too does the file stay as the move left it, which the error says.
// Every read and write goes through the FileSystem given, which must outlive
// the mover.
class DataUnitMover {
public:
    DataUnitMover(std::string path, std::string displayName, FileSystem& fileSystem = FileSystem::posix())
        : path_(std::move(path)), displayName_(std::move(displayName)), fileSystem_(fileSystem) {}

    // units: every unit of the file in file order. Fills sums (one entry per
    // unit). Returns 0, or -1 with a message for the operator in error; the
    // message says whether the file is unchanged.
    int prepare(const std::vector<UnitPlacement>& units, std::vector<UnitDataSum>& sums, std::string& error);

private:
    std::string path_;
    std::string displayName_;
    FileSystem& fileSystem_;
};

}  // namespace velloc

#endif
