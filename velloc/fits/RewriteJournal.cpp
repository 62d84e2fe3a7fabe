/*
 * Stores, checks and plays back the undo journal of an in-place header rewrite, and names the
 * hidden files a rewrite leaves beside its file. encode lays out a fixed tag, the file size and
 * the range count, then for each range its offset, its length and its old and new bytes, with
 * every number as 8 little-endian bytes. It ends with a 64-bit FNV-1a hash of everything before
 * it, and decode accepts only that exact shape. recoverRewrite, behind both
 * recoverInterruptedRewrite and undoRewrite, first removes any unfinished new copy and then reads
 * the journal. A torn journal is removed, one that does not fit the file is left alone, and a
 * valid one is either dropped for a completed rewrite or played back and then removed.
 */
#include "RewriteJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velloc {

namespace {

// The tag encode writes first; decode rejects any journal that does not start with it. MAGIC_BYTES
// leaves out the string's terminating null.
const char MAGIC[] = "velloc rewrite journal 1\n";
const std::size_t MAGIC_BYTES = sizeof MAGIC - 1;

// Each byte is xored into the hash, which is then multiplied by the FNV prime; a torn or altered
// byte almost surely changes the result.
std::uint64_t fnv1a(const char* bytes, std::size_t length) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Little-endian: the value 0x0102 is written as 02 01 followed by six zero bytes.
void putNumber(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads one number and advances pos; with fewer than 8 bytes left it returns false and leaves pos
// as it was. pos must not be past the end of in.
bool getNumber(const std::string& in, std::size_t& pos, std::uint64_t& value) {
    if (in.size() - pos < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 8;
    return true;
}

unsigned char* bytePointer(std::string& bytes) { return reinterpret_cast<unsigned char*>(&bytes[0]); }

const unsigned char* bytePointer(const std::string& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::string describe(int error) { return std::strerror(error); }

// Whether every byte of current is the old or the new byte of range: a write
// cut short by a crash leaves some of its pieces, of whatever size the disk
// writes, and nothing else.
bool holdsOldOrNew(const std::string& current, const RewriteJournal::Range& range) {
    // current must be no longer than either byte string of range. recoverRewrite sizes it to
    // oldBytes, and decode gives newBytes the same length.
    for (std::size_t i = 0; i < current.size(); ++i) {
        if (current[i] != range.oldBytes[i] && current[i] != range.newBytes[i]) return false;
    }
    return true;
}

int readWhole(FileSystem& files, const std::string& path, std::string& bytes) {
    OpenFile file(files);
    int error = file.open(path, O_RDONLY);
    long long size = 0;
    if (error == 0) error = files.size(file.fd(), size);
    if (error != 0) return error;
    bytes.assign(static_cast<std::size_t>(size), '\0');
    // An empty journal gives empty bytes without a read; decode then rejects it, and recovery
    // treats it as torn.
    return bytes.empty() ? 0 : files.readAt(file.fd(), bytePointer(bytes), size, 0);
}

// Removes path (which must exist) and makes the removal durable.
int removeDurably(FileSystem& files, const std::string& path, bool sync) {
    int error = files.unlink(path);
    // Without sync only the unlink is done; with it, syncing the directory keeps the name from
    // coming back after a crash.
    if (error == 0 && sync) error = files.syncDirectory(directoryOf(path));
    return error;
}

}  // namespace

std::string RewriteJournal::encode() const {
    std::string out(MAGIC, MAGIC_BYTES);
    putNumber(out, static_cast<std::uint64_t>(fileSize));
    // The count and each range's length are what decode uses to walk the ranges. newBytes has no
    // length of its own, so it must be as long as oldBytes.
    putNumber(out, ranges.size());
    for (const Range& range : ranges) {
        putNumber(out, static_cast<std::uint64_t>(range.offset));
        putNumber(out, range.oldBytes.size());
        out += range.oldBytes;
        out += range.newBytes;
    }
    // The hash covers the tag and every field and comes last, so a journal cut short anywhere
    // lacks a matching tail.
    putNumber(out, fnv1a(out.data(), out.size()));
    return out;
}

bool RewriteJournal::decode(const std::string& bytes) {
    // The shortest valid journal is the tag plus 24 bytes: file size, count and checksum, for zero
    // ranges.
    if (bytes.size() < MAGIC_BYTES + 8 * 3 || bytes.compare(0, MAGIC_BYTES, MAGIC) != 0) return false;
    std::size_t checksumAt = bytes.size() - 8;
    std::uint64_t checksum = 0;
    // The checksum is checked before any field is parsed, so a torn write is rejected whatever its
    // fields say.
    if (!getNumber(bytes, checksumAt, checksum) || checksum != fnv1a(bytes.data(), bytes.size() - 8)) return false;

    const std::string body = bytes.substr(0, bytes.size() - 8);
    std::size_t pos = MAGIC_BYTES;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
    if (!getNumber(body, pos, size) || !getNumber(body, pos, count)) return false;
    RewriteJournal decoded;
    decoded.fileSize = static_cast<long long>(size);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        if (!getNumber(body, pos, offset) || !getNumber(body, pos, length)) return false;
        // length is checked against half of the bytes left, because oldBytes and newBytes each
        // take length bytes; this keeps both substrings inside body.
        if (length > (body.size() - pos) / 2) return false;
        Range range;
        range.offset = static_cast<long long>(offset);
        range.oldBytes = body.substr(pos, static_cast<std::size_t>(length));
        range.newBytes = body.substr(pos + static_cast<std::size_t>(length), static_cast<std::size_t>(length));
        pos += 2 * static_cast<std::size_t>(length);
        decoded.ranges.push_back(std::move(range));
    }
    // Bytes left over after the last range make the journal invalid too, and *this changes only on
    // success.
    if (pos != body.size()) return false;
    *this = std::move(decoded);
    return true;
}

// Examples: "a.fits" gives ".", "/a.fits" gives "/", and "d/e/a.fits" gives "d/e".
std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

namespace {

// Puts a dot before the last path component and the suffix after it, in the same directory:
// "d/a.fits" with ".velloc-new" gives "d/.a.fits.velloc-new".
std::string besidePath(const std::string& path, const std::string& suffix) {
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + "." + path.substr(start) + suffix;
}

}  // namespace

std::string journalPath(const std::string& path) { return besidePath(path, ".velloc-journal"); }

std::string newCopyPath(const std::string& path) { return besidePath(path, ".velloc-new"); }

// Only the journal counts here; a leftover new copy on its own is not reported.
bool interruptedRewriteLeft(FileSystem& files, const std::string& path) {
    struct stat info {};
    return files.status(journalPath(path), info) == 0;
}

namespace {

int recoverRewrite(FileSystem& files, const std::string& path, const std::string& displayName, bool sync,
                   bool keepCompleted, std::vector<std::string>& notes, std::string& error) {
    struct stat info {};
    const std::string copy = newCopyPath(path);
    if (files.status(copy, info) == 0) {
        // The copy replaces the file only by its rename; one still under its
        // own name never did, and the file is as it was.
        const int removeError = removeDurably(files, copy, sync);
        if (removeError != 0) {
            error = "Could not remove " + copy + ", the unfinished copy of an interrupted rewrite of " +
                    displayName + ": " + describe(removeError);
            return -1;
        }
        notes.push_back("Removed " + copy + ", the unfinished copy of an interrupted rewrite of " + displayName +
                        "; the file is as it was before that rewrite");
    }

    const std::string journal = journalPath(path);
    // With no journal there is nothing more to do, and the result is 0 whether or not a copy was
    // removed.
    if (files.status(journal, info) != 0) return 0;
    std::string bytes;
    int ioError = readWhole(files, journal, bytes);
    if (ioError != 0) {
        error = "Could not read " + journal + ", the journal of an interrupted rewrite of " + displayName + ": " +
                describe(ioError) + "; it is kept";
        return -1;
    }
    RewriteJournal undo;
    if (!undo.decode(bytes)) {
        // The file is written only once its journal is complete on disk.
        ioError = removeDurably(files, journal, sync);
        if (ioError != 0) {
            error = "Could not remove " + journal + ", the incomplete journal of an interrupted rewrite of " +
                    displayName + ": " + describe(ioError);
            return -1;
        }
        notes.push_back("Removed " + journal + ", the incomplete journal of an interrupted rewrite of " +
                        displayName + ", which had not changed the file yet");
        return 0;
    }

    OpenFile file(files);
    ioError = file.open(path, O_RDWR);
    if (ioError != 0) {
        error = "Could not open " + displayName + " to undo an interrupted rewrite: " + describe(ioError) +
                "; its journal " + journal + " is kept";
        return -1;
    }
    long long size = 0;
    ioError = files.size(file.fd(), size);
    // The file must have the journaled size, and every range must read back as some mix of old and
    // new bytes; anything else means the file is not the one the journal was made for.
    bool matches = ioError == 0 && size == undo.fileSize;
    bool completed = true;
    for (const RewriteJournal::Range& range : undo.ranges) {
        if (!matches) break;
        std::string current(range.oldBytes.size(), '\0');
        matches = files.readAt(file.fd(), bytePointer(current), static_cast<long long>(current.size()),
                               range.offset) == 0 &&
                  holdsOldOrNew(current, range);
        // completed stays true only if every range already holds all of its new bytes.
        completed = completed && current == range.newBytes;
    }
    if (!matches) {
        error = "The journal " + journal + " of an interrupted rewrite does not match " + displayName +
                " (was the file replaced?); both are left as they are";
        return -1;
    }
    if (completed && keepCompleted) {
        // The rewrite reached the disk and only lost the removal of its
        // journal: it is kept, as the run that made it reported it done.
        ioError = removeDurably(files, journal, sync);
        if (ioError != 0) {
            error = "Could not remove " + journal + ", the journal of a completed rewrite of " + displayName +
                    ": " + describe(ioError);
            return -1;
        }
        notes.push_back("Removed " + journal + ", the journal of a rewrite of " + displayName +
                        " that had completed");
        return 0;
    }
    // Playback writes the old bytes over every range, including ranges that are still old.
    // Repeating it after another crash gives the same result, since each range still holds only
    // old or new bytes.
    for (const RewriteJournal::Range& range : undo.ranges) {
        ioError = files.writeAt(file.fd(), bytePointer(range.oldBytes), static_cast<long long>(range.oldBytes.size()),
                                range.offset);
        if (ioError != 0) break;
    }
    if (ioError == 0 && sync) ioError = files.sync(file.fd());
    if (ioError == 0) ioError = file.close();
    // The journal goes only after the old bytes are synced and the file closed, so a failure at
    // any step keeps it for another attempt.
    if (ioError == 0) ioError = removeDurably(files, journal, sync);
    if (ioError != 0) {
        error = "Could not undo an interrupted rewrite of " + displayName + ": " + describe(ioError) +
                "; its journal " + journal + " is kept for the next run";
        return -1;
    }
    notes.push_back("Undid an interrupted rewrite of " + displayName + " from its journal " + journal +
                    "; the file is as it was before that rewrite");
    return 0;
}

}  // namespace

int recoverInterruptedRewrite(FileSystem& files, const std::string& path, const std::string& displayName, bool sync,
                              std::vector<std::string>& notes, std::string& error) {
    // keepCompleted is true: a rewrite whose bytes all reached the file is kept.
    return recoverRewrite(files, path, displayName, sync, true, notes, error);
}

int undoRewrite(FileSystem& files, const std::string& path, const std::string& displayName, bool sync,
                std::string& error) {
    std::vector<std::string> notes;
    // keepCompleted is false: this runs after a failed write, sync or close, so even a file
    // holding all the new bytes is rolled back; the notes are dropped.
    return recoverRewrite(files, path, displayName, sync, false, notes, error);
}

}  // namespace velloc
