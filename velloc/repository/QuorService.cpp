#include "QuorService.h"

#include <unistd.h>

#include <iostream>
#include <utility>

#include "MessageText.h"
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
    // Login attempts with these values could only fail, each after a pause.
    const std::string loginProblem = SybaseConnection::loginFieldProblem(dbServer_, dbUser_, dbPasswd_);
    if (!loginProblem.empty()) {
        std::cerr << loginProblem << std::endl;
        std::cerr << "Could not acquire connection" << std::endl;
        return -1;
    }

    SybaseConnection dbConnectionHandle;
    ConnectionCloser closer(dbConnectionHandle);
    if (dbConnectionHandle.setlogintime(LOGIN_TIMEOUT_SEC) != 0) throw MessageText("Time out failed");

    int connected = 0;
    int nbTries = 0;
    do {
        connected = dbConnectionHandle.connect(dbServer_, dbUser_, dbPasswd_);
        if (!connected) sleep(PAUSE_BETWEEN_TWO_TRIES_SEC);
        ++nbTries;
    } while (!connected && nbTries < MAX_CONNECTION_TRIES_NB);

    if (!connected) {
        std::cerr << "Could not acquire connection" << std::endl;
        return -1;
    }

    // The connection is closed by the guard here too, rather than left open
    // until the process ends.
    if (dbConnectionHandle.settimeout(TIMEOUT_SEC) != 0) throw MessageText("Time out failed");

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

}  // namespace velloc
