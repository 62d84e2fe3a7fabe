// The writer of the ".hdr" text file: every header of the temporary FITS file,
// one 80-character line per card, then an END line and an empty line per unit.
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
#include "FitsFile.h"
#include "MessageText.h"
#include "ScratchFile.h"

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

int HdrHandler::createHdrFile() {
    // The text is written beside the target and renamed over it once
    // complete, so the ".hdr" file is never seen half written and a failed
    // run leaves an existing one as it was.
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

    FitsFile fptr;
    int fitsStatus = fptr.openDisk(tempFitsFile_, READONLY);
    if (fitsStatus != 0) {
        std::cerr << "Could not read the file " << tempFitsFile_ << std::endl;
        ffrprt(stderr, fitsStatus);
        return -1;
    }

    std::string text;
    int hduCount = 0;
    fitsStatus = 0;
    ffthdu(fptr.get(), &hduCount, &fitsStatus);
    while (fitsStatus == 0) {
        int nkeys = 0;
        ffghsp(fptr.get(), &nkeys, nullptr, &fitsStatus);
        for (int ii = 1; ii <= nkeys && fitsStatus == 0; ++ii) {
            char record[FLEN_CARD] = {};
            if (ffgrec(fptr.get(), ii, record, &fitsStatus) == 0) appendLine(text, record);
        }
        if (fitsStatus != 0) break;
        appendLine(text, FITS_END_KEYWORD);
        text += '\n';
        ffmrhd(fptr.get(), 1, nullptr, &fitsStatus);
    }
    // Moving past the last unit is how the loop ends; any other status means
    // a unit or card is missing from the text.
    if (fitsStatus != END_OF_FILE) {
        std::cerr << "Could not read the file " << tempFitsFile_ << std::endl;
        ffrprt(stderr, fitsStatus);
        return -1;
    }
    ffcmsg();

    if (hdrText.setMode(hdrFileMode(targetExists ? &targetStat : nullptr)) != 0 ||
        hdrText.write(text.data(), text.size()) != 0 || hdrText.commitAs(target) != 0) {
        const int error = errno;
        std::cerr << "Could not write the file " << hdrFileName_ << ": " << std::strerror(error) << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace velloc
