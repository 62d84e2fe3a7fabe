// The writer of the ".hdr" text file: every unit's cards, one 80-character
// line per card, then an END line and an empty line per unit.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "FitsFormat.h"
#include "HdrHandler.h"
#include "MessageText.h"
#include "ScratchFile.h"
#include "StopSignalsHeld.h"

namespace velloc {

namespace {

// The file a name stands for: a symbolic link is followed, so that the
// renamed text replaces the file the link points at, not the link.
std::string fileBehind(const std::string& name) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(name.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : name;
}

// The permission bits the ".hdr" file gets: those of the file it replaces,
// or those of a newly created file.
mode_t hdrFileMode(const struct stat* existing) {
    if (existing != nullptr) return existing->st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void appendLine(std::string& text, const char* card) {
    const std::size_t MAX_LINE_LG = 80;
    const std::size_t start = text.size();
    text += card;
    if (text.size() - start < MAX_LINE_LG) text.append(MAX_LINE_LG - (text.size() - start), ' ');
    text += '\n';
}

}  // namespace

int HdrHandler::createHdrFile(const std::vector<std::vector<std::string>>& units) {
    std::string text;
    for (const auto& cards : units) {
        for (const std::string& card : cards) appendLine(text, card.c_str());
        appendLine(text, FITS_END_KEYWORD);
        text += '\n';
    }

    // The text is written beside the target and renamed over it once
    // complete, so the ".hdr" file is never seen half written and a failed
    // run leaves an existing one as it was. A stop signal takes effect once
    // the text is renamed or removed, so that none is left beside the target.
    StopSignalsHeld held;
    const std::string target = fileBehind(hdrFileName_);
    struct stat targetStat;
    const bool targetExists = stat(target.c_str(), &targetStat) == 0;
    ScratchFile hdrText;
    if ((targetExists && (!S_ISREG(targetStat.st_mode) || access(target.c_str(), W_OK) != 0)) ||
        hdrText.create(target + ".", "") != 0) {
        std::string message = "Could not open the file " + hdrFileName_;
        if (access(hdrFileName_.c_str(), W_OK) == -1) message += "\nYou do not have the write permission";
        throw MessageText(message);
    }
    if (hdrText.setMode(hdrFileMode(targetExists ? &targetStat : nullptr)) != 0 ||
        hdrText.write(text.data(), text.size()) != 0 || hdrText.commitAs(target) != 0) {
        const int error = errno;
        std::cerr << "Could not write the file " << hdrFileName_ << ": " << std::strerror(error) << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace velloc
