#ifndef VELLOC_FITSHANDLER_H
#define VELLOC_FITSHANDLER_H

#include <fitsio.h>

#include <string>
#include <vector>

#include "FrameHandler.h"

namespace velloc {

// Rewrites every header of an existing FITS file in place from the product's
// repository records. The file is open for update from construction to
// destruction; the destructor closes it, which is what flushes the headers.
class FitsHandler : public FrameHandler {
public:
    // Throws a MessageText when the name has no known extension, the file does
    // not exist or cannot be opened for update.
    FitsHandler(std::string fitsFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
                bool onlyPrimExt, bool addIrafKeyword);
    ~FitsHandler() override;

    int substituteExtHeader() override;
    std::string getSuccessMessage() override;
    std::string getErrorMessage() override;

private:
    std::string fitsFileId_;
    std::string fitsFileName_;
    fitsfile* fptr_ = nullptr;
};

}  // namespace velloc

#endif
