#ifndef VELLOC_FITSHANDLER_H
#define VELLOC_FITSHANDLER_H

#include <fitsio.h>

#include <string>
#include <vector>

#include "FitsFile.h"
#include "FitsRewriteOptions.h"
#include "FrameHandler.h"
#include "RewriteApply.h"

namespace velloc {

// Rewrites every header of an existing FITS file from the product's
// repository records, in two phases. The plan runs on a read-only view of
// the file: every check, the records, and the complete new header of every
// unit the run rewrites (its checksums wait only for the data sums). The
// apply then writes those headers so that a crash at any instant leaves the
// old file or the whole result (RewriteApplier), and the run succeeds only
// once the result is on disk. A run that fails or is useless leaves the file
// byte for byte as it was; a unit that the run does not rewrite is never
// touched. Data units are never changed.
// With options.checkOnly nothing is ever opened for writing: the plan runs
// as for a rewrite, and instead of the apply the run prints how each header
// it would rewrite differs from the planned one.
class FitsHandler : public FrameHandler {
public:
    // Throws a MessageText when the name has no known extension, the file does
    // not exist, is no regular file, cannot be written, or is not a complete
    // FITS file. Before anything else, undoes what an interrupted rewrite of
    // the file left beside it, and says so on standard error.
    FitsHandler(std::string fitsFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
                bool onlyPrimExt, bool addIrafKeyword, FitsRewriteOptions options = FitsRewriteOptions());
    ~FitsHandler() override;

    // SUBSTITUTION_OK (the result is on disk; with checkOnly, the headers
    // agree), SUBSTITUTION_USELESS (no records), SUBSTITUTION_FAILED, or with
    // checkOnly SUBSTITUTION_DIFFERS; throws a MessageText when the records
    // cannot be fetched or do not fit the file, or when the new headers cannot
    // be written. Whenever it does not answer SUBSTITUTION_OK, the file is as
    // it was (or, after a failing sync of its directory, as the text says).
    int substituteExtHeader() override;
    std::string getSuccessMessage() override;
    std::string getErrorMessage() override;

    // Only undoes what an interrupted rewrite of the file at path left, with
    // a line on standard error for each thing found: 0, or -1 after a line
    // saying why not.
    static int recoverFile(const std::string& path, const FitsRewriteOptions& options = FitsRewriteOptions());

private:
    typedef std::vector<KeywordRep>::const_iterator RecordIterator;

    // The steps by which one unit receives its cards. listUnitCards() calls
    // them in the one order that both the plan and the card-by-card rewrite
    // follow, so the two cannot drift apart.
    class UnitCardSteps {
    public:
        virtual ~UnitCardSteps() = default;
        // A record other than END, appended to the emptied header.
        virtual void record(const KeywordRep& record) = 0;
        // The IRAF cards of the primary unit, when asked for.
        virtual void irafCards() = 0;
        // The COMMENT card naming the tool, in the primary unit.
        virtual void versionCard() = 0;
        // CHECKSUM and DATASUM, at the END record of the unit.
        virtual void checksumCards(const KeywordRep& endRecord) = 0;
    };
    class RewriteSteps;
    class PlanSteps;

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

    // The new header of one unit that the run rewrites: held in a scratch
    // FITS file in memory (HDU 1 for the primary unit, 2 for an extension,
    // after an empty primary), with every card but the values of CHECKSUM and
    // DATASUM, which finishHeader() completes from the data sum.
    struct PlannedHeader {
        PlannedHeader() = default;
        PlannedHeader(PlannedHeader&&) = default;
        // A scratch file closed normally would first be given the whole data
        // unit its header describes, in memory.
        ~PlannedHeader() { scratch.discard(); }

        FitsFile scratch;
        bool closed = false;  // its records end with END: it gets checksums
        const KeywordRep* datasumRecord = nullptr;
    };

    // Everything the apply needs: where every unit lies and what it becomes.
    struct RewritePlan {
        long long fileSize = 0;
        std::vector<UnitRewrite> units;       // every unit of the file
        std::vector<PlannedHeader> headers;   // by unit; empty scratch: not rewritten
    };
    class PlanFinisher;

    // The cards that records [first, last) (one unit's group) give their unit,
    // in order, as calls of steps.
    void listUnitCards(RecordIterator first, RecordIterator last, UnitCardSteps& steps) const;
    // The end of the group of records that starts at first: the records of
    // one unit. first must not be last.
    static RecordIterator unitEnd(RecordIterator first, RecordIterator last);
    // SUBSTITUTION_OK when every record that the run writes can be written
    // exactly; else SUBSTITUTION_FAILED after saying why for each one that
    // cannot. Reads and writes nothing of the file.
    int checkRecordsWritable(const std::vector<KeywordRep>& dbHeaderRec) const;
    // Throws the inconsistency text unless the file has exactly as many HDUs
    // as the records describe (highest extId_ plus one).
    void checkRecords(std::vector<KeywordRep>& dbHeaderRec);
    // The plan phase: throws a MessageText when the records do not fit the
    // file; otherwise fills plan and answers SUBSTITUTION_OK, or
    // SUBSTITUTION_FAILED after reporting the cards that could not be made.
    // Reads the file only.
    int planRewrite(const std::vector<KeywordRep>& dbHeaderRec, RewritePlan& plan);
    // Writes the records of one unit's group [first, last) into a new
    // scratch header: SUBSTITUTION_OK or SUBSTITUTION_FAILED (reported).
    int planHeader(RecordIterator first, RecordIterator last, const std::vector<KeywordRep>& dbHeaderRec,
                   PlannedHeader& header);
    // Throws the inconsistency text unless the header planned for unit extId
    // describes the data unit the file has; sets the unit's new header size.
    void checkPlannedLayout(int extId, PlannedHeader& header, UnitRewrite& unit);
    // "processed by VLOC_version : 1.1 on " and the UTC time, to the second.
    static std::string versionComment();
    // Compares the data checksum of a unit with the repository's DATASUM
    // record; a difference is a warning only.
    void checksumCompare(const KeywordRep& dbChecksum, unsigned long datasum) const;
    // Checks that no value too long for one card is altered in the headers
    // the file will have: SUBSTITUTION_OK or SUBSTITUTION_FAILED (reported).
    int checkDataIntegrity(const std::vector<KeywordRep>& dbHeaderRec, RewritePlan& plan);

    // The rewrite as CFITSIO alone makes it, card by card on an update handle
    // of the file, with its own checksum passes (the reference build):
    // SUBSTITUTION_OK or SUBSTITUTION_FAILED.
    int rewriteCardByCard(const std::vector<KeywordRep>& dbHeaderRec);
    // Empties and rewrites, on the update handle, the header of every unit
    // that has records: SUBSTITUTION_OK or SUBSTITUTION_FAILED.
    int rewriteHeaders(const std::vector<KeywordRep>& dbHeaderRec);
    // Closes the file, which writes out what CFITSIO still holds: 0, or -1
    // with the failure reported.
    int closeFile();
    // Makes HDU hduIndex (1 = primary) current and deletes all its cards.
    int moveHdu(int hduIndex);
    // Appends the COMMENT card naming the tool, its version and the UTC time
    // to the current HDU of fptr: 0, or -1 after a report.
    static int addVersion(fitsfile* fptr);
    // The version comment without its time.
    static std::string versionCommentStart();
    // In place of the apply: compares the header of every unit the plan
    // rewrites with its planned header and prints the differences, reading
    // only. SUBSTITUTION_OK (agrees), SUBSTITUTION_DIFFERS or
    // SUBSTITUTION_FAILED (a unit that cannot be read or planned).
    int checkHeaders(RewritePlan& plan);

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
    FitsFile fptr_;  // read only
    std::string fitsFilePath_;  // the file itself, symbolic links resolved
    FitsRewriteOptions options_;
    // Held from construction to destruction: keeps other runs off the file.
    OpenFile lock_;
    int differenceCount_ = 0;  // found by checkHeaders
};

}  // namespace velloc

#endif
