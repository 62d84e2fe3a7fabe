#ifndef TESTS_VELLOC_REWRITE_RECORDINGFILESYSTEM_H
#define TESTS_VELLOC_REWRITE_RECORDINGFILESYSTEM_H

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "ProcessRunner.h"

namespace rewritetest {

// The names in a directory, "." and ".." left out.
inline std::vector<std::string> directoryEntries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

// One operation that changes what a crash can leave on disk. Files are
// known by a number of their own (an inode), names by their base name.
struct FileOp {
    enum Kind { CREATE, WRITE, RESIZE, SYNC, RENAME, UNLINK, SYNC_DIRECTORY } kind;
    int file = -1;
    std::string name;
    std::string otherName;
    long long offset = 0;  // WRITE; RESIZE: the new size
    std::string bytes;     // WRITE
};

// What a directory holds after some of the operations: names to files, and
// the bytes of every file.
struct DiskState {
    std::map<std::string, int> names;
    std::map<int, std::string> files;

    void apply(const FileOp& op) {
        switch (op.kind) {
            case FileOp::CREATE:
                names[op.name] = op.file;
                files[op.file];
                break;
            case FileOp::WRITE: {
                std::string& bytes = files[op.file];
                if (bytes.size() < op.offset + op.bytes.size()) bytes.resize(op.offset + op.bytes.size(), '\0');
                bytes.replace(static_cast<size_t>(op.offset), op.bytes.size(), op.bytes);
                break;
            }
            case FileOp::RESIZE:
                files[op.file].resize(static_cast<size_t>(op.offset), '\0');
                break;
            case FileOp::RENAME:
                if (names.count(op.name) != 0) {
                    names[op.otherName] = names[op.name];
                    names.erase(op.name);
                }
                break;
            case FileOp::UNLINK:
                names.erase(op.name);
                break;
            case FileOp::SYNC:
            case FileOp::SYNC_DIRECTORY:
                break;
        }
    }

    // Writes the state into directory (which must be empty).
    void materialize(const std::string& directory) const {
        for (const auto& entry : names) testsupport::writeFile(directory + "/" + entry.first, files.at(entry.second));
    }
};

// Passes every call to the system and records, for the files of one
// directory, every operation that changes them. A test may make one
// recorded call fail (failAt: its index among the calls that change files).
class RecordingFileSystem : public velloc::FileSystem {
public:
    // The files already in directory at the start, with their bytes.
    RecordingFileSystem(std::string directory, const std::vector<std::string>& existing)
        : directory_(std::move(directory)) {
        for (const std::string& name : existing) {
            const int file = nextFile_++;
            initial_.names[name] = file;
            initial_.files[file] = testsupport::readFile(directory_ + "/" + name);
            byName_[name] = file;
        }
    }

    const DiskState& initial() const { return initial_; }
    const std::vector<FileOp>& ops() const { return ops_; }
    // The number of changing calls made so far (failed ones included).
    int changingCalls() const { return changingCalls_; }
    void failAt(int call, int error = EIO) {
        failAt_ = call;
        failError_ = error;
    }

    int open(const std::string& path, int flags, int& fd) override {
        const int error = system().open(path, flags, fd);
        return track(path, error, fd);
    }
    int create(const std::string& path, mode_t mode, int& fd) override {
        if (failing()) return failError_;
        const int error = system().create(path, mode, fd);
        if (error == 0) {
            const int file = nextFile_++;
            byName_[base(path)] = file;
            byFd_[fd] = file;
            ops_.push_back(FileOp{FileOp::CREATE, file, base(path), "", 0, ""});
        }
        return error;
    }
    int close(int fd) override {
        byFd_.erase(fd);
        return system().close(fd);
    }
    int size(int fd, long long& bytes) override { return system().size(fd, bytes); }
    int readAt(int fd, unsigned char* buffer, long long length, long long offset) override {
        return system().readAt(fd, buffer, length, offset);
    }
    int writeAt(int fd, const unsigned char* buffer, long long length, long long offset) override {
        if (failing()) {
            // A failing disk may have written part of it.
            system().writeAt(fd, buffer, length / 2, offset);
            record(FileOp{FileOp::WRITE, byFd_.at(fd), "", "", offset,
                          std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length / 2))});
            return failError_;
        }
        const int error = system().writeAt(fd, buffer, length, offset);
        if (error == 0) {
            record(FileOp{FileOp::WRITE, byFd_.at(fd), "", "", offset,
                          std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length))});
        }
        return error;
    }
    // Recorded as a write of the bytes it copied.
    int copyRange(int from, long long fromOffset, int to, long long toOffset, long long length) override {
        if (failing()) return failError_;
        const int error = system().copyRange(from, fromOffset, to, toOffset, length);
        if (error == 0) {
            std::string bytes(static_cast<size_t>(length), '\0');
            system().readAt(from, reinterpret_cast<unsigned char*>(&bytes[0]), length, fromOffset);
            record(FileOp{FileOp::WRITE, byFd_.at(to), "", "", toOffset, bytes});
        }
        return error;
    }
    int sync(int fd) override {
        if (failing()) return failError_;
        const int error = system().sync(fd);
        if (error == 0) record(FileOp{FileOp::SYNC, byFd_.at(fd), "", "", 0, ""});
        return error;
    }
    void startWriteback(int fd, long long offset, long long length) override {
        system().startWriteback(fd, offset, length);
    }
    int truncate(int fd, long long size) override {
        if (failing()) return failError_;
        const int error = system().truncate(fd, size);
        if (error == 0) record(FileOp{FileOp::RESIZE, byFd_.at(fd), "", "", size, ""});
        return error;
    }
    int allocate(int fd, long long offset, long long length) override {
        if (failing()) return failError_;
        long long size = 0;
        system().size(fd, size);
        const int error = system().allocate(fd, offset, length);
        if (error == 0 && offset + length > size) {
            record(FileOp{FileOp::RESIZE, byFd_.at(fd), "", "", offset + length, ""});
        }
        return error;
    }
    int lock(int fd) override { return system().lock(fd); }
    int setMode(int fd, mode_t mode) override { return system().setMode(fd, mode); }
    int setOwner(int fd, uid_t owner, gid_t group) override { return system().setOwner(fd, owner, group); }
    int rename(const std::string& from, const std::string& to) override {
        if (failing()) return failError_;
        const int error = system().rename(from, to);
        if (error == 0) {
            byName_[base(to)] = byName_[base(from)];
            byName_.erase(base(from));
            record(FileOp{FileOp::RENAME, -1, base(from), base(to), 0, ""});
        }
        return error;
    }
    int unlink(const std::string& path) override {
        if (failing()) return failError_;
        const int error = system().unlink(path);
        if (error == 0) {
            byName_.erase(base(path));
            record(FileOp{FileOp::UNLINK, -1, base(path), "", 0, ""});
        }
        return error;
    }
    int syncDirectory(const std::string& directory) override {
        if (failing()) return failError_;
        const int error = system().syncDirectory(directory);
        if (error == 0) record(FileOp{FileOp::SYNC_DIRECTORY, -1, "", "", 0, ""});
        return error;
    }
    int status(const std::string& path, struct stat& result) override { return system().status(path, result); }
    int status(int fd, struct stat& result) override { return system().status(fd, result); }

private:
    static velloc::FileSystem& system() { return velloc::FileSystem::posix(); }
    static std::string base(const std::string& path) {
        const std::string::size_type slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    int track(const std::string& path, int error, int fd) {
        if (error == 0) {
            auto known = byName_.find(base(path));
            if (known == byName_.end()) {
                known = byName_.emplace(base(path), nextFile_++).first;
            }
            byFd_[fd] = known->second;
        }
        return error;
    }
    bool failing() { return changingCalls_++ == failAt_; }
    void record(FileOp op) { ops_.push_back(std::move(op)); }

    std::string directory_;
    DiskState initial_;
    std::vector<FileOp> ops_;
    std::map<std::string, int> byName_;
    std::map<int, int> byFd_;
    int nextFile_ = 0;
    int changingCalls_ = 0;
    int failAt_ = -1;
    int failError_ = EIO;
};

// Splits every write into pieces of at most pieceBytes, each aligned to a
// multiple of pieceBytes in its file: a crash may keep any of them.
inline std::vector<FileOp> inPieces(const std::vector<FileOp>& ops, long long pieceBytes) {
    std::vector<FileOp> pieces;
    for (const FileOp& op : ops) {
        if (op.kind != FileOp::WRITE) {
            pieces.push_back(op);
            continue;
        }
        long long at = op.offset;
        const long long end = op.offset + static_cast<long long>(op.bytes.size());
        while (at < end) {
            const long long next = std::min(end, (at / pieceBytes + 1) * pieceBytes);
            FileOp piece = op;
            piece.offset = at;
            piece.bytes = op.bytes.substr(static_cast<size_t>(at - op.offset), static_cast<size_t>(next - at));
            pieces.push_back(std::move(piece));
            at = next;
        }
    }
    return pieces;
}

// Every state a crash can leave after the operations ops[0, point), each
// given to check: the operations made durable by a later sync (a file's sync
// for its writes and size changes, a directory sync for names) are all
// there; of the others, every subset when there are at most maxExhaustive of
// them, else the empty and the full set and `samples` random subsets; the
// chosen ones are applied in their order.
inline void forEachCrashState(const DiskState& initial, const std::vector<FileOp>& ops, int maxExhaustive,
                              int samples, const std::function<void(const DiskState&, const std::string&)>& check) {
    std::mt19937 random(12345);
    for (size_t point = 0; point <= ops.size(); ++point) {
        std::vector<bool> durable(point, false);
        for (size_t i = 0; i < point; ++i) {
            const FileOp& op = ops[i];
            for (size_t j = i + 1; j < point && !durable[i]; ++j) {
                const FileOp& later = ops[j];
                const bool dataOp = op.kind == FileOp::WRITE || op.kind == FileOp::RESIZE;
                const bool nameOp =
                    op.kind == FileOp::CREATE || op.kind == FileOp::RENAME || op.kind == FileOp::UNLINK;
                durable[i] = (dataOp && later.kind == FileOp::SYNC && later.file == op.file) ||
                             (nameOp && later.kind == FileOp::SYNC_DIRECTORY) ||
                             op.kind == FileOp::SYNC || op.kind == FileOp::SYNC_DIRECTORY;
            }
        }
        std::vector<size_t> pending;
        for (size_t i = 0; i < point; ++i) {
            if (!durable[i]) pending.push_back(i);
        }
        std::vector<std::vector<bool>> subsets;
        if (pending.size() <= static_cast<size_t>(maxExhaustive)) {
            for (unsigned long mask = 0; mask < (1UL << pending.size()); ++mask) {
                std::vector<bool> kept(pending.size());
                for (size_t k = 0; k < pending.size(); ++k) kept[k] = (mask >> k) & 1;
                subsets.push_back(kept);
            }
        } else {
            subsets.push_back(std::vector<bool>(pending.size(), false));
            subsets.push_back(std::vector<bool>(pending.size(), true));
            for (int s = 0; s < samples; ++s) {
                std::vector<bool> kept(pending.size());
                for (size_t k = 0; k < pending.size(); ++k) kept[k] = random() % 2 == 0;
                subsets.push_back(kept);
            }
        }
        for (const std::vector<bool>& kept : subsets) {
            DiskState state = initial;
            std::string chosen;
            size_t k = 0;
            for (size_t i = 0; i < point; ++i) {
                bool apply = durable[i];
                if (!apply) {
                    apply = kept[k++];
                    chosen += apply ? '1' : '0';
                }
                if (apply) state.apply(ops[i]);
            }
            check(state, "crash after operation " + std::to_string(point) + " of " + std::to_string(ops.size()) +
                             ", unsynced operations kept: " + (chosen.empty() ? "-" : chosen));
        }
    }
}

}  // namespace rewritetest

#endif
