#ifndef VELLOC_REWRITE_REWRITEAPPLY_H
#define VELLOC_REWRITE_REWRITEAPPLY_H

#include <cstddef>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace velloc {

// One header-data unit of the file as the apply step sees it: where it lies
// now, and for a unit whose header is rewritten, the size of its new header.
struct UnitRewrite {
    long long headStart = 0;
    long long dataStart = 0;
    long long dataEnd = 0;     // end of the data unit, fill included
    long long dataLength = 0;  // the data unit without its fill
    unsigned char fillByte = 0;
    bool rewritten = false;
    long long newHeaderBytes = 0;  // rewritten units: a multiple of the block size
    bool sumWanted = false;        // the new header needs the data sum
};

// Gives the final bytes of a rewritten header once the data sum of its unit
// is known (dataSum is 0 for a unit that does not want it). Must not touch
// the file.
class HeaderFinisher {
public:
    virtual ~HeaderFinisher() = default;
    // 0 with header set to exactly newHeaderBytes bytes, or -1.
    virtual int finalHeader(std::size_t unit, unsigned long dataSum, std::string& header) = 0;
};

// Writes the planned headers of a file so that a crash at any instant leaves
// either the file as it was or the complete result. The data sums are taken
// and every header completed first, reading only; then
// - when every new header fits in the blocks of the old one, they are
//   written in place, after an undo journal of the old header blocks is on
//   disk beside the file;
// - when a header grows, a new copy of the file is written beside it (the
//   data copied once, by the kernel where it can), synced and renamed over
//   the file.
// The signals that stop a run are held while the file changes. The file is on
// disk (synced, and its directory for a rename) when apply() succeeds, unless
// sync is off.
class RewriteApplier {
public:
    RewriteApplier(FileSystem& files, std::string path, std::string displayName, bool sync);

    // Reads the fill of every rewritten unit: 0, or -1 with error set when a
    // fill holds other bytes than the unit type's fill (data beyond what its
    // header declares). Reads only.
    int checkFills(const std::vector<UnitRewrite>& units, std::string& error);

    // units: every unit of the file, in file order; fileSize: the file's size
    // when it was planned. Fills dataSums (one per unit, 0 where not wanted).
    // 0 with the result on disk, or -1 with error set and the file as it was
    // (unless error says otherwise).
    int apply(const std::vector<UnitRewrite>& units, long long fileSize, HeaderFinisher& finisher,
              std::vector<unsigned long>& dataSums, std::string& error);

private:
    int sumData(int fd, const UnitRewrite& unit, unsigned long& sum);
    int applyInPlace(int fd, const std::vector<UnitRewrite>& units, long long fileSize,
                     const std::vector<std::string>& headers, std::string& error);
    int applyByCopy(int fd, const std::vector<UnitRewrite>& units, long long fileSize,
                    const std::vector<std::string>& headers, std::string& error);
    int writeCopy(int from, int to, const std::vector<UnitRewrite>& units, long long fileSize,
                  const std::vector<std::string>& headers, std::string& error);

    FileSystem& files_;
    std::string path_;
    std::string displayName_;
    bool sync_;
    std::vector<unsigned char> buffer_;
};

}  // namespace velloc

#endif
