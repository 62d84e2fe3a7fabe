/*
 * Fetches a product's keyword records from the repository table. Inside a RepositoryBatch, the
 * batch's shared connection is used and a lost connection earns one retry; otherwise each request
 * opens its own connection, which ConnectionCloser disconnects however the request ends. login
 * validates the credentials, sets the login timeout, tries to connect, then sets the query
 * timeout, while query turns any failure of the DAO into -1.
 */
#include "QuorService.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "MessageText.h"
#include "RepositoryBatch.h"
#include "sybconnection.h"

namespace velloc {

const std::string QuorService::KEYWORD_TABLE = "quor.keywords_repository";
const int QuorService::MAX_CONNECTION_TRIES_NB = 3;
const int QuorService::PAUSE_BETWEEN_TWO_TRIES_SEC = 1;
const int QuorService::TIMEOUT_SEC = 60;
const int QuorService::LOGIN_TIMEOUT_SEC = 10;

QuorService::QuorService(std::string dbServer, std::string dbUser, std::string dbPasswd)
    : keywordRepDAO_(KEYWORD_TABLE),
      dbServer_(std::move(dbServer)),
      dbUser_(std::move(dbUser)),
      dbPasswd_(std::move(dbPasswd)) {}

namespace {

// Closes the request's connection on every way out of it.
class ConnectionCloser {
public:
    explicit ConnectionCloser(SybaseConnection& connection) : connection_(connection) {}
    ~ConnectionCloser() { connection_.disconnect(); }
    ConnectionCloser(const ConnectionCloser&) = delete;
    ConnectionCloser& operator=(const ConnectionCloser&) = delete;

private:
    SybaseConnection& connection_;
};

}  // namespace

int QuorService::findKeywordByDpId(std::string dpId, std::vector<KeywordRep>& rkeywordRepSet) const {
    if (RepositoryBatch* batch = RepositoryBatch::current()) return findInBatch(*batch, dpId, rkeywordRepSet);

    SybaseConnection dbConnectionHandle;
    // Declared before login, so the disconnect also runs when login fails or throws.
    ConnectionCloser closer(dbConnectionHandle);
    if (!login(dbConnectionHandle)) return -1;
    return query(dpId, rkeywordRepSet, dbConnectionHandle);
}

bool QuorService::login(SybaseConnection& dbConnectionHandle) const {
    // Login attempts with these values could only fail, each after a pause.
    const std::string loginProblem = SybaseConnection::loginFieldProblem(dbServer_, dbUser_, dbPasswd_);
    if (!loginProblem.empty()) {
        std::cerr << loginProblem << std::endl;
        std::cerr << "Could not acquire connection" << std::endl;
        return false;
    }
    // A login timeout that cannot be set throws instead of returning false.
    if (dbConnectionHandle.setlogintime(LOGIN_TIMEOUT_SEC) != 0) throw MessageText("Time out failed");

    int connected = 0;
    int nbTries = 0;
    do {
        connected = dbConnectionHandle.connect(dbServer_, dbUser_, dbPasswd_);
        // The pause follows every failed try, the last one included, so three failures cost three
        // connect attempts and three one-second pauses.
        if (!connected) sleep(PAUSE_BETWEEN_TWO_TRIES_SEC);
        ++nbTries;
    } while (!connected && nbTries < MAX_CONNECTION_TRIES_NB);

    if (!connected) {
        std::cerr << "Could not acquire connection" << std::endl;
        return false;
    }

    // The connection is closed by its owner's guard here too, rather than
    // left open until the process ends.
    if (dbConnectionHandle.settimeout(TIMEOUT_SEC) != 0) throw MessageText("Time out failed");
    return true;
}

int QuorService::query(const std::string& dpId, std::vector<KeywordRep>& rkeywordRepSet,
                       SybaseConnection& dbConnectionHandle) const {
    int retStatus;
    try {
        retStatus = keywordRepDAO_.findByDpId(dpId, rkeywordRepSet, dbConnectionHandle);
        if (retStatus < 0) {
            std::cerr << "find keyword for dpId failed" << std::endl;
            retStatus = -1;
        }
    } catch (const MessageText&) {
        std::cerr << "Problem showed up when retrieving keyword for " << dpId << std::endl;
        retStatus = -1;
    }
    return retStatus;
}

int QuorService::findInBatch(RepositoryBatch& batch, const std::string& dpId,
                             std::vector<KeywordRep>& rkeywordRepSet) const {
    // Passes login to the batch, so any connection the batch opens with it goes through the same
    // checks, retries and timeouts.
    const RepositoryBatch::Login loginOnce = [this](SybaseConnection& connection) { return login(connection); };
    SybaseConnection* connection = batch.connection(dbServer_, dbUser_, dbPasswd_, loginOnce);
    if (connection == nullptr) return -1;
    int retStatus = query(dpId, rkeywordRepSet, *connection);
    // The select only reads, so the request that met a broken connection is
    // sent once more on a new one.
    if (retStatus < 0 && batch.broken()) {
        std::cerr << "Connection to the repository lost, logging in again" << std::endl;
        connection = batch.connection(dbServer_, dbUser_, dbPasswd_, loginOnce);
        if (connection == nullptr) return -1;
        // No rows from the failed attempt reached rkeywordRepSet, since the DAO appends only on
        // success, so the retry cannot duplicate records.
        retStatus = query(dpId, rkeywordRepSet, *connection);
    }
    return retStatus;
}

}  // namespace velloc
