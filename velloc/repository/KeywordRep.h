#ifndef VELLOC_KEYWORDREP_H
#define VELLOC_KEYWORDREP_H

#include <string>
#include <vector>

namespace velloc {

// One row of the keyword repository: one header card of one data product.
// extId_ and kwInd_ are -1 when the column is NULL.
class KeywordRep {
public:
    typedef std::vector<KeywordRep> ResultSet;

    KeywordRep() = default;
    KeywordRep(std::string dpId, std::string kwName, std::string kwValue, std::string kwType,
               std::string kwComment, int extId, int kwInd);

    std::string dpId_;
    std::string kwName_;
    std::string kwValue_;
    std::string kwType_;
    std::string kwComment_;
    int extId_ = -1;
    int kwInd_ = -1;
};

}  // namespace velloc

#endif
