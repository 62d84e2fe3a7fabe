#ifndef VELLOC_FRAMEHANDLER_H
#define VELLOC_FRAMEHANDLER_H

#include <fitsio.h>

#include <map>
#include <string>
#include <vector>

#include "FitsRewriteOptions.h"
#include "KeywordRep.h"
#include "QuorService.h"
#include "RecordCards.h"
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
    // Appends the cards of one record to the current HDU of fptr: 0, or -1
    // after saying why when the record cannot be written exactly (nothing is
    // written then) or CFITSIO refused a card.
    int storeRecord(fitsfile* fptr, const KeywordRep& keywordRec) const;
    // The cards of one record; when it cannot be written exactly and report
    // is set, says why on standard error, naming the keyword and its unit.
    static RecordCards recordCards(const KeywordRep& keywordRec, bool report);
    // Moves the END records of every unit after the unit's other records, so
    // that records ordered after them still come before the cards that close
    // the unit (IRAF, version and checksum cards). Units keep their order.
    static void endRecordsLast(std::vector<KeywordRep>& records);
    // Whether the record's value may have been cut to fit its card, so that
    // it must be read back: a keyword card (not COMMENT, HISTORY or a card
    // without name) whose name, value and the characters between them make
    // more than one card.
    static bool mayBeCut(const KeywordRep& record);
    // Reads the value of the record's card in the current unit of fptr whole:
    // the text of a text record (a long string too, trailing blanks dropped
    // as FITS does), the value field of any other. The search goes on from
    // the card found last, so repeated calls visit every card of that name.
    // False when the unit has no such card.
    static bool readWholeValue(fitsfile* fptr, const KeywordRep& keywordRec, std::string& value);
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
    // The card of a floating-point keyword built from the text of its value,
    // so that the repository's digits stay; empty when the text is no number
    // or the card cannot hold the value and comment whole.
    static std::string floatCard(const std::string& name, const std::string& valueText, const std::string& comment);

    QuorService quorService_;

    friend class FrameHandlerTestAccess;
};

}  // namespace velloc

#endif
