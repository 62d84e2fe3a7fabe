/*
 * Takes a name that must end in ".hdr". The handler keeps the whole name and an id: the part
 * between the last '/' and the suffix. The success and error messages are built from the id, and
 * substituteExtHeader() always throws.
 */
#include "HdrHandler.h"

#include "MessageText.h"

namespace velloc {

HdrHandler::HdrHandler(std::string hdrFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
                       bool onlyPrimExt, bool addIrafKeyword)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword) {
    const std::string HDR_FILE_EXT = ".hdr";
    const char DIRECTORY_SEP = '/';

    if (hdrFileName.size() < HDR_FILE_EXT.size() ||
        hdrFileName.compare(hdrFileName.size() - HDR_FILE_EXT.size(), HDR_FILE_EXT.size(), HDR_FILE_EXT) != 0) {
        throw MessageText("Name " + hdrFileName + " not valid, shall finish with " + HDR_FILE_EXT);
    }
    const std::string::size_type lastSep = hdrFileName.rfind(DIRECTORY_SEP);
    const std::string::size_type start = lastSep == std::string::npos ? 0 : lastSep + 1;
    const std::string::size_type idEnd = hdrFileName.size() - HDR_FILE_EXT.size();
    // "out/ABC.hdr" gives "ABC"; "out/.hdr" has idEnd equal to start, and so an empty id.
    hdrFileId_ = idEnd > start ? hdrFileName.substr(start, idEnd - start) : std::string();
    hdrFileName_ = hdrFileName;
}

HdrHandler::~HdrHandler() = default;

std::string HdrHandler::getSuccessMessage() {
    return "header of " + hdrFileId_ + ".hdr downloaded and successfully updated";
}

std::string HdrHandler::getErrorMessage() { return "header of " + hdrFileId_ + ".hdr download and update failed"; }

int HdrHandler::substituteExtHeader() {
    throw MessageText("The writing of header files is not built yet");
}

}  // namespace velloc
