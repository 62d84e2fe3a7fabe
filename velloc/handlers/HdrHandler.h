#ifndef VELLOC_HDRHANDLER_H
#define VELLOC_HDRHANDLER_H

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "FrameHandler.h"
#include "ScratchDirectory.h"

namespace velloc {

// Builds a header-only FITS structure from a product's records in a temporary
// file and writes its headers out as a ".hdr" text file.
class HdrHandler : public FrameHandler {
public:
    // Throws a MessageText when the name does not end with ".hdr". The
    // temporary file goes to $TMPDIR when set, else to /tmp.
    HdrHandler(std::string hdrFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
               bool onlyPrimExt, bool addIrafKeyword);
    // Removes the temporary file if this handler created it.
    ~HdrHandler() override;

    // SUBSTITUTION_OK with the ".hdr" file complete, SUBSTITUTION_USELESS
    // (no records, no file touched) or SUBSTITUTION_FAILED, in which case an
    // existing ".hdr" file keeps its content. Throws a MessageText when the
    // records cannot be fetched, an image extension lacks a required record,
    // or a file cannot be created.
    int substituteExtHeader() override;
    std::string getSuccessMessage() override;
    std::string getErrorMessage() override;

private:
    typedef std::vector<KeywordRep>::const_iterator RecordIterator;

    // Writes the headers of the closed temporary file as the ".hdr" file:
    // 0, or -1 when a unit or card of the temporary file cannot be read or
    // the text cannot be written completely. Throws a MessageText when the
    // ".hdr" file cannot be created at all.
    int createHdrFile();
    // Appends an IMAGE unit shaped by the BITPIX, NAXIS and NAXISn records
    // found from pkeyword on; CFITSIO's status goes to pfitsStatus. Throws a
    // MessageText when one of those records is missing.
    void createImageExtension(fitsfile* fptr, RecordIterator pkeyword, RecordIterator endIterator,
                              int* pfitsStatus);
    // 0 when the card just written for record in the current unit holds the
    // record's whole value, or -1 with a message when CFITSIO cut the value
    // to fit one card.
    int checkStoredValue(fitsfile* fptr, const KeywordRep& record) const;

    std::string hdrFileId_;
    std::string tempFitsFile_;
    std::string hdrFileName_;
    // Directory and start of the name of the private directory that holds
    // the temporary file; a random part completes it.
    std::string tempFitsPrefix_;
    std::string tempFitsName_;
    ScratchDirectory tempDirectory_;
};

}  // namespace velloc

#endif
