/*
 * Sets the class constants of QuorService and builds it: the keyword DAO is given KEYWORD_TABLE,
 * and the server, user and password are moved into members.
 */
#include "QuorService.h"

#include <utility>

namespace velloc {

const std::string QuorService::KEYWORD_TABLE = "quor.keywords_repository";
const int QuorService::MAX_CONNECTION_TRIES_NB = 3;
const int QuorService::PAUSE_BETWEEN_TWO_TRIES_SEC = 1;
const int QuorService::TIMEOUT_SEC = 60;

QuorService::QuorService(std::string dbServer, std::string dbUser, std::string dbPasswd)
    : keywordRepDAO_(KEYWORD_TABLE),
      dbServer_(std::move(dbServer)),
      dbUser_(std::move(dbUser)),
      dbPasswd_(std::move(dbPasswd)) {}

}  // namespace velloc
