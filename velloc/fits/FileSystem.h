#ifndef VELLOC_FILESYSTEM_H
#define VELLOC_FILESYSTEM_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velloc {

// The file operations through which the tool changes a file in place. Every
// write, sync, size change and rename of a rewrite goes through one of these
// objects, so a test can fail an operation or record the sequence of them
// (and the states a crash would leave). Every operation answers 0 or the
// errno value of its failure; an interrupted call is retried inside.
// posix() is the real one; an object is used by one thread at a time.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens path with open(2) flags (O_CLOEXEC is added): fd is set on success.
    virtual int open(const std::string& path, int flags, int& fd) = 0;
    // Creates path, which must not exist yet, for reading and writing.
    virtual int create(const std::string& path, mode_t mode, int& fd) = 0;
    virtual int close(int fd) = 0;
    // The size of the open file in bytes.
    virtual int size(int fd, long long& bytes) = 0;
    // Reads exactly length bytes at offset; a file that ends before is EIO.
    virtual int readAt(int fd, unsigned char* buffer, long long length, long long offset) = 0;
    // Writes exactly length bytes at offset.
    virtual int writeAt(int fd, const unsigned char* buffer, long long length, long long offset) = 0;
    // Makes what was written to fd durable.
    virtual int sync(int fd) = 0;
    // Asks for [offset, offset + length) of fd to be written out now, without
    // waiting: a later sync then has less left to do. Promises nothing.
    virtual void startWriteback(int fd, long long offset, long long length) = 0;
    // Copies length bytes at fromOffset of from to toOffset of to, inside the
    // kernel where it can.
    virtual int copyRange(int from, long long fromOffset, int to, long long toOffset, long long length) = 0;
    // Sets the size of the file, cutting or extending it with zeros.
    virtual int truncate(int fd, long long bytes) = 0;
    // Reserves [offset, offset + length) on disk, growing the file as needed;
    // ENOSPC and its kin when the file system has no room.
    virtual int allocate(int fd, long long offset, long long length) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int unlink(const std::string& path) = 0;
    // Makes the names in directory durable (after a create, rename or unlink).
    virtual int syncDirectory(const std::string& directory) = 0;
    // lstat(2): a final symbolic link is not followed.
    virtual int status(const std::string& path, struct stat& result) = 0;
    virtual int status(int fd, struct stat& result) = 0;
    // Takes the exclusive advisory lock of the open file without waiting:
    // EWOULDBLOCK when another process holds it. Released with the descriptor.
    virtual int lock(int fd) = 0;
    virtual int setMode(int fd, mode_t mode) = 0;
    virtual int setOwner(int fd, uid_t owner, gid_t group) = 0;

    // The process's real file system; never deleted.
    static FileSystem& posix();
};

// A file descriptor opened through a FileSystem, closed through it on
// destruction (that close reports nothing; a close that matters is made with
// close() and checked). Not copyable.
class OpenFile {
public:
    explicit OpenFile(FileSystem& fileSystem) : fileSystem_(fileSystem) {}
    ~OpenFile() {
        if (fd_ >= 0) fileSystem_.close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int open(const std::string& path, int flags) { return fileSystem_.open(path, flags, fd_); }
    int create(const std::string& path, mode_t mode) { return fileSystem_.create(path, mode, fd_); }
    int fd() const { return fd_; }
    // 0 or the errno of the close; the descriptor is gone either way.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 ? 0 : fileSystem_.close(fd);
    }

private:
    FileSystem& fileSystem_;
    int fd_ = -1;
};

}  // namespace velloc

#endif
