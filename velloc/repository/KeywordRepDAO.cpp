/*
 * Reads one product's rows from the keyword table with a single select whose column list comes
 * from listOfField_, ordered by unit and index. Rows are converted one at a time and kept aside
 * until the whole result has been read, so the caller's vector grows only when the request
 * succeeded.
 */
#include "KeywordRepDAO.h"

#include <iostream>
#include <iterator>
#include <utility>

#include "MessageText.h"
#include "sybconnection.h"

namespace velloc {

const std::string KeywordRepDAO::DP_ID_FIELD = "dp_id";
const std::string KeywordRepDAO::KW_NAME_FIELD = "kw_name";
const std::string KeywordRepDAO::KW_VALUE_FIELD = "kw_value";
const std::string KeywordRepDAO::KW_TYPE_FIELD = "kw_type";
const std::string KeywordRepDAO::KW_COMMENT_FIELD = "kw_comment";
const std::string KeywordRepDAO::EXT_ID_FIELD = "ext_id";
const std::string KeywordRepDAO::KW_IND_FIELD = "kw_ind";
const int KeywordRepDAO::NOT_VALID_INDEX = -1;

KeywordRepDAO::KeywordRepDAO(std::string keywordRepTable)
    : keywordRepTable_(std::move(keywordRepTable)),
      listOfField_{DP_ID_FIELD, KW_NAME_FIELD, KW_VALUE_FIELD, KW_TYPE_FIELD,
                   KW_COMMENT_FIELD, EXT_ID_FIELD, KW_IND_FIELD} {}

std::string KeywordRepDAO::getFieldList() const {
    std::string fieldList;
    for (const auto& field : listOfField_) {
        if (!fieldList.empty()) fieldList += ",";
        fieldList += field;
    }
    return fieldList;
}

// Result columns are 1-based and follow listOfField_, which is also the select list: ext_id is 6
// and kw_ind is 7, while an unknown name gives -1.
int KeywordRepDAO::columnOf(const std::string& field) const {
    for (size_t i = 0; i < listOfField_.size(); ++i) {
        if (listOfField_[i] == field) return static_cast<int>(i) + 1;
    }
    return -1;
}

int KeywordRepDAO::findByDpId(std::string dpId, std::vector<KeywordRep>& keywordRepSet,
                              SybaseConnection& rconnectionHandle) const {
    if (dpId.empty()) throw MessageText("Not valid empty dp Id");

    // The id arrives as the product is named; its quotes are doubled here,
    // where it becomes an SQL literal, so that it cannot end the literal
    // early while file names and messages keep it as it is.
    const std::string sqlStatement = "select " + getFieldList() + " " + "from " + keywordRepTable_ + " " +
                                     "where " + DP_ID_FIELD + "=" + SybUtils::quoteForSQL(dpId) + " " + "order by " +
                                     EXT_ID_FIELD + "," + KW_IND_FIELD;

    // The statement is sent once; a failure to run or to return rows is reported with the full
    // statement text and gives -1.
    SybaseResultSet queryResult = rconnectionHandle.execute(sqlStatement);
    if (!(queryResult.commandSucceeded() && queryResult.hasResultSet())) {
        std::cerr << "Request " << sqlStatement << " failed" << std::endl;
        return -1;
    }
    int count = 0;
    // One record is reused for every row; each conversion overwrites all seven fields, so nothing
    // carries over from the previous row.
    KeywordRep keywordRep;
    std::vector<KeywordRep> rows;
    while (queryResult.next() == 1) {
        if (convertResultSetToKeywordRep(queryResult, keywordRep) == 0) {
            rows.push_back(keywordRep);
            ++count;
        }
    }
    // A result that broke off (lost connection, failed result) is a failed
    // request, not a shorter product: no partial header is handed on.
    if (!queryResult.commandSucceeded()) {
        std::cerr << "Request " << sqlStatement << " failed" << std::endl;
        return -1;
    }
    // Only reached on success, so on -1 keywordRepSet is left as it was; count equals the number
    // of rows moved in.
    keywordRepSet.insert(keywordRepSet.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
    return count;
}

int KeywordRepDAO::convertResultSetToKeywordRep(SybaseResultSet& rsybRes, KeywordRep& rkeywordRep) const {
    auto text = [&](const std::string& field) {
        const int col = columnOf(field);
        // NULL texts become empty strings and NULL numbers become NOT_VALID_INDEX (-1), matching
        // KeywordRep's convention; the long value is narrowed to int.
        return rsybRes.isNull(col) ? std::string() : rsybRes.getStringValue(col);
    };
    auto index = [&](const std::string& field) {
        const int col = columnOf(field);
        return rsybRes.isNull(col) ? NOT_VALID_INDEX : static_cast<int>(rsybRes.getLongValue(col));
    };
    rkeywordRep.dpId_ = text(DP_ID_FIELD);
    rkeywordRep.kwName_ = text(KW_NAME_FIELD);
    rkeywordRep.kwValue_ = text(KW_VALUE_FIELD);
    rkeywordRep.kwType_ = text(KW_TYPE_FIELD);
    rkeywordRep.kwComment_ = text(KW_COMMENT_FIELD);
    rkeywordRep.extId_ = index(EXT_ID_FIELD);
    rkeywordRep.kwInd_ = index(KW_IND_FIELD);
    // Always 0, so every fetched row is kept.
    return 0;
}

}  // namespace velloc
