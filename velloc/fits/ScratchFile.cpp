/*
 * Creates a file exclusively under a random name, writes it through its own descriptor, and either
 * renames it onto a target with commitAs() or removes it in the destructor. owned_ is set only by
 * a successful create and cleared only by a successful commit, which decides whether the
 * destructor removes path_.
 */
#include "ScratchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "ScratchName.h"

namespace velloc {

ScratchFile::~ScratchFile() {
    if (fd_ != -1) ::close(fd_);
    if (owned_) std::remove(path_.c_str());
}

std::string ScratchFile::patternOf(const std::string& namePrefix, const std::string& nameSuffix) {
    return namePrefix + RANDOM_PART + nameSuffix;
}

int ScratchFile::create(const std::string& namePrefix, const std::string& nameSuffix) {
    path_ = patternOf(namePrefix, nameSuffix);
    std::string name = path_;
    // mkostemps opens with O_CREAT | O_EXCL and mode 0600, so an existing file
    // of any name is never taken over.
    const int fd = mkostemps(&name[0], static_cast<int>(nameSuffix.size()), O_CLOEXEC);
    if (fd == -1) return -1;
    fd_ = fd;
    owned_ = true;
    path_ = name;
    return 0;
}

int ScratchFile::write(const void* bytes, std::size_t count) {
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(fd_, next, count);
        if (written < 0) {
            // An interrupted write is retried; a partial one continues after the bytes already
            // written.
            if (errno == EINTR) continue;
            return -1;
        }
        next += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}

int ScratchFile::setMode(unsigned int mode) { return fchmod(fd_, static_cast<mode_t>(mode)); }

int ScratchFile::close() {
    const int fd = fd_;
    // Cleared first, so neither a second close nor the destructor closes the descriptor again,
    // even after a failing close.
    fd_ = -1;
    return fd == -1 ? 0 : ::close(fd);
}

int ScratchFile::commitAs(const std::string& target) {
    if (close() != 0 || std::rename(path_.c_str(), target.c_str()) != 0) return -1;
    owned_ = false;
    return 0;
}

}  // namespace velloc
