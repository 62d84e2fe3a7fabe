#ifndef VELLOC_FRAMEHANDLER_H
#define VELLOC_FRAMEHANDLER_H

#include <fitsio.h>

#include <map>
#include <string>
#include <vector>

#include "FitsRewriteOptions.h"
#include "HeaderCardNames.h"
#include "KeywordRep.h"
#include "QuorService.h"
#include "RecordFormat.h"

namespace velloc {

// Base of the three frame handlers. The factory instantiate() turns a database
// alias into connection parameters and builds the handler of a frame type; the
// driver then calls substituteExtHeader() once and reports its status.
class FrameHandler {
public:
    enum FrameType { FITS = 0, HDR = 1, OTHER = 2 };

    // One typed card produced by the IRAF conversion. A TINT record uses
    // value.intType; TSTRING and TDOUBLE records carry their text in
    // value.stringType (a TDOUBLE keeps the repository's digits).
    struct FitsRecord {
        std::string name;
        int type = 0;
        union {
            int intType;
            double doubleType;
            char stringType[81];
        } value{};
        char comment[81] = {};
    };
    typedef std::vector<FitsRecord> FitsRecordVect;
    typedef std::map<std::string, FitsRecord> IrafRecordMap;

    static const std::string TOOL_NAME;
    static const std::string VERSION_NUMBER;
    static const int SUBSTITUTION_FAILED;
    static const int SUBSTITUTION_OK;
    static const int SUBSTITUTION_USELESS;
    // A check that writes nothing found the file different from what the
    // substitution would make of it.
    static const int SUBSTITUTION_DIFFERS;

    // Returns a new handler owned by the caller, or null (after writing the
    // reasons to standard error) when none could be built. Never throws a
    // MessageText.
    // fitsOptions shapes the rewrite (or the check) of a FITS handler,
    // listingFormat the lines of the listing handler.
    static FrameHandler* instantiate(FrameType frameType, std::string fileName, std::string dbAlias,
                                     bool onlyPrimExt, bool addIrafKeyword,
                                     const FitsRewriteOptions& fitsOptions = FitsRewriteOptions(),
                                     RecordFormat::Kind listingFormat = RecordFormat::TEXT);

    virtual ~FrameHandler();
    // SUBSTITUTION_OK, SUBSTITUTION_USELESS or SUBSTITUTION_FAILED; may throw
    // a MessageText that ends the run.
    virtual int substituteExtHeader() = 0;
    virtual std::string getSuccessMessage();
    virtual std::string getErrorMessage();

    FrameHandler(const FrameHandler&) = delete;
    FrameHandler& operator=(const FrameHandler&) = delete;

protected:
    FrameHandler(std::string dbServer, std::string dbUser, std::string dbPasswd, bool onlyPrimary,
                 bool addIrafKeyword);

    static const std::string HISTORY_CARD_NAME;
    static const std::string COMMENT_CARD_NAME;

    // Number of records appended to rdbHeader (0 when none), or -1.
    int getDBHeader(std::string dpId, std::vector<KeywordRep>& rdbHeader) const;
    // Writes one record as a card into the current HDU of fptr: 0, or -1 when
    // CFITSIO refused it.
    int storeRecord(fitsfile* fptr, const KeywordRep& keywordRec) const;
    // The same card, written into a header that was emptied and whose cards
    // writtenNames knows (it learns the new ones): a card that no card of the
    // header can match is appended without CFITSIO's search.
    int storeRecord(fitsfile* fptr, const KeywordRep& keywordRec, HeaderCardNames& writtenNames) const;
    // Whether the record's value may have been cut to fit its card, so that
    // it must be read back: a keyword card (not COMMENT, HISTORY or a card
    // without name) whose name, value and the characters between them make
    // more than one card.
    static bool mayBeCut(const KeywordRep& record);
    // Appends the IRAF records derived from the product's records.
    void getIrafRecord(FitsRecordVect& irafRecords, const std::vector<KeywordRep>& rdbHeader);
    // Writes the IRAF records into the current HDU: 0, or -1 when at least one
    // was refused.
    int insertIrafRecords(fitsfile* fptr, FitsRecordVect irafRecords);

    bool onlyPrimary_;
    bool addIrafKeyword_;

private:
    static const std::string UTC_KEYWORD;
    static const std::string LST_KEYWORD;
    static IrafRecordMap IRAF_KEYWORD_CONV_MAP;

    // Looks dbAlias up in $HOME/.dbrc: 0 with the three results set, or -1
    // with all three empty.
    static int configure(std::string dbAlias, std::string& rdbServer, std::string& rdbUser,
                         std::string& rdbPasswd);
    static void initIrafKeywordConvMap();
    struct TypedValue;
    // The steps of the card writer: the record's value as its type letter
    // asks, then the card written for it (CFITSIO's status), then the report.
    static TypedValue typedValue(const KeywordRep& keywordRec);
    int writeCard(fitsfile* fptr, const KeywordRep& keywordRec, TypedValue& value,
                  HeaderCardNames* writtenNames) const;
    int writeRecord(fitsfile* fptr, const KeywordRep& keywordRec, HeaderCardNames* writtenNames) const;
    // The card of a floating-point keyword built from the text of its value,
    // so that the repository's digits stay: CFITSIO's status.
    static int floatCard(const std::string& name, const std::string& valueText, const std::string& comment,
                         char (&card)[FLEN_CARD]);

    QuorService quorService_;

    friend class FrameHandlerTestAccess;
};

}  // namespace velloc

#endif
