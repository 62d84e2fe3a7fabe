#ifndef VELLOC_FITSHANDLER_H
#define VELLOC_FITSHANDLER_H

#include <fitsio.h>

#include <string>
#include <vector>

#include "DataUnitMover.h"
#include "FitsFile.h"
#include "FrameHandler.h"

namespace velloc {

// Rewrites every header of an existing FITS file in place from the product's
// repository records. The file is open for update from construction until
// substituteExtHeader() closes it, which is what flushes the headers; on the
// paths that end before any write, the destructor closes it.
// Only header cards are written: every data unit keeps its bytes (CFITSIO
// may shift a data unit when its header needs more blocks).
// With options.checkOnly the file is opened read-only and the run stops
// where the rewrite would start writing: it prints how each header differs
// from what it would write instead.
class FitsHandler : public FrameHandler {
public:
    // Throws a MessageText when the name has no known extension, the file does
    // not exist, is not a complete FITS file or cannot be opened for update.
    FitsHandler(std::string fitsFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
                bool onlyPrimExt, bool addIrafKeyword, FitsRewriteOptions options = FitsRewriteOptions());
    ~FitsHandler() override;

    // SUBSTITUTION_OK, SUBSTITUTION_USELESS (no records, file untouched) or
    // SUBSTITUTION_FAILED, and with checkOnly SUBSTITUTION_DIFFERS; throws a MessageText when the records cannot be
    // fetched or do not fit the file, in which case nothing has been written.
    int substituteExtHeader() override;
    std::string getSuccessMessage() override;
    std::string getErrorMessage() override;

private:
    typedef std::vector<KeywordRep>::const_iterator RecordIterator;

    // The steps by which one unit receives its cards. listUnitCards() calls
    // them in the one order that both the layout computation and the rewrite
    // follow, so the two cannot drift apart.
    class UnitCardSteps {
    public:
        virtual ~UnitCardSteps() = default;
        // A record other than END, written into a header whose cards
        // writtenNames knows.
        virtual void record(const KeywordRep& record, HeaderCardNames& writtenNames) = 0;
        // The IRAF cards of the primary unit, when asked for.
        virtual void irafCards() = 0;
        // The COMMENT card naming the tool, in the primary unit.
        virtual void versionCard() = 0;
        // CHECKSUM and DATASUM, at the END record of the unit.
        virtual void checksumCards(const KeywordRep& endRecord) = 0;
    };
    class RewriteSteps;
    class ScratchSteps;
    class CheckSteps;

    // A header unit as CFITSIO derives it from a header: the HDU type, the
    // bytes that hold data (CFITSIO rewrites what follows them, up to the end
    // of the block, as fill), the bytes of the data unit with its fill, the
    // bytes of the header blocks and the number of cards.
    struct UnitLayout {
        int hduType = -1;
        long long dataLength = 0;
        long long dataBytes = 0;
        long long headerBytes = 0;
        long long heapBytes = 0;
        int cardCount = 0;
    };

    // The cards that records [first, last) (one unit's group) give their unit,
    // in order, as calls of steps.
    void listUnitCards(RecordIterator first, RecordIterator last, UnitCardSteps& steps) const;
    // The end of the group of records that starts at first: the records of
    // one unit. first must not be last.
    static RecordIterator unitEnd(RecordIterator first, RecordIterator last);
    // Empties and rewrites the header of every unit that has records:
    // SUBSTITUTION_OK or SUBSTITUTION_FAILED.
    int rewriteHeaders(const std::vector<KeywordRep>& dbHeaderRec);
    // Throws the inconsistency text unless the file has exactly as many HDUs
    // as the records describe (highest extId_ plus one).
    void checkRecords(std::vector<KeywordRep>& dbHeaderRec);
    // Makes HDU hduIndex (1 = primary) current and deletes all its cards.
    int moveHdu(int hduIndex);
    // Appends the COMMENT card naming the tool, its version and the UTC time
    // to the current HDU: 0, or -1 when it could not be written.
    int addVersion() const;
    // "processed by VLOC_version : 1.1 on " and the UTC time, to the second.
    static std::string versionComment();
    // The version comment without its time.
    static std::string versionCommentStart();
    // Recomputes DATASUM and CHECKSUM of the current HDU: 0 or -1.
    int updateChecksums(int extId);
    // Compares the data checksum of the current HDU with the repository's
    // DATASUM record; a difference is a warning only. 0, or -1 when the
    // checksum could not be computed.
    int checksumCompare(KeywordRep dbChecksum);
    // Checks that no value too long for one card reached the file altered.
    int checkDataIntegrity(std::vector<KeywordRep>& dbHeaderRec);
    // Closes the file, which writes out what CFITSIO still holds: 0, or -1
    // with the failure reported.
    int closeFile();
    // In place of the rewrite: compares the header of every unit the rewrite
    // would rewrite with the cards it would write and prints the differences.
    // SUBSTITUTION_OK (agrees), SUBSTITUTION_DIFFERS or SUBSTITUTION_FAILED
    // (a record that cannot become a card, a unit that cannot be read).
    int checkHeaders(const std::vector<KeywordRep>& dbHeaderRec);
    // The cards that records [first, last) give their unit, as the rewrite
    // writes them, with dataSum as DATASUM when it is not null (else
    // placeholders for both checksum cards). False when a record cannot
    // become a card (reported).
    bool plannedCards(RecordIterator first, RecordIterator last, const std::vector<KeywordRep>& dbHeaderRec,
                      const unsigned long* dataSum, std::vector<std::string>& cards);

    // Throws a MessageText unless the headers that the records will give each
    // rewritten HDU describe the data unit that the HDU has in the file:
    // rewriting a header over a data unit of another size would make CFITSIO
    // rewrite fill bytes inside the data and lose the units that follow.
    // Fills placements with every HDU of the file: where it lies, the header
    // bytes the rewrite will give it, and whether its data sum is wanted.
    void checkUnitLayouts(const std::vector<KeywordRep>& dbHeaderRec, std::vector<UnitPlacement>& placements);
    // Gives every header the blocks it will need before the first card is
    // written, moving the data units once, and takes the data sums of the
    // rewritten HDUs on the way (dataSums_). Throws a MessageText when the
    // file cannot be prepared; the text says whether it is unchanged.
    void makeRoom(const std::vector<UnitPlacement>& placements);
    // Writes DATASUM and CHECKSUM of the current HDU, whose data sum is
    // dataSum, exactly as CFITSIO's checksum update does; the CFITSIO status.
    int writeChecksums(unsigned long dataSum);
    // The data sum of the current HDU taken by makeRoom, or kept by
    // keepWrittenDataSum, if there is one.
    const UnitDataSum* knownDataSum();
    // After CFITSIO's own checksum update of the current HDU (a unit whose
    // sum makeRoom could not take), keeps the data sum that the update has
    // just computed and written, so it is not computed a second time.
    void keepWrittenDataSum();
    // The layout that records [first, last) (one HDU's group) give when the
    // rewrite's cards (records, IRAF and version cards, checksum cards) are
    // written into a scratch in-memory header; false when they make no valid
    // header. dbHeaderRec is the product's whole list, for the IRAF cards.
    // Writes nothing to the file.
    bool scratchLayout(std::vector<KeywordRep>::const_iterator first, std::vector<KeywordRep>::const_iterator last,
                       const std::vector<KeywordRep>& dbHeaderRec, UnitLayout& layout);
    // Writes the cards of scratchLayout into the new scratch header of fptr
    // and gives them back as header blocks (an empty primary header ahead of
    // an extension's); cardCount: the cards written. False when they make no
    // valid header.
    bool writeScratchHeader(fitsfile* fptr, std::vector<KeywordRep>::const_iterator first,
                            std::vector<KeywordRep>::const_iterator last, const std::vector<KeywordRep>& dbHeaderRec,
                            std::string& headers, int& cardCount);
    // The layout that CFITSIO derives for HDU hduIndex of the header blocks
    // in headers, with its card count left as layout has it.
    static bool headersLayout(std::string& headers, int hduIndex, UnitLayout& layout);
    // The layout of HDU hduIndex (1 = primary) of the file; false when the
    // HDU cannot be reached.
    bool fileLayout(int hduIndex, UnitLayout& layout);
    // The layout of the current HDU of fptr, read on only when fitsStatus is
    // 0; false when any step failed.
    static bool currentLayout(fitsfile* fptr, UnitLayout& layout, int fitsStatus);

    std::string fitsFileId_;
    std::string fitsFileName_;
    FitsFile fptr_;
    std::string fitsFilePath_;  // as given, for reopening after makeRoom
    std::vector<UnitDataSum> dataSums_;  // by HDU, 0 = primary
    FitsRewriteOptions options_;
    int differenceCount_ = 0;  // found by checkHeaders
};

}  // namespace velloc

#endif
