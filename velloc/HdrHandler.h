#ifndef VELLOC_HDRHANDLER_H
#define VELLOC_HDRHANDLER_H

#include <string>

#include "FrameHandler.h"

namespace velloc {

// Builds a header-only FITS structure from a product's records in a temporary
// file and writes its headers out as a ".hdr" text file.
class HdrHandler : public FrameHandler {
public:
    // Throws a MessageText when the name does not end with ".hdr".
    HdrHandler(std::string hdrFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
               bool onlyPrimExt, bool addIrafKeyword);
    ~HdrHandler() override;

    int substituteExtHeader() override;
    std::string getSuccessMessage() override;
    std::string getErrorMessage() override;

private:
    std::string hdrFileId_;
    std::string tempFitsFile_;
    std::string hdrFileName_;
};

}  // namespace velloc

#endif
