#ifndef VELLOC_QUORSERVICE_H
#define VELLOC_QUORSERVICE_H

#include <string>
#include <vector>

#include "KeywordRep.h"
#include "KeywordRepDAO.h"

namespace velloc {

// The one place that talks to the keyword repository. Each request opens its
// own connection (with a few login attempts), runs the query and closes it.
// The password is kept in memory only and never written anywhere.
class QuorService {
public:
    QuorService(std::string dbServer, std::string dbUser, std::string dbPasswd);

    // Appends the records of dpId (single quotes already doubled) to
    // rkeywordRepSet in header order. Returns the number appended (0 when the
    // product has none) or -1 on failure. Each login attempt waits at most
    // LOGIN_TIMEOUT_SEC for the server. Throws MessageText("Time out failed")
    // when a time-out cannot be set.
    int findKeywordByDpId(std::string dpId, std::vector<KeywordRep>& rkeywordRepSet) const;

private:
    static const std::string KEYWORD_TABLE;
    static const int MAX_CONNECTION_TRIES_NB;
    static const int PAUSE_BETWEEN_TWO_TRIES_SEC;
    static const int TIMEOUT_SEC;
    static const int LOGIN_TIMEOUT_SEC;

    KeywordRepDAO keywordRepDAO_;
    std::string dbServer_;
    std::string dbUser_;
    std::string dbPasswd_;
};

}  // namespace velloc

#endif
