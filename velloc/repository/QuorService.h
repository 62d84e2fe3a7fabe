#ifndef VELLOC_QUORSERVICE_H
#define VELLOC_QUORSERVICE_H

#include <string>
#include <vector>

#include "KeywordRep.h"
#include "KeywordRepDAO.h"

class SybaseConnection;

namespace velloc {

class RepositoryBatch;

// The one place that talks to the keyword repository. Each request opens its
// own connection (with a few login attempts), runs the query and closes it;
// while a RepositoryBatch is in effect, requests share its connection.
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
    // Logs in with MAX_CONNECTION_TRIES_NB attempts and sets the time-out:
    // false (after "Could not acquire connection") when no attempt succeeded.
    // Throws MessageText("Time out failed") when the time-out cannot be set.
    bool login(SybaseConnection& dbConnectionHandle) const;
    // Runs the repository query on an open connection: the count or -1.
    int query(const std::string& dpId, std::vector<KeywordRep>& rkeywordRepSet,
              SybaseConnection& dbConnectionHandle) const;
    // The request on the batch's connection, sent once more on a new one when
    // it failed because the connection broke.
    int findInBatch(RepositoryBatch& batch, const std::string& dpId, std::vector<KeywordRep>& rkeywordRepSet) const;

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
