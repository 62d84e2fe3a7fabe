/*
 * Names the columns of a keyword table. The constructor fixes their order, and getFieldList()
 * joins them with commas into "dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind".
 */
#include "KeywordRepDAO.h"

#include <utility>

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

// A comma goes before every field except the first; an empty list would give an empty string.
std::string KeywordRepDAO::getFieldList() const {
    std::string fieldList;
    for (const auto& field : listOfField_) {
        if (!fieldList.empty()) fieldList += ",";
        fieldList += field;
    }
    return fieldList;
}

}  // namespace velloc
