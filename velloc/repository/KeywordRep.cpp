/*
 * Builds a repository row, moving in its five texts; extId and kwInd are stored as given, with -1
 * standing for a NULL column.
 */
#include "KeywordRep.h"

#include <utility>

namespace velloc {

KeywordRep::KeywordRep(std::string dpId, std::string kwName, std::string kwValue, std::string kwType,
                       std::string kwComment, int extId, int kwInd)
    : dpId_(std::move(dpId)),
      kwName_(std::move(kwName)),
      kwValue_(std::move(kwValue)),
      kwType_(std::move(kwType)),
      kwComment_(std::move(kwComment)),
      extId_(extId),
      kwInd_(kwInd) {}

}  // namespace velloc
