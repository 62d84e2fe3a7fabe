#ifndef VELLOC_SCRATCHFILE_H
#define VELLOC_SCRATCHFILE_H

#include <cstddef>
#include <string>

namespace velloc {

// A file created exclusively under a unique name made of a prefix, six
// random characters and a suffix, readable and writable by its owner only.
// The object removes the file on destruction, but only a file it created
// itself and has not handed over with commitAs(). Not copyable.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // The name pattern tried for a prefix and a suffix: XXXXXX stands for
    // the random part.
    static std::string patternOf(const std::string& namePrefix, const std::string& nameSuffix);
    // 0 with the file created and open for writing, or -1 with errno set and
    // nothing created. Only one call per object.
    int create(const std::string& namePrefix, const std::string& nameSuffix);
    // The name of the file once created, the pattern tried after a failed
    // create, empty before.
    const std::string& path() const { return path_; }
    // Writes the bytes completely: 0, or -1 with errno set.
    int write(const void* bytes, std::size_t count);
    // Gives the file the permission bits mode (it is created with 0600).
    int setMode(unsigned int mode);
    // Closes the descriptor, where delayed write errors show: 0 or -1.
    int close();
    // Closes the file and renames it to target, which it atomically
    // replaces; from then on the object no longer removes it. 0 or -1.
    int commitAs(const std::string& target);

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
};

}  // namespace velloc

#endif
