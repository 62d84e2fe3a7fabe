#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

    int sync(int fd) override {
        while (fsync(fd) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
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
};

}  // namespace

FileSystem& FileSystem::posix() {
    static PosixFileSystem fileSystem;
    return fileSystem;
}

}  // namespace velloc
