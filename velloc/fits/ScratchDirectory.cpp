/*
 * Creates an owner-only scratch directory from a prefix plus the random part and remembers one
 * file path inside it; the destructor removes that file and then the directory only when create()
 * succeeded.
 */
#include "ScratchDirectory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ScratchName.h"

namespace velloc {

ScratchDirectory::~ScratchDirectory() {
    if (directory_.empty()) return;
    std::remove(filePath_.c_str());
    rmdir(directory_.c_str());
}

std::string ScratchDirectory::patternOf(const std::string& namePrefix, const std::string& fileName) {
    return namePrefix + RANDOM_PART + "/" + fileName;
}

int ScratchDirectory::create(const std::string& namePrefix, const std::string& fileName) {
    // Set before the attempt, so filePath() shows the tried pattern when mkdtemp fails.
    filePath_ = patternOf(namePrefix, fileName);
    std::string name = namePrefix + RANDOM_PART;
    // mkdtemp creates the directory with mode 0700 and never takes over an
    // existing one.
    if (mkdtemp(&name[0]) == nullptr) return -1;
    directory_ = name;
    filePath_ = directory_ + "/" + fileName;
    return 0;
}

}  // namespace velloc
