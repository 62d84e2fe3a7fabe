/*
 * Opens an existing FITS file for update. The name must end in one of four extensions; the handler
 * keeps the bare file name and the name without the extension as an id, checks with stat that the
 * file exists, and opens it with CFITSIO read-write. The destructor closes it. The messages name
 * the bare file name, and substituteExtHeader() always throws.
 */
#include "FitsHandler.h"

#include <sys/stat.h>

#include <cstdio>

#include "MessageText.h"

namespace velloc {

namespace {

// None of these ends with another, so at most one matches a name and the order does not matter.
const char* const AVAILABLE_EXT[] = {".fits", ".fits.fz", ".fit", ".tfits"};
const char DIRECTORY_SEP = '/';

// The size test comes first, so that the subtraction cannot wrap.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

FitsHandler::FitsHandler(std::string fitsFileName, std::string dbServer, std::string dbUser,
                         std::string dbPasswd, bool onlyPrimExt, bool addIrafKeyword)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword) {
    std::string fileExt;
    for (const char* ext : AVAILABLE_EXT) {
        if (endsWith(fitsFileName, ext)) {
            fileExt = ext;
            break;
        }
    }
    if (fileExt.empty()) {
        throw MessageText(" extension of " + fitsFileName + " is unknown");
    }

    const std::string::size_type lastSep = fitsFileName.rfind(DIRECTORY_SEP);
    const std::string::size_type start = lastSep == std::string::npos ? 0 : lastSep + 1;
    // Example: "/data/X.fits.fz" gives the id "X" and the name "X.fits.fz". An extension holds no
    // '/', so the length is never negative.
    fitsFileId_ = fitsFileName.substr(start, fitsFileName.size() - fileExt.size() - start);
    fitsFileName_ = fitsFileName.substr(start);

    struct stat fileStat {};
    if (stat(fitsFileName.c_str(), &fileStat) != 0) {
        throw MessageText("No fits file available");
    }

    // A plain disk-file open: the name is never read as a URL, a filter, an
    // HDU selector or a clobber prefix.
    int fitsStatus = 0;
    if (fits_open_diskfile(&fptr_, fitsFileName.c_str(), READWRITE, &fitsStatus) != 0) {
        fits_report_error(stderr, fitsStatus);
        // Null, so the destructor does not close a file that never opened.
        fptr_ = nullptr;
        throw MessageText("Issue when opening " + fitsFileName);
    }
}

FitsHandler::~FitsHandler() {
    if (fptr_ != nullptr) {
        int fitsStatus = 0;
        fits_close_file(fptr_, &fitsStatus);
        fptr_ = nullptr;
    }
}

std::string FitsHandler::getSuccessMessage() {
    const std::string SUCCESS_MESSAGE = "header of " + fitsFileName_ + " successfully updated";
    return SUCCESS_MESSAGE;
}

std::string FitsHandler::getErrorMessage() {
    const std::string ERROR_MESSAGE = "Update of header of " + fitsFileName_ + " failed";
    return ERROR_MESSAGE;
}

int FitsHandler::substituteExtHeader() {
    throw MessageText("The rewrite of FITS headers is not built yet");
}

}  // namespace velloc
