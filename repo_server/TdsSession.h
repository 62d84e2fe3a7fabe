#ifndef VELLOC_REPO_TDSSESSION_H
#define VELLOC_REPO_TDSSESSION_H

#include "ColumnCodec.h"
#include "Repository.h"
#include "ServeOptions.h"
#include "TdsChannel.h"
#include "TdsWire.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace repo {

// State the sessions of one server share.
struct ServerState {
    std::atomic<long> loginsSeen{0};
};

// Serves one client connection from pre-login to disconnect: login, batches,
// attention, transaction requests. Runs on its own thread with its own SQLite
// connection, so nothing one client does blocks another beyond SQLite's locks.
class TdsSession {
public:
    TdsSession(int socket, uint16_t spid, const ServeOptions& options, ServerState& state);
    TdsSession(const TdsSession&) = delete;
    TdsSession& operator=(const TdsSession&) = delete;

    // Returns when the client disconnects or the connection is closed on purpose.
    void run();

private:
    // Signals that the session must end (the fault option or a lost client).
    struct ConnectionClosed {};

    bool handshake();
    void answerPrelogin(const std::string& payload);
    bool answerLogin(const std::string& payload);
    void handleBatch(const std::string& payload);
    void handleTransaction(const std::string& payload);
    void runStatements(const std::string& sql);
    enum class StatementOutcome { Done, Failed, Attention };
    // Streams one prepared statement's results; on failure the error message is already written.
    StatementOutcome runStatement(sqlite3_stmt* stmt, bool& counted, uint64_t& count, uint16_t command);
    bool writeText(const std::string& sql);
    size_t skipAllHeaders(const std::string& payload);
    void waitDelay();

    void sendMessage(bool error, int number, int severity, const std::string& text);
    void writeMessage(TdsWriter& out, bool error, int number, int severity, int state, const std::string& text);
    void sendDone(uint16_t status, uint16_t command, uint64_t count);
    void sendEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void sendEnvChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void answerAttention();
    void flushTokens();

    TdsChannel channel_;
    uint16_t spid_;
    const ServeOptions& options_;
    ServerState& state_;
    Database db_;
    TdsWriter tokens_;
    bool tds72_ = true;
    std::string user_;
    uint64_t transactionId_ = 0;
};

}  // namespace repo

#endif
