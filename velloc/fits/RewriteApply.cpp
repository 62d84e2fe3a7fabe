/*
 * Carries out a planned header rewrite of one file so that a crash leaves either the old file or
 * the whole result. apply() first reads every data unit that wants a sum, asks the HeaderFinisher
 * for each rewritten header and checks its size, all through a read-only descriptor. Only then
 * does it pick a path. When every rewritten header keeps its old byte count, applyInPlace writes
 * the changed headers over the old ones behind an undo journal; otherwise applyByCopy writes a
 * whole new file beside the old one and renames it over it. checkFills is a separate read-only
 * check of the bytes after each rewritten unit's declared data.
 */
#include "RewriteApply.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "DataSum.h"
#include "FitsFormat.h"
#include "RewriteJournal.h"
#include "StopSignalsHeld.h"

namespace velloc {

namespace {

// The data are read for their sums in pieces of this size: large enough that
// the calls cost little, small enough to stay in the processor's cache
// between the read and the sum (larger pieces read measurably slower). A
// multiple of the block size, so that every piece of a data unit starts at a
// multiple of 4 bytes from its start, as the sum needs.
const std::size_t CHUNK_BYTES = FITS_BLOCK_BYTES * 45;

std::string describe(int error) { return std::strerror(error); }

// The errors that mean the disk or the user's quota has no room, or that the file would pass its
// size limit; applyByCopy reports these as a shortage of space rather than as a failed write.
bool noSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Byte views of a string's storage, for reading into and writing from the strings that hold
// headers and fills.
unsigned char* bytePointer(std::string& bytes) { return reinterpret_cast<unsigned char*>(&bytes[0]); }

const unsigned char* bytePointer(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// The size of a unit's current header: the bytes from its start up to its data.
long long headerBytes(const UnitRewrite& unit) { return unit.dataStart - unit.headStart; }

}  // namespace

// files is held by reference and must outlive the applier; path is what gets opened, while
// displayName only appears in messages.
RewriteApplier::RewriteApplier(FileSystem& files, std::string path, std::string displayName, bool sync)
    : files_(files), path_(std::move(path)), displayName_(std::move(displayName)), sync_(sync) {}

int RewriteApplier::checkFills(const std::vector<UnitRewrite>& units, std::string& error) {
    OpenFile file(files_);
    int ioError = file.open(path_, O_RDONLY);
    if (ioError != 0) {
        error = "Could not read " + displayName_ + ": " + describe(ioError);
        return -1;
    }
    const int fd = file.fd();
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitRewrite& unit = units[i];
        // The fill runs from the end of the declared data to the end of the unit. A unit that is
        // not rewritten, or that has no fill (fillStart equal to dataEnd), is skipped.
        const long long fillStart = unit.dataStart + unit.dataLength;
        if (!unit.rewritten || fillStart >= unit.dataEnd) continue;
        std::string fill(static_cast<std::size_t>(unit.dataEnd - fillStart), '\0');
        ioError = files_.readAt(fd, bytePointer(fill), static_cast<long long>(fill.size()), fillStart);
        if (ioError != 0) {
            error = "Could not read " + displayName_ + ": " + describe(ioError);
            return -1;
        }
        // Any byte other than the unit's fill byte means the unit holds data its header does not
        // declare, and the whole check fails; i counts every unit and is shown as the extension
        // number.
        if (fill.find_first_not_of(static_cast<char>(unit.fillByte)) != std::string::npos) {
            error = "Inconsistency between the data unit of extension " + std::to_string(i) + " in the file " +
                    displayName_ + " and its header: the data unit holds bytes after the end its header " +
                    "declares, please contact quor";
            return -1;
        }
    }
    return 0;
}

int RewriteApplier::apply(const std::vector<UnitRewrite>& units, long long fileSize, HeaderFinisher& finisher,
                          std::vector<unsigned long>& dataSums, std::string& error) {
    const std::string unchanged = "; the file is unchanged";
    // One sum slot per unit, set before any return, so dataSums can be indexed like units; units
    // that want no sum keep 0.
    dataSums.assign(units.size(), 0);
    // The piece buffer is sized once here and reused by every sumData call.
    buffer_.resize(CHUNK_BYTES);
    OpenFile file(files_);
    int ioError = file.open(path_, O_RDONLY);
    if (ioError != 0) {
        error = "Could not open " + displayName_ + " to rewrite its headers: " + describe(ioError) + unchanged;
        return -1;
    }

    std::vector<std::string> headers(units.size());
    bool grows = false;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitRewrite& unit = units[i];
        // Units without sumWanted skip the read, and ioError then still holds the 0 from the
        // successful open, so the check below passes for them.
        if (unit.sumWanted) ioError = sumData(file.fd(), unit, dataSums[i]);
        if (ioError != 0) {
            error = "Could not read the data of " + displayName_ + ": " + describe(ioError) + unchanged;
            return -1;
        }
        if (!unit.rewritten) continue;
        // A finished header of any size other than the planned one fails the whole rewrite,
        // because both paths write exactly newHeaderBytes in place of the old header.
        if (finisher.finalHeader(i, dataSums[i], headers[i]) != 0 ||
            static_cast<long long>(headers[i].size()) != unit.newHeaderBytes) {
            error = "Could not complete the checksums of extension " + std::to_string(i) + " of " + displayName_ +
                    unchanged;
            return -1;
        }
        // One header whose size changes is enough to need the copy: for example, a 2-block header
        // planned as 3 blocks sends every unit through applyByCopy.
        grows = grows || unit.newHeaderBytes != headerBytes(unit);
    }
    // Both paths read the old bytes through the same read-only descriptor; nothing has been
    // written yet.
    return grows ? applyByCopy(file.fd(), units, fileSize, headers, error)
                 : applyInPlace(file.fd(), units, fileSize, headers, error);
}

int RewriteApplier::sumData(int fd, const UnitRewrite& unit, unsigned long& sum) {
    DataSum dataSum;
    // Pieces start at dataStart and then every CHUNK_BYTES, and the last is cut to what remains
    // before dataEnd, so the fill is summed too. A unit with dataStart equal to dataEnd reads
    // nothing and gets DataSum's value for no bytes.
    for (long long chunk = unit.dataStart; chunk < unit.dataEnd; chunk += static_cast<long long>(CHUNK_BYTES)) {
        const long long length = std::min<long long>(CHUNK_BYTES, unit.dataEnd - chunk);
        const int error = files_.readAt(fd, buffer_.data(), length, chunk);
        if (error != 0) return error;
        dataSum.add(buffer_.data(), static_cast<std::size_t>(length));
    }
    // sum is set only when every read succeeded.
    sum = dataSum.value();
    return 0;
}

int RewriteApplier::applyInPlace(int readFd, const std::vector<UnitRewrite>& units, long long fileSize,
                                 const std::vector<std::string>& headers, std::string& error) {
    const std::string unchanged = "; the file is unchanged";
    RewriteJournal journal;
    journal.fileSize = fileSize;
    // Takes each rewritten unit's current header bytes as its undo copy. This path runs only when
    // every new header has exactly its old header's size, so oldBytes and newBytes come out
    // equally long, as the journal needs.
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitRewrite& unit = units[i];
        if (!unit.rewritten) continue;
        RewriteJournal::Range range;
        range.offset = unit.headStart;
        range.oldBytes.assign(static_cast<std::size_t>(headerBytes(unit)), '\0');
        const int ioError = files_.readAt(readFd, bytePointer(range.oldBytes), headerBytes(unit), unit.headStart);
        if (ioError != 0) {
            error = "Could not read the headers of " + displayName_ + ": " + describe(ioError) + unchanged;
            return -1;
        }
        range.newBytes = headers[i];
        // A header that comes out byte for byte the same is left out, so it is neither journaled
        // nor written.
        if (range.newBytes != range.oldBytes) journal.ranges.push_back(std::move(range));
    }
    // When nothing differs, the file is never opened for writing and no journal is made.
    if (journal.ranges.empty()) return 0;

    OpenFile file(files_);
    int ioError = file.open(path_, O_RDWR);
    if (ioError != 0) {
        error = "Could not open " + displayName_ + " to rewrite its headers: " + describe(ioError) + unchanged;
        return -1;
    }
    const int fd = file.fd();
    // The stop signals are held from before the journal exists, through the writes, to the
    // journal's removal.
    StopSignalsHeld holdStops;
    const std::string journalName = journalPath(path_);
    const std::string directory = directoryOf(path_);
    {
        OpenFile journalFile(files_);
        ioError = journalFile.create(journalName, S_IRUSR | S_IWUSR);
        if (ioError != 0) {
            error = "Could not create the journal " + journalName + " of the rewrite of " + displayName_ + ": " +
                    describe(ioError) + unchanged;
            return -1;
        }
        // The journal is written, synced, closed and its directory synced before any byte of the
        // file changes, so a crash at any later instant can be undone from it. If any of these
        // steps fails, the partial journal is removed and the file was never touched.
        const std::string bytes = journal.encode();
        ioError = files_.writeAt(journalFile.fd(), bytePointer(bytes), static_cast<long long>(bytes.size()), 0);
        if (ioError == 0 && sync_) ioError = files_.sync(journalFile.fd());
        if (ioError == 0) ioError = journalFile.close();
        if (ioError == 0 && sync_) ioError = files_.syncDirectory(directory);
        if (ioError != 0) {
            files_.unlink(journalName);
            error = "Could not write the journal " + journalName + " of the rewrite of " + displayName_ + ": " +
                    describe(ioError) + unchanged;
            return -1;
        }
    }

    // Each new header goes to its old offset; the first failed write stops the loop with ioError
    // set.
    for (const RewriteJournal::Range& range : journal.ranges) {
        ioError = files_.writeAt(fd, bytePointer(range.newBytes), static_cast<long long>(range.newBytes.size()),
                                 range.offset);
        if (ioError != 0) break;
    }
    if (ioError == 0 && sync_) ioError = files_.sync(fd);
    if (ioError == 0) ioError = file.close();
    // A failed write, sync or close may have left some new bytes in the file. undoRewrite plays
    // back the old bytes even where every range already holds the new ones, then removes the
    // journal, so the file is reported unchanged only when that succeeded.
    if (ioError != 0) {
        const int writeError = ioError;
        std::string undoError;
        if (undoRewrite(files_, path_, displayName_, sync_, undoError) != 0) {
            error = "Could not rewrite the headers of " + displayName_ + ": " + describe(writeError) +
                    "; undoing it failed too (" + undoError + ")";
            return -1;
        }
        error = "Could not rewrite the headers of " + displayName_ + ": " + describe(writeError) + unchanged;
        return -1;
    }

    // The file holds the result on disk: should a crash bring the journal
    // back, the recovery finds the new bytes in place and keeps them.
    ioError = files_.unlink(journalName);
    if (ioError != 0) {
        error = "The headers of " + displayName_ + " are rewritten, but its journal " + journalName +
                " could not be removed: " + describe(ioError);
        return -1;
    }
    return 0;
}

int RewriteApplier::applyByCopy(int fromFd, const std::vector<UnitRewrite>& units, long long fileSize,
                                const std::vector<std::string>& headers, std::string& error) {
    const std::string unchanged = "; the file is unchanged";
    // The original's owner, group and mode are read here so that the copy can be given them.
    struct stat original {};
    int ioError = files_.status(fromFd, original);
    if (ioError != 0) {
        error = "Could not read the attributes of " + displayName_ + ": " + describe(ioError) + unchanged;
        return -1;
    }
    if (original.st_nlink > 1) {
        // The new copy would take the name and leave the other names on the
        // old file: the names would no longer be one file.
        error = "The headers of " + displayName_ + " need more room, which a rewrite gives in a new copy of the " +
                "file, but the file has " + std::to_string(original.st_nlink) + " hard links that the copy " +
                "would separate" + unchanged;
        return -1;
    }

    // The copy's size: each rewritten unit adds the difference between its new and old header
    // sizes. For example, a 20160-byte file whose 5760-byte header becomes 8640 bytes gives 23040.
    long long newSize = fileSize;
    for (const UnitRewrite& unit : units) {
        if (unit.rewritten) newSize += unit.newHeaderBytes - headerBytes(unit);
    }

    StopSignalsHeld holdStops;
    // The copy is created under a hidden name in the same directory, so the final rename stays
    // within one directory.
    const std::string copyName = newCopyPath(path_);
    OpenFile to(files_);
    ioError = to.create(copyName, S_IRUSR | S_IWUSR);
    if (ioError != 0) {
        error = "Could not create " + copyName + " to rewrite the headers of " + displayName_ + ": " +
                describe(ioError) + unchanged;
        return -1;
    }
    const int toFd = to.fd();
    // Every failure after the copy exists goes through abandon: the copy is closed and removed,
    // and the original, which was never opened for writing, stays as it was.
    auto abandon = [&](const std::string& text) {
        to.close();
        files_.unlink(copyName);
        error = text + unchanged;
        return -1;
    };

    // Owner first: changing it may clear the set-id bits of the mode. Only
    // root may give a file away; others keep the group where they can.
    if (files_.setOwner(toFd, original.st_uid, original.st_gid) != 0) {
        files_.setOwner(toFd, static_cast<uid_t>(-1), original.st_gid);
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type bits. A
    // failure here abandons the copy, unlike a failed change of owner.
    ioError = files_.setMode(toFd, original.st_mode & 07777);
    if (ioError != 0) return abandon("Could not give " + copyName + " the mode of " + displayName_ + ": " + describe(ioError));
    // Reserving the whole size up front turns a full disk into one early failure, before any data
    // are copied.
    ioError = files_.allocate(toFd, 0, newSize);
    if (noSpace(ioError)) {
        abandon("");
        // Nothing was written: the operator needs the room, not the state.
        error = "Not enough space to rewrite the headers of " + displayName_ + " (" + std::to_string(newSize) +
                " more bytes needed)";
        return -1;
    }
    // EOPNOTSUPP and EINVAL are let through, and writeCopy runs without the reservation.
    if (ioError != 0 && ioError != EOPNOTSUPP && ioError != EINVAL) {
        return abandon("Could not make room for the rewrite of " + displayName_ + ": " + describe(ioError));
    }
    // writeCopy sets error itself, and abandon appends the unchanged note to it.
    if (writeCopy(fromFd, toFd, units, fileSize, headers, error) != 0) return abandon(error);
    if (sync_) ioError = files_.sync(toFd);
    if (ioError == 0) ioError = to.close();
    if (ioError != 0) return abandon("Could not write " + copyName + ": " + describe(ioError));
    // The rename replaces the file in one step: before it, the old file is whole under its name;
    // after it, the new one is.
    ioError = files_.rename(copyName, path_);
    if (ioError != 0) {
        return abandon("Could not rename " + copyName + " to " + displayName_ + ": " + describe(ioError));
    }
    // Only the directory sync makes the rename itself durable; the copy's data were synced before
    // the rename.
    if (sync_) ioError = files_.syncDirectory(directoryOf(path_));
    if (ioError != 0) {
        error = "The headers of " + displayName_ + " are rewritten, but its directory could not be synced: " +
                describe(ioError) + "; a crash of the machine may still bring back the old file";
        return -1;
    }
    return 0;
}

int RewriteApplier::writeCopy(int from, int to, const std::vector<UnitRewrite>& units, long long fileSize,
                              const std::vector<std::string>& headers, std::string& error) {
    // out is the write offset in the copy; it runs ahead of or behind the source offsets by the
    // header size changes made so far.
    long long out = 0;
    // Copies [start, end) of the file to out.
    auto copy = [&](long long start, long long end) {
        // An empty range copies nothing, for example when a unit starts right where the previous
        // one ended.
        if (end <= start) return true;
        const int ioError = files_.copyRange(from, start, to, out, end - start);
        if (ioError != 0) {
            error = "Could not copy " + displayName_ + ": " + describe(ioError);
            return false;
        }
        out += end - start;
        return true;
    };

    // copiedTo is the end, in the source, of the last unit handled; any bytes between units are
    // copied as they stand.
    long long copiedTo = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const UnitRewrite& unit = units[i];
        if (!copy(copiedTo, unit.headStart)) return -1;
        if (unit.rewritten) {
            const int ioError = files_.writeAt(to, bytePointer(headers[i]), unit.newHeaderBytes, out);
            if (ioError != 0) {
                error = "Could not write the new copy of " + displayName_ + ": " + describe(ioError);
                return -1;
            }
            out += unit.newHeaderBytes;
        } else if (!copy(unit.headStart, unit.dataStart)) {
            return -1;
        }
        // unitStart is where this unit's data land in the copy, for the writeback hint below.
        const long long unitStart = out;
        if (!copy(unit.dataStart, unit.dataEnd)) return -1;
        // The disk writes the copy while the next unit is copied, rather than
        // all of it at the final sync.
        if (sync_) files_.startWriteback(to, unitStart, out - unitStart);
        copiedTo = unit.dataEnd;
    }
    // Whatever follows the last unit, up to the planned fileSize, is copied unchanged; with no
    // units, the whole file is copied.
    return copy(copiedTo, fileSize) ? 0 : -1;
}

}  // namespace velloc
