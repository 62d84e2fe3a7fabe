#ifndef VELLOC_REPO_TDSSESSION_H
#define VELLOC_REPO_TDSSESSION_H

#include "protocol/ColumnCodec.h"
#include "protocol/LoginThrottle.h"
#include "protocol/ServeOptions.h"
#include "protocol/TdsChannel.h"
#include "protocol/TdsWire.h"
#include "store/AccessPolicy.h"
#include "store/Repository.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace repo {

struct MessageStatement;

// State the sessions of one server share.
struct ServerState {
    explicit ServerState(const ServeOptions& options)
        : throttle(std::chrono::milliseconds(options.loginFailureDelayMs)) {}
    std::atomic<long> loginsSeen{0};
    LoginThrottle throttle;
};

// Serves one client connection from pre-login to disconnect: login, batches,
// attention, transaction requests. Runs on its own thread with its own SQLite
// connection, so nothing one client does blocks another beyond SQLite's locks.
class TdsSession {
public:
    // How the connection is admitted: served, or (beyond the connection limit)
    // answered at its login with a refusal.
    enum class Admission { Serve, RefuseFull };

    // `peer` is the client's address, for the log and the login throttle.
    TdsSession(int socket, uint16_t spid, std::string peer, const ServeOptions& options, ServerState& state,
               Admission admission = Admission::Serve);
    TdsSession(const TdsSession&) = delete;
    TdsSession& operator=(const TdsSession&) = delete;

    // Returns when the client disconnects or the connection is closed on purpose.
    // Never throws.
    void run() noexcept;

private:
    // Signals that the session must end (the fault option or a lost client).
    struct ConnectionClosed {};
    // The DONE token of the statement before; sent with "more" once another follows.
    struct PendingDone {
        bool pending = false;
        uint16_t status = 0;
        uint16_t command = 0;
        uint64_t count = 0;
    };

    void serveRequests();
    bool handshake();
    void answerPrelogin(const std::string& payload);
    bool answerLogin(const std::string& payload);
    bool checkLogin(const std::string& user, const std::string& password);
    bool refuseLogin(int number, const std::string& text);
    void sendLoginAck(uint32_t version);
    void dispatch(uint8_t type, const std::string& payload);
    void handleBatch(const std::string& payload);
    void handleTransaction(const std::string& payload);
    void refuseRequest(int number, int severity, const std::string& text);

    void runStatements(const std::string& sql);
    // Each step of a batch answers where the next statement starts, or null when
    // it ended the reply.
    const char* runMessageStatement(const MessageStatement& statement, PendingDone& pending);
    const char* skipSessionSetting(const char* p, const char* end, PendingDone& pending);
    const char* runSqliteStatement(const char* p, const char* end, PendingDone& pending);
    void sendPending(PendingDone& pending, bool more);

    enum class StatementOutcome { Done, Failed, Attention };
    // Streams one prepared statement's results; on failure the error message is already written.
    StatementOutcome runStatement(sqlite3_stmt* stmt, bool& counted, uint64_t& count, uint16_t command);
    StatementOutcome sendRows(sqlite3_stmt* stmt, int rc, uint64_t& count);
    void sendSqliteError();
    bool writeText(const std::string& sql);
    size_t skipAllHeaders(const std::string& payload);
    void waitDelay();
    void startStatementClock();
    static int checkStatementClock(void* session) noexcept;

    void sendMessage(bool error, int number, int severity, const std::string& text);
    void writeMessage(TdsWriter& out, bool error, int number, int severity, int state, const std::string& text);
    void sendDone(uint16_t status, uint16_t command, uint64_t count);
    void sendEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void sendEnvChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void answerAttention();
    void flushTokens();
    std::string who() const;

    TdsChannel channel_;
    uint16_t spid_;
    std::string peer_;
    const ServeOptions& options_;
    ServerState& state_;
    Admission admission_;
    // Declared before the connection it is installed on, so it outlives it.
    std::unique_ptr<AccessPolicy> policy_;
    Database db_;
    TdsWriter tokens_;
    bool tds72_ = true;
    std::string user_;
    uint64_t transactionId_ = 0;
    TdsChannel::Clock::time_point statementDeadline_ = TdsChannel::Clock::time_point::max();
};

}  // namespace repo

#endif
