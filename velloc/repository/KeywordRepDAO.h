#ifndef VELLOC_KEYWORDREPDAO_H
#define VELLOC_KEYWORDREPDAO_H

#include <string>
#include <vector>

#include "KeywordRep.h"

class SybaseConnection;
class SybaseResultSet;

namespace velloc {

// Reads the repository rows of one data product, in header order, through an
// open connection that the caller owns (opened and closed elsewhere).
class KeywordRepDAO {
public:
    KeywordRepDAO() = default;
    explicit KeywordRepDAO(std::string keywordRepTable);

    // Appends the records of dpId to keywordRepSet; dpId goes into the SQL
    // literal as given, so its single quotes must already be doubled.
    // Returns the number appended, or -1 when the statement failed.
    // Throws MessageText("Not valid empty dp Id") for an empty id.
    int findByDpId(std::string dpId, std::vector<KeywordRep>& keywordRepSet,
                   SybaseConnection& rconnectionHandle) const;

private:
    static const std::string DP_ID_FIELD;
    static const std::string KW_NAME_FIELD;
    static const std::string KW_VALUE_FIELD;
    static const std::string KW_TYPE_FIELD;
    static const std::string KW_COMMENT_FIELD;
    static const std::string EXT_ID_FIELD;
    static const std::string KW_IND_FIELD;
    static const int NOT_VALID_INDEX;

    std::string getFieldList() const;
    int columnOf(const std::string& field) const;
    int convertResultSetToKeywordRep(SybaseResultSet& rsybRes, KeywordRep& rkeywordRep) const;

    std::string keywordRepTable_;
    std::vector<std::string> listOfField_;
};

}  // namespace velloc

#endif
