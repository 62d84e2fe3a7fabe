/*
 * Implements FileSystem over POSIX and Linux calls. PosixFileSystem holds no state: each method
 * retries a call interrupted by a signal and answers a failure as its errno value.
 * FileSystem::posix() hands out its single instance. The positional calls (pread, pwrite, and
 * copy_file_range with explicit offsets) leave each descriptor's file position alone, so callers
 * may mix them on one descriptor in any order. copyRange lets the kernel copy where it can and
 * otherwise reads and writes through a buffer.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace velloc {

namespace {

class PosixFileSystem : public FileSystem {
public:
    int open(const std::string& path, int flags, int& fd) override {
        do {
            fd = ::open(path.c_str(), flags | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd < 0 ? errno : 0;
    }

    int create(const std::string& path, mode_t mode, int& fd) override {
        do {
            // O_EXCL makes the call fail with EEXIST when the path already exists, even as a
            // symbolic link.
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        } while (fd < 0 && errno == EINTR);
        return fd < 0 ? errno : 0;
    }

    int close(int fd) override { return ::close(fd) == 0 ? 0 : errno; }

    int size(int fd, long long& bytes) override {
        struct stat fileStat {};
        if (fstat(fd, &fileStat) != 0) return errno;
        bytes = static_cast<long long>(fileStat.st_size);
        return 0;
    }

    int readAt(int fd, unsigned char* buffer, long long length, long long offset) override {
        while (length > 0) {
            const ssize_t got = pread(fd, buffer, static_cast<size_t>(length), offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errno;
            // Zero means the file ended before length bytes were read: asking for 100 bytes at
            // offset 950 of a 1000-byte file gets 50 and then 0, answered as EIO.
            if (got == 0) return EIO;
            buffer += got;
            length -= got;
            offset += got;
        }
        return 0;
    }

    int writeAt(int fd, const unsigned char* buffer, long long length, long long offset) override {
        while (length > 0) {
            const ssize_t put = pwrite(fd, buffer, static_cast<size_t>(length), offset);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            buffer += put;
            length -= put;
            offset += put;
        }
        return 0;
    }

    int copyRange(int from, long long fromOffset, int to, long long toOffset, long long length) override {
        while (length > 0) {
            // copy_file_range advances in and out itself; the loop keeps its own offsets, advanced
            // by copied, and refreshes these copies each round, so neither descriptor's file
            // position is used or moved.
            loff_t in = fromOffset;
            loff_t out = toOffset;
            const ssize_t copied = copy_file_range(from, &in, to, &out, static_cast<size_t>(length), 0);
            if (copied < 0 && errno == EINTR) continue;
            // These errors mean the kernel cannot copy between these two files; only the part not
            // yet copied, from the current offsets, goes through the buffer.
            if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                return copyThroughBuffer(from, fromOffset, to, toOffset, length);
            }
            if (copied < 0) return errno;
            // Nothing copied before length is reached means the source ended, answered as EIO as
            // in readAt.
            if (copied == 0) return EIO;
            fromOffset += copied;
            toOffset += copied;
            length -= copied;
        }
        return 0;
    }

    int sync(int fd) override {
        while (fsync(fd) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }

    void startWriteback(int fd, long long offset, long long length) override {
        // The result is not looked at: this only hurries writeback, and a later sync still has to
        // be made.
        sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
    }

    int truncate(int fd, long long bytes) override {
        while (ftruncate(fd, bytes) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }

    // posix_fallocate answers the error itself and leaves errno alone.
    int allocate(int fd, long long offset, long long length) override {
        int error = 0;
        do {
            error = posix_fallocate(fd, offset, length);
        } while (error == EINTR);
        return error;
    }

    int rename(const std::string& from, const std::string& to) override {
        return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }

    int unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

    int syncDirectory(const std::string& directory) override {
        int fd = -1;
        // O_DIRECTORY makes a path that names a non-directory fail with ENOTDIR instead of being
        // synced.
        const int error = open(directory, O_RDONLY | O_DIRECTORY, fd);
        if (error != 0) return error;
        const int syncError = sync(fd);
        ::close(fd);
        return syncError;
    }

    int status(const std::string& path, struct stat& result) override {
        return lstat(path.c_str(), &result) == 0 ? 0 : errno;
    }
    int status(int fd, struct stat& result) override { return fstat(fd, &result) == 0 ? 0 : errno; }
    int lock(int fd) override {
        // LOCK_NB makes the call fail at once with EWOULDBLOCK instead of waiting for another
        // holder.
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }
    int setMode(int fd, mode_t mode) override { return fchmod(fd, mode) == 0 ? 0 : errno; }
    int setOwner(int fd, uid_t owner, gid_t group) override { return fchown(fd, owner, group) == 0 ? 0 : errno; }

private:
    // For file systems that cannot copy between the two files themselves.
    int copyThroughBuffer(int from, long long fromOffset, int to, long long toOffset, long long length) {
        // Pieces are 1 << 17 = 131072 bytes, and the buffer is never larger than the copy: copying
        // 300000 bytes takes pieces of 131072, 131072 and 37856 through one 131072-byte buffer.
        const long long BUFFER_BYTES = 1 << 17;
        std::vector<unsigned char> buffer(static_cast<size_t>(std::min(length, BUFFER_BYTES)));
        while (length > 0) {
            const long long piece = std::min(length, BUFFER_BYTES);
            int error = readAt(from, buffer.data(), piece, fromOffset);
            if (error == 0) error = writeAt(to, buffer.data(), piece, toOffset);
            // A failed read or write ends the copy; bytes already written at the destination stay
            // there.
            if (error != 0) return error;
            fromOffset += piece;
            toOffset += piece;
            length -= piece;
        }
        return 0;
    }
};

}  // namespace

FileSystem& FileSystem::posix() {
    // A function-local static is built on the first call with thread-safe initialization, and
    // every caller gets the same object.
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace velloc
