#ifndef VELLOC_HDRHANDLER_H
#define VELLOC_HDRHANDLER_H

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "FrameHandler.h"

namespace velloc {

// Writes the headers that a product's records give as a ".hdr" text file:
// the cards the FITS rewrite writes (without the version and checksum cards),
// made from the records alone, without reading or writing any data unit.
class HdrHandler : public FrameHandler {
public:
    // Throws a MessageText when the name does not end with ".hdr".
    HdrHandler(std::string hdrFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
               bool onlyPrimExt, bool addIrafKeyword);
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

    // Writes the cards of every unit as the ".hdr" file: 0, or -1 when the
    // text cannot be written completely. Throws a MessageText when the
    // ".hdr" file cannot be created at all.
    int createHdrFile(const std::vector<std::vector<std::string>>& units);
    // Appends an IMAGE unit shaped by the BITPIX, NAXIS and NAXISn records
    // found from pkeyword on; CFITSIO's status goes to pfitsStatus. Throws a
    // MessageText when one of those records is missing.
    void createImageExtension(fitsfile* fptr, RecordIterator pkeyword, RecordIterator endIterator,
                              int* pfitsStatus);
    // True when the unit that the XTENSION record pkeyword opens can be made
    // (an IMAGE unit needs a valid shape); otherwise reports it with
    // CFITSIO's report. Throws as createImageExtension does.
    bool extensionValid(RecordIterator pkeyword, RecordIterator endIterator);
    // Adds the IRAF cards to the cards of the primary unit as the FITS
    // rewrite places them: 0, or -1 when one was refused.
    int addIrafCards(const std::vector<KeywordRep>& dbHeaderRec, std::vector<std::string>& cards);

    std::string hdrFileId_;
    std::string hdrFileName_;
};

}  // namespace velloc

#endif
