#include "DataUnitMover.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "DataSum.h"
#include "FitsFormat.h"
#include "StopSignalsHeld.h"

namespace velloc {

namespace {

// The unit of every read and write of the move: large enough that the system
// calls cost nothing next to the copying, small enough to stay in the caches
// while it is summed. A multiple of the block size, so every piece of a data
// unit starts at a multiple of 4 bytes from the start of the unit.
const long long CHUNK_BYTES = FITS_BLOCK_BYTES * 512;

bool noSpace(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The header a unit has at its new place: its cards as they are, blank cards,
// and END at the start of the last block. Empty when the header has no END.
std::string grownHeader(const std::string& header, long long newBytes) {
    std::string endCardStart = FITS_END_KEYWORD;
    endCardStart.resize(FITS_MAX_KEYWORD_NAME_LENGTH, ' ');
    const long long headerBytes = static_cast<long long>(header.size());
    for (long long card = 0; card + FITS_CARD_BYTES <= headerBytes; card += FITS_CARD_BYTES) {
        if (header.compare(static_cast<size_t>(card), endCardStart.size(), endCardStart) != 0) continue;
        std::string grown(static_cast<size_t>(newBytes), ' ');
        grown.replace(0, static_cast<size_t>(card), header, 0, static_cast<size_t>(card));
        grown.replace(static_cast<size_t>(newBytes - FITS_BLOCK_BYTES), endCardStart.size(), endCardStart);
        return grown;
    }
    return std::string();
}

// One unit of the plan, with its offsets after the move.
struct UnitMove {
    const UnitPlacement* unit;
    long long headShift;  // where the header starts, relative to now
    long long dataShift;  // where the data unit starts, relative to now
    std::string oldHeader;
    std::string newHeader;
};

class Mover {
public:
    Mover(FileSystem& fileSystem, int fd, std::vector<UnitMove>& moves, std::vector<UnitDataSum>& sums)
        : fileSystem_(fileSystem), fd_(fd), moves_(moves), sums_(sums), buffer_(new unsigned char[CHUNK_BYTES]) {}

    // Reads the data units that do not move and sums those that want it.
    int sumInPlace() {
        for (size_t i = 0; i < moves_.size(); ++i) {
            if (moves_[i].dataShift != 0 || !moves_[i].unit->sumWanted) continue;
            const int error = copyRange(i, 0, nullptr);
            if (error != 0) return error;
        }
        return 0;
    }

    // Moves every unit that has to move, the last first, and the bytes that
    // follow the last unit before them. 0 or the errno of the failure, after
    // which undo() puts back what was moved.
    int move(long long tailStart, long long tailEnd) {
        const long long totalShift = moves_.empty() ? 0 : moves_.back().dataShift;
        if (tailEnd > tailStart && totalShift > 0) {
            tail_ = {tailStart, tailEnd, totalShift};
            const int error = moveBytes(tailStart, tailEnd, totalShift, nullptr, tailProgress_);
            if (error != 0) return error;
        }
        for (size_t i = moves_.size(); i-- > 0;) {
            UnitMove& move = moves_[i];
            if (move.dataShift == 0) break;
            inMotion_ = i;
            inMotionProgress_ = Progress();
            const int dataError = copyRange(i, move.dataShift, &inMotionProgress_);
            if (dataError != 0) return dataError;
            const int headerError = moveWrite(reinterpret_cast<const unsigned char*>(move.newHeader.data()),
                                              static_cast<long long>(move.newHeader.size()),
                                              move.unit->headStart + move.headShift);
            if (headerError != 0) return headerError;
            inMotion_ = NONE;
            movedFrom_ = i;
        }
        return 0;
    }

    // Puts every byte back where it was before move(): the unit in motion,
    // then the units already moved, then the tail. 0 or the errno of the
    // failure.
    int undo() {
        if (inMotion_ != NONE) {
            const int error = undoUnit(inMotion_, inMotionProgress_);
            if (error != 0) return error;
        }
        const size_t firstMoved = movedFrom_ == NONE ? moves_.size() : movedFrom_;
        for (size_t i = firstMoved; i < moves_.size(); ++i) {
            if (moves_[i].dataShift == 0) continue;
            Progress whole;
            whole.doneFrom = moves_[i].unit->dataStart;
            const int error = undoUnit(i, whole);
            if (error != 0) return error;
        }
        if (tail_.length() > 0) return undoBytes(tail_.end, tail_.shift, tailProgress_);
        return 0;
    }

private:
    static const size_t NONE = static_cast<size_t>(-1);

    // How far a backward copy of [start, end) got: [doneFrom, end) is at its
    // new place; a chunk whose write failed is kept in the buffer at
    // [pendingStart, pendingStart + pendingLength).
    struct Progress {
        long long doneFrom = -1;  // -1: nothing moved yet
        long long pendingStart = -1;
        long long pendingLength = 0;
    };

    struct Range {
        long long start = 0;
        long long end = 0;
        long long shift = 0;
        long long length() const { return end - start; }
    };

    // Copies the data unit of unit i by shift bytes (0: only reads it),
    // summing it when the unit wants its sum and checking its fill.
    int copyRange(size_t i, long long shift, Progress* progress) {
        const UnitPlacement& unit = *moves_[i].unit;
        DataSum sum;
        bool fillOk = true;
        auto inspect = [&](const unsigned char* chunk, long long start, long long length) {
            if (!unit.sumWanted) return;
            sum.add(chunk, static_cast<size_t>(length));
            const long long fillStart = std::max(start, unit.dataStart + unit.dataLength);
            const long long end = start + length;
            if (unit.dataLength > 0 && fillStart < end) {
                const unsigned char* fill = chunk + (fillStart - start);
                fillOk = fillOk && std::all_of(fill, fill + (end - fillStart),
                                               [&](unsigned char byte) { return byte == unit.fillByte; });
            }
        };
        Progress unused;
        const int error = shift == 0 ? readBytes(unit.dataStart, unit.dataEnd, inspect)
                                     : moveBytes(unit.dataStart, unit.dataEnd, shift, inspect,
                                                 progress != nullptr ? *progress : unused);
        if (error != 0) return error;
        if (unit.sumWanted) {
            sums_[i].known = fillOk;
            sums_[i].value = sum.value();
        }
        return 0;
    }

    template <typename Inspect>
    int readBytes(long long start, long long end, Inspect inspect) {
        for (long long chunk = start; chunk < end; chunk += CHUNK_BYTES) {
            const long long length = std::min(CHUNK_BYTES, end - chunk);
            const int error = fileSystem_.readAt(fd_, buffer_.get(), length, chunk);
            if (error != 0) return error;
            inspect(buffer_.get(), chunk, length);
        }
        return 0;
    }

    // Moves [start, end) up by shift bytes, chunk by chunk from the end, so
    // that no byte is overwritten before it has been read.
    template <typename Inspect>
    int moveBytes(long long start, long long end, long long shift, Inspect inspect, Progress& progress) {
        const long long length = end - start;
        if (length <= 0) return 0;
        for (long long chunk = start + (length - 1) / CHUNK_BYTES * CHUNK_BYTES; chunk >= start;
             chunk -= CHUNK_BYTES) {
            const long long chunkLength = std::min(CHUNK_BYTES, end - chunk);
            int error = fileSystem_.readAt(fd_, buffer_.get(), chunkLength, chunk);
            if (error != 0) return error;
            progress.pendingStart = chunk;
            progress.pendingLength = chunkLength;
            error = moveWrite(buffer_.get(), chunkLength, chunk + shift);
            if (error != 0) return error;
            progress.pendingLength = 0;
            progress.doneFrom = chunk;
            inspect(buffer_.get(), chunk, chunkLength);
        }
        return 0;
    }
    int moveBytes(long long start, long long end, long long shift, std::nullptr_t, Progress& progress) {
        return moveBytes(start, end, shift, [](const unsigned char*, long long, long long) {}, progress);
    }

    // Moves [doneFrom, end) back down by shift bytes, the lowest chunk first;
    // a chunk whose write failed goes back from the buffer.
    int undoBytes(long long end, long long shift, const Progress& progress) {
        if (progress.pendingLength > 0) {
            const int error = fileSystem_.writeAt(fd_, buffer_.get(), progress.pendingLength, progress.pendingStart);
            if (error != 0) return error;
        }
        if (progress.doneFrom < 0) return 0;
        for (long long chunk = progress.doneFrom; chunk < end; chunk += CHUNK_BYTES) {
            const long long chunkLength = std::min(CHUNK_BYTES, end - chunk);
            int error = fileSystem_.readAt(fd_, buffer_.get(), chunkLength, chunk + shift);
            if (error == 0) error = fileSystem_.writeAt(fd_, buffer_.get(), chunkLength, chunk);
            if (error != 0) return error;
        }
        return 0;
    }

    int moveWrite(const unsigned char* buffer, long long length, long long offset) {
        return fileSystem_.writeAt(fd_, buffer, length, offset);
    }

    int undoUnit(size_t i, const Progress& progress) {
        const UnitMove& move = moves_[i];
        const int error = undoBytes(move.unit->dataEnd, move.dataShift, progress);
        if (error != 0) return error;
        // The old header may have been overwritten by the new one or by the
        // data of this unit on their way up.
        return fileSystem_.writeAt(fd_, reinterpret_cast<const unsigned char*>(move.oldHeader.data()),
                       static_cast<long long>(move.oldHeader.size()), move.unit->headStart);
    }

    FileSystem& fileSystem_;
    int fd_;
    std::vector<UnitMove>& moves_;
    std::vector<UnitDataSum>& sums_;
    std::unique_ptr<unsigned char[]> buffer_;
    Range tail_;  // the bytes after the last unit
    Progress tailProgress_;
    size_t inMotion_ = NONE;
    Progress inMotionProgress_;
    size_t movedFrom_ = NONE;  // the units from here on are completely moved
};

std::string describe(int error) {
    return std::strerror(error);
}

// The plan of the move: every unit with the shifts of its header and data.
std::vector<UnitMove> planMoves(const std::vector<UnitPlacement>& units) {
    std::vector<UnitMove> moves;
    long long shift = 0;
    for (const UnitPlacement& unit : units) {
        const long long headerBytes = unit.dataStart - unit.headStart;
        const long long growth = std::max(0LL, unit.newHeaderBytes - headerBytes);
        moves.push_back(UnitMove{&unit, shift, shift + growth, std::string(), std::string()});
        shift += growth;
    }
    return moves;
}

// Reads the headers of the units that move and makes their grown form: 0, or
// -1 with the message in error.
int readHeaders(FileSystem& fileSystem, int fd, const std::string& displayName, std::vector<UnitMove>& moves,
                std::string& error) {
    for (UnitMove& move : moves) {
        if (move.dataShift == 0) continue;
        const long long headerBytes = move.unit->dataStart - move.unit->headStart;
        move.oldHeader.assign(static_cast<size_t>(headerBytes), ' ');
        const int readError = fileSystem.readAt(fd, reinterpret_cast<unsigned char*>(&move.oldHeader[0]),
                                                 headerBytes, move.unit->headStart);
        if (readError != 0) {
            error = "Could not read the headers of " + displayName + ": " + describe(readError) +
                    "; the file is unchanged";
            return -1;
        }
        move.newHeader = move.dataShift > move.headShift ? grownHeader(move.oldHeader, move.unit->newHeaderBytes)
                                                          : move.oldHeader;
        if (move.newHeader.empty()) {
            error = "A header of " + displayName + " has no END card; the file is unchanged";
            return -1;
        }
    }
    return 0;
}

// Has the file system reserve growth bytes after the oldSize bytes of the
// file: 0, or -1 with the message in error and the file cut back to oldSize.
int reserveRoom(FileSystem& fileSystem, int fd, const std::string& displayName, long long oldSize,
                long long growth, std::string& error) {
    // Ask for all the room at once: a full file system refuses it here, before
    // a single byte has moved.
    const int roomError = fileSystem.allocate(fd, oldSize, growth);
    if (roomError == 0) return 0;
    const bool restored = fileSystem.truncate(fd, oldSize) == 0;
    const std::string state = restored ? "; the file is unchanged" : "; the file has grown at its end only";
    if (noSpace(roomError)) {
        error = "Not enough space to rewrite the headers of " + displayName + " (" + std::to_string(growth) +
                " more bytes needed)";
        if (!restored) error += state;
    } else {
        error = "Could not make room for the headers of " + displayName + ": " + describe(roomError) + state;
    }
    return -1;
}

// Moves the units and the bytes after unitsEnd: 0, or -1 with the message in
// error after everything was moved back and the file cut to oldSize (or the
// message says that this failed too).
int moveOrRestore(FileSystem& fileSystem, Mover& mover, int fd, const std::string& displayName,
                  long long unitsEnd, long long oldSize, std::string& error) {
    const int ioError = mover.move(unitsEnd, oldSize);
    if (ioError == 0) return 0;

    const int undoError = mover.undo();
    const int cutError = undoError == 0 ? fileSystem.truncate(fd, oldSize) : 0;
    if (undoError == 0 && cutError == 0) {
        error = "Could not move the data units of " + displayName + ": " + describe(ioError) +
                "; the file is unchanged";
    } else {
        error = "Could not move the data units of " + displayName + ": " + describe(ioError) +
                ", and could not move them back: " + describe(undoError != 0 ? undoError : cutError) +
                "; the file is damaged and must be restored from the archive";
    }
    return -1;
}

}  // namespace

int DataUnitMover::prepare(const std::vector<UnitPlacement>& units, std::vector<UnitDataSum>& sums,
                           std::string& error) {
    sums.assign(units.size(), UnitDataSum());
    if (units.empty()) return 0;

    OpenFile file(fileSystem_);
    const int openError = file.open(path_, O_RDWR);
    if (openError != 0) {
        error = "Could not open " + displayName_ + " to make room for its headers: " + describe(openError) +
                "; the file is unchanged";
        return -1;
    }
    long long oldSize = 0;
    const int sizeError = fileSystem_.size(file.fd(), oldSize);
    if (sizeError != 0) {
        error = "Could not read the size of " + displayName_ + ": " + describe(sizeError) + "; the file is unchanged";
        return -1;
    }

    std::vector<UnitMove> moves = planMoves(units);
    const long long totalGrowth = moves.back().dataShift;
    if (readHeaders(fileSystem_, file.fd(), displayName_, moves, error) != 0) return -1;

    Mover mover(fileSystem_, file.fd(), moves, sums);
    const int readError = mover.sumInPlace();
    if (readError != 0) {
        error = "Could not read the data of " + displayName_ + ": " + describe(readError) + "; the file is unchanged";
        return -1;
    }
    if (totalGrowth == 0) return 0;

    StopSignalsHeld holdStops;
    if (reserveRoom(fileSystem_, file.fd(), displayName_, oldSize, totalGrowth, error) != 0) return -1;
    return moveOrRestore(fileSystem_, mover, file.fd(), displayName_, units.back().dataEnd, oldSize, error);
}

}  // namespace velloc
