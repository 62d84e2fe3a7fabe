#ifndef VELLOC_SCRATCHDIRECTORY_H
#define VELLOC_SCRATCHDIRECTORY_H

#include <string>

namespace velloc {

// A directory created under a unique name made of a prefix and six random
// characters, accessible to its owner only, to hold one file of a known name.
// The object removes that file and the directory on destruction, but only a
// directory it created itself. Not copyable.
class ScratchDirectory {
public:
    ScratchDirectory() = default;
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The path of fileName inside a directory made from namePrefix, with
    // XXXXXX standing for the random part.
    static std::string patternOf(const std::string& namePrefix, const std::string& fileName);
    // 0 with the directory created, or -1 with errno set and nothing created.
    // Only one call per object.
    int create(const std::string& namePrefix, const std::string& fileName);
    // The path of the file inside the directory once created, the pattern
    // tried after a failed create, empty before.
    const std::string& filePath() const { return filePath_; }

private:
    std::string directory_;
    std::string filePath_;
};

}  // namespace velloc

#endif
