/*
 * Serves one client connection of the TDS protocol on a SQLite repository. It answers an optional
 * pre-login and a login, checks the credentials, opens a per-user database connection with an
 * access policy installed, then reads requests until the client leaves or the session is closed. A
 * reply is built as tokens in tokens_, handed to channel_ by flushTokens, and finished by
 * channel_.endReply after its last DONE token. A batch is split into statements, and each
 * statement is answered by one DONE token whose MORE bit is set once another statement follows.
 * Login and idle limits are read deadlines on the channel, and the statement limit is a SQLite
 * progress handler.
 */
#include "protocol/TdsSession.h"

#include "protocol/MessageStatement.h"
#include "protocol/ServerLog.h"
#include "protocol/WriteTextCommand.h"
#include "store/RowLocator.h"
#include "store/SqlText.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace repo {

namespace {

// Type bytes written at the head of each token this session sends.
enum Token : uint8_t {
    TOKEN_COLMETADATA = 0x81,
    TOKEN_ERROR = 0xaa,
    TOKEN_INFO = 0xab,
    TOKEN_LOGINACK = 0xad,
    TOKEN_ROW = 0xd1,
    TOKEN_ENVCHANGE = 0xe3,
    TOKEN_DONE = 0xfd,
};

// Bits of a DONE token's status, combined with OR: for example, DONE_ERROR | DONE_COUNT gives 0x12
// for a failed statement that still reports a count.
enum DoneStatus : uint16_t {
    DONE_FINAL = 0x00,
    DONE_MORE = 0x01,
    DONE_ERROR = 0x02,
    DONE_COUNT = 0x10,
    DONE_ATTN = 0x20,
};

// Type bytes of ENVCHANGE tokens, sent at login and at each transaction change.
enum EnvChange : uint8_t {
    ENV_DATABASE = 1,
    ENV_LANGUAGE = 2,
    ENV_PACKET_SIZE = 4,
    ENV_COLLATION = 7,
    ENV_BEGIN_TRANSACTION = 8,
    ENV_COMMIT_TRANSACTION = 9,
    ENV_ROLLBACK_TRANSACTION = 10,
};

// Sent in the LOGINACK token and as the server name of every error or info token.
const char* const SERVER_NAME = "velloc-repo";

// A message token's length is 16 bits: longer texts are cut (at a character
// boundary) to this many characters, as T-SQL cuts a PRINT.
const size_t MAX_MESSAGE_CHARACTERS = 4000;

// Counts characters by skipping UTF-8 continuation bytes (10xxxxxx), so a multibyte character is
// never split. When the 4001st lead byte is reached, the text is cut just before it: 4001 ASCII
// characters become the first 4000, and 4000 stay whole.
std::string shortenedMessage(const std::string& utf8) {
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xc0) != 0x80 && ++characters > MAX_MESSAGE_CHARACTERS)
            return utf8.substr(0, i);
    }
    return utf8;
}
// The protocol versions this server can answer in LOGINACK; answerLogin picks the one matching the
// client's range.
const uint32_t TDS71 = 0x71000001;
const uint32_t TDS72 = 0x72090002;
const uint32_t TDS73 = 0x730b0003;
const uint32_t TDS74 = 0x74000004;

}  // namespace

// The channel starts with a message limit of MAX_LOGIN_BYTES. run raises it to
// options.maxRequestBytes only after a successful handshake, so an unauthenticated client cannot
// send large messages.
TdsSession::TdsSession(int socket, uint16_t spid, std::string peer, const ServeOptions& options,
                       ServerState& state, Admission admission)
    : channel_(socket, spid, MAX_LOGIN_BYTES),
      spid_(spid),
      peer_(std::move(peer)),
      options_(options),
      state_(state),
      admission_(admission) {}

// Log prefix; the user is added only after a login was accepted, because user_ is set only then.
std::string TdsSession::who() const {
    return "connection " + std::to_string(spid_) + " from " + peer_ +
           (user_.empty() ? std::string() : " (user " + ServerLog::quote(user_) + ")");
}

// Every session failure ends here. The outer catch keeps any exception off the client's thread,
// and the inner catches decide what is logged and whether a final reply is attempted.
void TdsSession::run() noexcept {
    try {
        try {
            // The login deadline covers the pre-login and login reads only; serveRequests replaces
            // it with the idle deadline.
            channel_.setDeadline(TdsChannel::Clock::now() + std::chrono::seconds(options_.loginTimeoutSec));
            if (!handshake()) return;
            channel_.setMessageLimit(static_cast<size_t>(options_.maxRequestBytes));
            serveRequests();
        } catch (const ConnectionClosed&) {
        } catch (const RequestTooLarge& e) {
            ServerLog::write(who() + " closed: " + e.what());
            // A partial reply may already be buffered. Discarding it, and clearing tokens_, keeps
            // the 7119 error from being appended to half a reply.
            channel_.discardReply();
            tokens_.clear();
            sendMessage(true, 7119, 16,
                        "The request exceeds this server's limit of " + std::to_string(e.limit()) +
                            " bytes; the connection is closed.");
            sendDone(DONE_ERROR, CMD_NONE, 0);
            flushTokens();
            channel_.endReply();
        } catch (const ReadTimedOut&) {
            // user_ is empty until login is accepted, so it tells a login timeout from an idle
            // timeout.
            ServerLog::write(who() + (user_.empty() ? " closed: no login within " +
                                                          std::to_string(options_.loginTimeoutSec) + " s"
                                                    : " closed: idle for " +
                                                          std::to_string(options_.idleTimeoutSec) + " s"));
        } catch (const ProtocolError& e) {
            ServerLog::write(who() + " closed: " + e.what());
        } catch (const std::exception& e) {
            ServerLog::write(who() + " failed: " + e.what());
        }
    } catch (...) {
        // Nothing may leave the client's thread; the socket closes with the channel.
    }
}

// The idle deadline covers only the wait for the next request. It is lifted to max while the
// request runs, so that request's own reads, such as writetext's data, have no deadline. With
// idleTimeoutSec of 0, the wait never times out.
void TdsSession::serveRequests() {
    uint8_t type = 0;
    std::string payload;
    for (;;) {
        channel_.setDeadline(options_.idleTimeoutSec > 0
                                 ? TdsChannel::Clock::now() + std::chrono::seconds(options_.idleTimeoutSec)
                                 : TdsChannel::Clock::time_point::max());
        if (!channel_.readMessage(type, payload)) return;
        channel_.setDeadline(TdsChannel::Clock::time_point::max());
        dispatch(type, payload);
        // A request may close the channel, for example through the closeAfterRows fault, and then
        // no further message is read.
        if (!channel_.isOpen()) return;
    }
}

// The statement clock starts for each request; runStatement restarts it for each SQLite statement
// in a batch.
void TdsSession::dispatch(uint8_t type, const std::string& payload) {
    startStatementClock();
    switch (type) {
    case PACKET_SQL_BATCH:
        handleBatch(payload);
        break;
    case PACKET_ATTENTION:
        answerAttention();
        break;
    case PACKET_TRANSACTION:
        handleTransaction(payload);
        break;
    default:
        refuseRequest(50000, 16, "Request type " + std::to_string(type) + " is not supported by this server.");
        break;
    }
}

// Answers a whole request with one error: the message, a DONE with the error bit, then the end of
// the reply.
void TdsSession::refuseRequest(int number, int severity, const std::string& text) {
    sendMessage(true, number, severity, text);
    sendDone(DONE_ERROR, CMD_NONE, 0);
    flushTokens();
    channel_.endReply();
}

// The pre-login is optional: a client may open with the login itself. Anything else in the first
// or second place is a protocol error, and returning false ends the session quietly.
bool TdsSession::handshake() {
    uint8_t type = 0;
    std::string payload;
    if (!channel_.readMessage(type, payload)) return false;
    if (type == PACKET_PRELOGIN) {
        answerPrelogin(payload);
        if (!channel_.readMessage(type, payload)) return false;
    }
    if (type != PACKET_LOGIN7) throw ProtocolError("expected a login, got packet type " + std::to_string(type));
    return answerLogin(payload);
}

void TdsSession::answerPrelogin(const std::string& payload) {
    (void)payload;  // the client's offer does not change the answer: no encryption, no MARS
    // Each option is written as a 5-byte header (token, big-endian offset, big-endian length),
    // followed by the option data in the same order.
    struct Option {
        uint8_t token;
        std::string data;
    };
    const std::vector<Option> options = {
        {0x00, std::string("\x01\x00\x00\x00\x00\x00", 6)},  // version 1.0.0.0
        {0x01, std::string("\x02", 1)},                       // encryption not supported
        {0x02, std::string("\x00", 1)},                       // instance: default
        {0x03, std::string()},                                // thread id
        {0x04, std::string("\x00", 1)},                       // no MARS
    };
    TdsWriter out;
    // The data start after all headers and the 0xff terminator: 5 options × 5 bytes + 1 = 26. The
    // first option's data sit at 26, and each later offset adds the lengths before it, so 6 bytes
    // of the first option put the second at 32.
    size_t offset = options.size() * 5 + 1;
    std::string data;
    for (const auto& o : options) {
        out.u8(o.token);
        out.u8(static_cast<uint8_t>((offset + data.size()) >> 8));
        out.u8(static_cast<uint8_t>((offset + data.size()) & 0xff));
        out.u8(static_cast<uint8_t>(o.data.size() >> 8));
        out.u8(static_cast<uint8_t>(o.data.size() & 0xff));
        data += o.data;
    }
    out.u8(0xff);
    out.bytes(data);
    channel_.write(out.data());
    channel_.endReply();
}

// The header gives the client's version and packet size at bytes 4 and 8. Each text field is
// located by a u16 offset and a u16 character count at a fixed place in the payload; its bytes (2
// per character) are converted from UCS-2.
bool TdsSession::answerLogin(const std::string& payload) {
    TdsReader header(payload);
    header.skip(4);
    uint32_t version = header.u32();
    uint32_t packetSize = header.u32();
    auto field = [&payload](size_t at, bool password) {
        TdsReader r(payload, at);
        uint16_t offset = r.u16();
        uint16_t chars = r.u16();
        TdsReader text(payload, offset);
        std::string raw = text.bytes(static_cast<size_t>(chars) * 2);
        // The password bytes are XORed with 0xa5 and their nibbles swapped. For example, 0xb3
        // becomes 0x16 after the XOR, then 0x61 after the swap.
        if (password) {
            for (char& c : raw) {
                unsigned char b = static_cast<unsigned char>(c) ^ 0xa5;
                c = static_cast<char>(((b & 0x0f) << 4) | (b >> 4));
            }
        }
        return ucs2ToUtf8(raw);
    };
    std::string user = field(40, false);
    std::string password = field(44, true);

    uint32_t answerVersion = TDS74;
    // Picks the answer by the client's version range: 0x72090002 falls in [0x72000000, 0x73000000)
    // and gets TDS72. Only clients below 0x72000000 clear tds72_, which changes several field
    // widths in later tokens.
    if (version < 0x72000000) {
        answerVersion = TDS71;
        tds72_ = false;
    } else if (version < 0x73000000) {
        answerVersion = TDS72;
    } else if (version < 0x74000000) {
        answerVersion = TDS73;
    }
    // A packet size outside 512–32767 is ignored, and the channel keeps its own size; the size
    // actually used is reported in sendLoginAck.
    if (packetSize >= 512 && packetSize <= 32767) channel_.setPacketSize(packetSize);

    // A connection beyond the limit is still read up to its login, so that the client gets error
    // 17809 as a login reply instead of a dropped socket.
    if (admission_ == Admission::RefuseFull) {
        ServerLog::write(who() + " refused: already " + std::to_string(options_.maxConnections) + " connections");
        return refuseLogin(17809, "Could not connect because the maximum number of " +
                                      std::to_string(options_.maxConnections) +
                                      " user connections has already been reached.");
    }
    if (!checkLogin(user, password)) return false;
    user_ = user;
    // One line per session, so that operators (and tests) can count logins.
    ServerLog::write(who() + " login accepted for user " + ServerLog::quote(user));
    sendLoginAck(answerVersion);
    return true;
}

// Severity 14 with a DONE error ends the login reply; returning false makes handshake, and so run,
// end the session.
bool TdsSession::refuseLogin(int number, const std::string& text) {
    sendMessage(true, number, 14, text);
    sendDone(DONE_ERROR, CMD_NONE, 0);
    flushTokens();
    channel_.endReply();
    return false;
}

bool TdsSession::checkLogin(const std::string& user, const std::string& password) {
    // loginsSeen counts every login attempt on the server, across all sessions, so only the first
    // refuseLogins attempts are refused by the fault option, whoever sends them.
    long seen = state_.loginsSeen.fetch_add(1);
    if (seen < options_.refuseLogins) {
        // An injected fault, not a guess: answered at once.
        ServerLog::write(who() + " login refused for user " + ServerLog::quote(user) + " (--refuse-logins)");
        return refuseLogin(18456, "Login failed for user '" + user + "'.");
    }
    auto known = options_.credentials.find(user);
    // An unknown user and a wrong password get the same message and the same throttled delay. The
    // delay comes from this peer's failure history and is slept on this client's thread before
    // answering.
    if (known == options_.credentials.end() || known->second.password != password) {
        std::chrono::milliseconds delay = state_.throttle.failed(peer_);
        ServerLog::write(who() + " login refused for user " + ServerLog::quote(user) + "; answered after " +
                         std::to_string(delay.count()) + " ms");
        std::this_thread::sleep_for(delay);
        return refuseLogin(18456, "Login failed for user '" + user + "'.");
    }
    state_.throttle.succeeded(peer_);
    try {
        // The connection is opened with the user's role, and the policy for that role is installed
        // on it. The progress handler calls checkStatementClock every 10000 SQLite virtual machine
        // instructions, and a non-zero return interrupts the statement, which sendSqliteError
        // reports as 3980.
        db_ = openSessionDatabase(options_.repoPath, known->second.role);
        policy_.reset(new AccessPolicy(known->second.role));
        policy_->install(db_.get());
        sqlite3_progress_handler(db_.get(), 10000, &TdsSession::checkStatementClock, this);
    } catch (const RepoError& e) {
        // Drops a half-set-up connection before refusing, so no session database stays open for a
        // refused login.
        db_ = Database();
        ServerLog::write(who() + ": " + e.what());
        return refuseLogin(4060, std::string("Cannot open the repository: ") + e.what());
    }
    return true;
}

// The login reply sends these tokens in this order: the database, collation and language changes,
// the LOGINACK with the chosen version as four big-endian bytes, the packet size change, then one
// final DONE, all in a single reply.
void TdsSession::sendLoginAck(uint32_t version) {
    sendEnvChange(ENV_DATABASE, "master", "master");
    sendEnvChangeBytes(ENV_COLLATION, std::string(reinterpret_cast<const char*>(SERVER_COLLATION), 5), "");
    sendEnvChange(ENV_LANGUAGE, "us_english", "");
    TdsWriter ack;
    ack.u8(1);  // T-SQL
    ack.u8(static_cast<uint8_t>(version >> 24));
    ack.u8(static_cast<uint8_t>(version >> 16));
    ack.u8(static_cast<uint8_t>(version >> 8));
    ack.u8(static_cast<uint8_t>(version));
    ack.bVarchar(SERVER_NAME);
    ack.u8(1);
    ack.u8(0);
    ack.u8(0);
    ack.u8(0);
    tokens_.u8(TOKEN_LOGINACK);
    tokens_.u16(static_cast<uint16_t>(ack.size()));
    tokens_.bytes(ack.data());
    // Reports the packet size the channel now uses, which is the client's request only if
    // answerLogin accepted it.
    std::string size = std::to_string(channel_.packetSize());
    sendEnvChange(ENV_PACKET_SIZE, size, size);
    sendDone(DONE_FINAL, CMD_NONE, 0);
    flushTokens();
    channel_.endReply();
}

// Deadline checked by checkStatementClock; a statementTimeoutSec of 0 or less means no limit.
void TdsSession::startStatementClock() {
    statementDeadline_ = options_.statementTimeoutSec > 0
                             ? TdsChannel::Clock::now() + std::chrono::seconds(options_.statementTimeoutSec)
                             : TdsChannel::Clock::time_point::max();
}

// Static so that SQLite can call it with the session as its context pointer.
int TdsSession::checkStatementClock(void* session) noexcept {
    return TdsChannel::Clock::now() > static_cast<TdsSession*>(session)->statementDeadline_ ? 1 : 0;
}

// Only clients of 7.2 and later send the ALL_HEADERS block. Its first u32 is the block's total
// length including itself, so a value of 22 puts the request's own data at byte 22. Lengths below
// 4 or past the payload are refused.
size_t TdsSession::skipAllHeaders(const std::string& payload) {
    if (!tds72_) return 0;
    TdsReader r(payload);
    uint32_t total = r.u32();
    if (total < 4 || total > payload.size()) throw ProtocolError("bad ALL_HEADERS length");
    return total;
}

void TdsSession::waitDelay() {
    if (options_.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.delayMs));
}

// The steps run in this order: the optional delay, then an attention that came during it, then the
// injected failure pattern, then writetext, and only then the ordinary statements.
void TdsSession::handleBatch(const std::string& payload) {
    size_t offset = skipAllHeaders(payload);
    std::string sql = ucs2ToUtf8(payload.substr(offset));
    waitDelay();
    if (channel_.attentionPending()) {
        answerAttention();
        return;
    }
    if (options_.failPattern && options_.failPattern->foundIn(sql)) {
        refuseRequest(options_.failNumber, options_.failSeverity, "The statement was refused by this server.");
        return;
    }
    if (writeText(sql)) return;
    runStatements(sql);
}

// Each statement's DONE is held in `pending` until it is known whether another statement follows.
// "select 1; select 2" gives a first DONE with MORE and a last one without it, and an empty batch
// gets a single final DONE. A step returns null once it has ended the reply, which stops the loop.
void TdsSession::runStatements(const std::string& sql) {
    const char* p = sql.c_str();
    const char* end = p + sql.size();
    PendingDone pending;
    while (p) {
        p = skipSpaceAndComments(p, end);
        if (p >= end) {
            if (pending.pending) {
                sendPending(pending, false);
            } else {
                sendDone(DONE_FINAL, CMD_NONE, 0);
            }
            flushTokens();
            channel_.endReply();
            return;
        }
        MessageStatement message;
        if (*p == ';') {
            ++p;
        } else if (MessageStatement::scan(p, end, message)) {
            p = runMessageStatement(message, pending);
        } else if (startsWithWord(p, end, "set") || startsWithWord(p, end, "use")) {
            p = skipSessionSetting(p, end, pending);
        } else {
            p = runSqliteStatement(p, end, pending);
        }
    }
}

void TdsSession::sendPending(PendingDone& pending, bool more) {
    if (pending.pending)
        sendDone(static_cast<uint16_t>(pending.status | (more ? DONE_MORE : 0)), pending.command, pending.count);
    pending.pending = false;
}

// A PRINT or RAISERROR-style statement sends an info token, or an error token when severity > 10,
// and the batch goes on; its DONE carries the error bit only for errors.
const char* TdsSession::runMessageStatement(const MessageStatement& statement, PendingDone& pending) {
    sendPending(pending, true);
    TdsWriter message;
    writeMessage(message, statement.severity > 10, statement.isPrint ? 0 : 50000, statement.severity,
                 statement.state, statement.text);
    tokens_.bytes(message.data());
    pending = PendingDone{true, static_cast<uint16_t>(statement.severity > 10 ? DONE_ERROR : DONE_FINAL), CMD_NONE, 0};
    return statement.end;
}

// T-SQL's session settings (SET ..., USE ...) have no SQLite counterpart and change nothing here.
const char* TdsSession::skipSessionSetting(const char* p, const char* end, PendingDone& pending) {
    while (p < end && *p != ';' && *p != '\n') ++p;
    // A skipped setting still gets its own DONE, like any other statement.
    sendPending(pending, true);
    pending = PendingDone{true, DONE_FINAL, CMD_NONE, 0};
    return p;
}

// Clears any earlier policy refusal so that sendSqliteError reports only one made while preparing
// or running this statement.
const char* TdsSession::runSqliteStatement(const char* p, const char* end, PendingDone& pending) {
    policy_->clearRefusal();
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) {
        // T-SQL needs no ';' between statements: where SQLite stumbles at the start of a
        // new statement, run what comes before it on its own.
        const char* split = statementBoundary(p, end, sqlite3_error_offset(db_.get()));
        if (split) rc = sqlite3_prepare_v2(db_.get(), p, static_cast<int>(split - p), &raw, &tail);
    }
    // Statement owns the prepared statement from here on, including when preparation failed.
    Statement stmt(raw);
    // A statement that cannot be prepared ends the whole reply: the rest of the batch is not run.
    if (rc != SQLITE_OK) {
        sendPending(pending, true);
        sendSqliteError();
        sendDone(DONE_ERROR, CMD_NONE, 0);
        flushTokens();
        channel_.endReply();
        return nullptr;
    }
    // Text with only whitespace or comments prepares to no statement and produces no DONE.
    if (!stmt) return tail;
    sendPending(pending, true);
    uint16_t command = commandOf(p, end);
    bool counted = false;
    uint64_t count = 0;
    StatementOutcome outcome = runStatement(stmt.get(), counted, count, command);
    if (outcome == StatementOutcome::Attention) {
        answerAttention();
        return nullptr;
    }
    if (outcome == StatementOutcome::Failed) {
        // The count is still reported if rows were already sent before the failure.
        sendDone(static_cast<uint16_t>(DONE_ERROR | (counted ? DONE_COUNT : 0)), command, count);
        flushTokens();
        channel_.endReply();
        return nullptr;
    }
    pending = PendingDone{true, static_cast<uint16_t>(counted ? DONE_COUNT : DONE_FINAL), command, count};
    return tail;
}

// The last SQLite failure as a server error; a refusal of the access policy says why.
void TdsSession::sendSqliteError() {
    // Checked in this order: a refusal by the access policy first, then an interrupt by the
    // statement clock, since either also makes the SQLite call fail. `& 0xff` reduces an extended
    // error code to its primary code.
    sqlite3* db = db_.get();
    if (!policy_->lastRefusal().empty()) {
        sendMessage(true, 229, 14, "Permission denied: " + policy_->lastRefusal() + ".");
        return;
    }
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_INTERRUPT) {
        sendMessage(true, 3980, 16,
                    "The statement ran longer than " + std::to_string(options_.statementTimeoutSec) +
                        " s and was stopped.");
        return;
    }
    int number = 0, severity = 0;
    classifySqliteError(db, number, severity);
    sendMessage(true, number, severity, sqlite3_errmsg(db));
}

TdsSession::StatementOutcome TdsSession::runStatement(sqlite3_stmt* stmt, bool& counted, uint64_t& count,
                                                      uint16_t command) {
    sqlite3* db = db_.get();
    auto sqliteFailure = [this]() {
        sendSqliteError();
        return StatementOutcome::Failed;
    };
    startStatementClock();
    // Row counts for INSERT, UPDATE and DELETE come from the growth of the connection's total
    // change count around this statement.
    sqlite3_int64 changesBefore = sqlite3_total_changes64(db);
    int rc = sqlite3_step(stmt);
    int columns = sqlite3_column_count(stmt);
    // Statements with no result columns are stepped to their end; any extra rows are discarded.
    if (columns == 0) {
        while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) return sqliteFailure();
        if (command == CMD_INSERT || command == CMD_DELETE || command == CMD_UPDATE) {
            counted = true;
            count = static_cast<uint64_t>(sqlite3_total_changes64(db) - changesBefore);
        }
        return StatementOutcome::Done;
    }
    // Statements with result columns always report a count, the number of rows sent, even when no
    // row came.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqliteFailure();
    counted = true;
    count = 0;
    return sendRows(stmt, rc, count);
}

// Sends the column metadata, then each row as its own flushed token. Rows already flushed stay
// sent if a later row fails, so on failure the error follows the rows that came before it.
TdsSession::StatementOutcome TdsSession::sendRows(sqlite3_stmt* stmt, int rc, uint64_t& count) {
    sqlite3* db = db_.get();
    int columns = sqlite3_column_count(stmt);
    // Column types come from the declared types; expression columns take the first value's type.
    bool nullsPossible = mayAddNulls(sqlite3_sql(stmt));
    std::vector<ColumnType> types(static_cast<size_t>(columns));
    std::vector<std::unique_ptr<RowLocator>> locators(static_cast<size_t>(columns));
    tokens_.u8(TOKEN_COLMETADATA);
    tokens_.u16(static_cast<uint16_t>(columns));
    for (int c = 0; c < columns; ++c) {
        ColumnType& type = types[static_cast<size_t>(c)];
        const char* decl = sqlite3_column_decltype(stmt, c);
        const char* dbName = sqlite3_column_database_name(stmt, c);
        const char* table = sqlite3_column_table_name(stmt, c);
        const char* origin = sqlite3_column_origin_name(stmt, c);
        int notNull = 0;
        // A column is declared not nullable only when it comes straight from a table column marked
        // NOT NULL and mayAddNulls finds nothing in the SQL that could add nulls; otherwise
        // notNull stays 0.
        if (dbName && table && origin && !nullsPossible)
            sqlite3_table_column_metadata(db, dbName, table, origin, nullptr, nullptr, &notNull, nullptr, nullptr);
        if (!decl || !declaredType(decl, notNull == 0, type))
            type = valueType(rc == SQLITE_ROW ? sqlite3_column_value(stmt, c) : nullptr);
        // Text and image columns get a RowLocator, which yields a text pointer for each row and
        // the table name used in the column's type info.
        if (type.kind == ColumnKind::Text || type.kind == ColumnKind::Image)
            locators[static_cast<size_t>(c)].reset(new RowLocator(db, stmt, c));
        // A zeroed field before the flags: 4 bytes for 7.2 and later clients, 2 bytes before.
        if (tds72_) {
            tokens_.u32(0);
        } else {
            tokens_.u16(0);
        }
        uint16_t flags = type.nullable ? 0x01 : 0x00;
        if (type.kind == ColumnKind::Text || type.kind == ColumnKind::Image) flags |= 0x08;  // updatable
        tokens_.u16(flags);
        std::string tableName = locators[static_cast<size_t>(c)] ? locators[static_cast<size_t>(c)]->table() : "";
        writeTypeInfo(tokens_, type, tableName, tds72_);
        const char* name = sqlite3_column_name(stmt, c);
        tokens_.bVarchar(name ? name : "");
    }
    // The metadata are sent before any row, so a close with closeAfterRows of 0 happens right
    // after them.
    flushTokens();
    // Sends what the channel holds as a partial packet, closes the socket, and ends the session
    // through run. It is used only by the closeAfterRows fault option.
    auto closeOnPurpose = [this]() {
        channel_.flushPartial();
        channel_.close();
        throw ConnectionClosed();
    };
    // closeAfterRows of 0 closes before any row, a positive n closes after the nth row, and a
    // negative value never closes.
    if (options_.closeAfterRows == 0) closeOnPurpose();
    while (rc == SQLITE_ROW) {
        // Attention is checked before each row; the caller answers it, ending the reply after the
        // rows already sent.
        if (channel_.attentionPending()) return StatementOutcome::Attention;
        size_t mark = tokens_.size();
        try {
            tokens_.u8(TOKEN_ROW);
            for (int c = 0; c < columns; ++c) {
                auto& locator = locators[static_cast<size_t>(c)];
                TextPointer pointer;
                if (locator) pointer = locator->locate(stmt);
                writeValue(tokens_, types[static_cast<size_t>(c)], stmt, c, pointer);
            }
        } catch (const ValueError& e) {
            // Cuts the half-written row back to the mark, so the client never sees a partial ROW
            // token.
            tokens_.data().resize(mark);
            sendMessage(true, e.number(), 16, e.what());
            return StatementOutcome::Failed;
        }
        flushTokens();
        ++count;
        if (options_.closeAfterRows > 0 && count == static_cast<uint64_t>(options_.closeAfterRows)) closeOnPurpose();
        if (!channel_.isOpen()) throw ConnectionClosed();
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) {
        sendSqliteError();
        return StatementOutcome::Failed;
    }
    return StatementOutcome::Done;
}

// Handles requests 5 (begin), 7 (commit) and 8 (rollback). The transaction descriptor is
// transactionId_ written as 8 bytes, and each begin moves it to a new value.
void TdsSession::handleTransaction(const std::string& payload) {
    size_t offset = skipAllHeaders(payload);
    TdsReader r(payload, offset);
    uint16_t request = r.u16();
    std::string descriptor;
    auto descriptorBytes = [this]() {
        TdsWriter d;
        d.u64(transactionId_);
        return d.data();
    };
    // The id grows only after BEGIN succeeds, so a failed BEGIN reports no new descriptor.
    auto begin = [&]() {
        db_.exec("BEGIN");
        ++transactionId_;
        sendEnvChangeBytes(ENV_BEGIN_TRANSACTION, descriptorBytes(), "");
    };
    try {
        waitDelay();
        switch (request) {
        case 5:  // begin
            begin();
            break;
        case 7:    // commit
        case 8: {  // rollback
            // The descriptor being ended is taken before any new begin changes transactionId_.
            std::string old = descriptorBytes();
            // Without an open transaction, no COMMIT or ROLLBACK is run, and the client still gets
            // the change token.
            if (sqlite3_get_autocommit(db_.get()) == 0) db_.exec(request == 7 ? "COMMIT" : "ROLLBACK");
            sendEnvChangeBytes(request == 7 ? ENV_COMMIT_TRANSACTION : ENV_ROLLBACK_TRANSACTION, "", old);
            // The flags byte follows the transaction name; bit 0 asks for a new transaction.
            uint8_t nameLength = r.remaining() > 0 ? r.u8() : 0;
            // The name length is in characters of 2 bytes. The skip is capped at what remains, so
            // a short payload leaves the flags unread and no new transaction is begun. For
            // example, a commit with a zero name length and flags 0x01 commits, then begins, and
            // transactionId_ grows by one.
            r.skip(std::min<size_t>(r.remaining(), nameLength * 2u));
            if (r.remaining() > 0 && (r.u8() & 0x01)) begin();
            break;
        }
        default:
            sendMessage(true, 50000, 16,
                        "Transaction request " + std::to_string(request) + " is not supported by this server.");
            sendDone(DONE_ERROR, CMD_NONE, 0);
            flushTokens();
            channel_.endReply();
            return;
        }
        sendDone(DONE_FINAL, CMD_NONE, 0);
    } catch (const RepoError& e) {
        // The error number is 30000 plus the primary SQLite code of the failure.
        sendMessage(true, 30000 + (sqlite3_extended_errcode(db_.get()) & 0xff), 16, e.what());
        sendDone(DONE_ERROR, CMD_NONE, 0);
    }
    flushTokens();
    channel_.endReply();
}

// Returns false only when the batch is not a writetext command. Otherwise the batch is answered
// here, and the reply is ended by this method either way.
bool TdsSession::writeText(const std::string& sql) {
    WriteTextCommand command;
    if (!WriteTextCommand::parse(sql, command)) return false;
    auto refuse = [this](const std::string& text) {
        sendMessage(true, 7133, 16, text);
        sendDone(DONE_ERROR, CMD_NONE, 0);
        flushTokens();
        channel_.endReply();
        return true;
    };
    // The object is [database.][owner.]table.column.
    std::vector<std::string> parts;
    const std::string& object = command.object;
    // Splits the object at every dot, keeping empty parts, so "a..b" gives three parts.
    for (size_t start = 0;;) {
        size_t dot = object.find('.', start);
        parts.push_back(object.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 2 || parts.size() > 4)
        return refuse("writetext needs table.column, got '" + object + "'.");
    // "db.dbo.docs.body" gives database "db", table "docs" and column "body"; the part between
    // database and table is not used, and "docs.body" leaves the database empty.
    std::string column = parts.back();
    std::string table = parts[parts.size() - 2];
    std::string database = parts.size() >= 3 ? parts[0] : "";
    const std::string& hex = command.pointerHex;
    // 32 hex digits make the 16 pointer bytes: a rowid in the first 8 and a column tag in the last
    // 8.
    if (hex.size() != 32) return refuse("Invalid text pointer value 0x" + hex + ".");
    std::string pointerBytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        pointerBytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    TdsReader pointerReader(pointerBytes);
    int64_t rowid = static_cast<int64_t>(pointerReader.u64());
    uint64_t tag = pointerReader.u64();
    // The tag must equal textColumnTag for the named table and column, so a pointer taken from one
    // column cannot write into another.
    if (tag != textColumnTag(table, column))
        return refuse("The text pointer does not belong to column " + table + "." + column + ".");
    const char* declared = nullptr;
    if (sqlite3_table_column_metadata(db_.get(), database.empty() ? nullptr : database.c_str(), table.c_str(),
                                      column.c_str(), &declared, nullptr, nullptr, nullptr, nullptr) != SQLITE_OK)
        return refuse(std::string("Cannot write text into ") + object + ": " + sqlite3_errmsg(db_.get()));
    ColumnType type;
    // Only a column declared with an image type takes the data as a blob; any other column takes
    // them as Latin-1 text converted to UTF-8.
    bool binary = declared && declaredType(declared, true, type) && type.kind == ColumnKind::Image;

    // Ready for the data, which follows as a bulk message.
    sendDone(DONE_FINAL, CMD_NONE, 0);
    flushTokens();
    channel_.endReply();
    uint8_t packetType = 0;
    std::string data;
    // The client sends the data only after this DONE ends the reply, so the bulk message is read
    // here, inside the same request.
    if (!channel_.readMessage(packetType, data)) throw ConnectionClosed();
    if (packetType != PACKET_BULK) throw ProtocolError("writetext: expected the text data");
    // The data come after their length, a 4-byte integer.
    TdsReader bulk(data);
    uint32_t length = bulk.u32();
    // The first 4 bytes give the data length, which must equal the bytes that follow; they are
    // then removed, leaving the bare data.
    if (length != bulk.remaining()) throw ProtocolError("writetext: data length does not match");
    data.erase(0, 4);

    policy_->clearRefusal();
    // Names are put in double quotes for the UPDATE; the value and rowid are bound as parameters.
    std::string qualified = (database.empty() ? "" : "\"" + database + "\".") + "\"" + table + "\"";
    try {
        Statement update(db_.get(), "UPDATE " + qualified + " SET \"" + column + "\" = ?1 WHERE rowid = ?2");
        if (binary) {
            sqlite3_bind_blob(update.get(), 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
        } else {
            std::string text = latin1ToUtf8(data);
            sqlite3_bind_text(update.get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(update.get(), 2, rowid);
        if (sqlite3_step(update.get()) != SQLITE_DONE) throw RepoError(sqlite3_errmsg(db_.get()));
        // A rowid matching no row changes nothing, and that is reported as a failure, not as a
        // count of 0.
        if (sqlite3_changes(db_.get()) != 1) throw RepoError("the text pointer names no row of " + object);
    } catch (const RepoError& e) {
        // A refusal by the access policy wins over the SQLite message, as in sendSqliteError.
        if (!policy_->lastRefusal().empty()) {
            refuseRequest(229, 14, "Permission denied: " + policy_->lastRefusal() + ".");
            return true;
        }
        return refuse(std::string("writetext failed: ") + e.what());
    }
    sendDone(DONE_COUNT, CMD_UPDATE, 1);
    flushTokens();
    channel_.endReply();
    return true;
}

// Messages sent this way always carry state 1.
void TdsSession::sendMessage(bool error, int number, int severity, const std::string& text) {
    writeMessage(tokens_, error, number, severity, 1, text);
}

// The message body holds the number, state, severity, text, server name, an empty procedure name
// and a line number of 1; the line number takes 4 bytes for 7.2 and later clients, 2 bytes before.
// The token's length is a u16 of the body's size.
void TdsSession::writeMessage(TdsWriter& out, bool error, int number, int severity, int state,
                              const std::string& text) {
    TdsWriter body;
    body.u32(static_cast<uint32_t>(number));
    body.u8(static_cast<uint8_t>(state));
    body.u8(static_cast<uint8_t>(severity));
    body.usVarchar(shortenedMessage(text));
    body.bVarchar(SERVER_NAME);
    body.bVarchar("");
    if (tds72_) {
        body.u32(1);
    } else {
        body.u16(1);
    }
    out.u8(error ? TOKEN_ERROR : TOKEN_INFO);
    out.u16(static_cast<uint16_t>(body.size()));
    out.bytes(body.data());
}

// The count takes 8 bytes for 7.2 and later clients, and is cut to 4 bytes before.
void TdsSession::sendDone(uint16_t status, uint16_t command, uint64_t count) {
    tokens_.u8(TOKEN_DONE);
    tokens_.u16(status);
    tokens_.u16(command);
    if (tds72_) {
        tokens_.u64(count);
    } else {
        tokens_.u32(static_cast<uint32_t>(count));
    }
}

void TdsSession::sendEnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue) {
    TdsWriter body;
    body.u8(type);
    body.bVarchar(newValue);
    body.bVarchar(oldValue);
    tokens_.u8(TOKEN_ENVCHANGE);
    tokens_.u16(static_cast<uint16_t>(body.size()));
    tokens_.bytes(body.data());
}

// Like sendEnvChange, but each value is written as raw bytes after a one-byte byte count; it is
// used for the collation and the transaction descriptors.
void TdsSession::sendEnvChangeBytes(uint8_t type, const std::string& newValue, const std::string& oldValue) {
    TdsWriter body;
    body.u8(type);
    body.u8(static_cast<uint8_t>(newValue.size()));
    body.bytes(newValue);
    body.u8(static_cast<uint8_t>(oldValue.size()));
    body.bytes(oldValue);
    tokens_.u8(TOKEN_ENVCHANGE);
    tokens_.u16(static_cast<uint16_t>(body.size()));
    tokens_.bytes(body.data());
}

// Tokens already buffered for the batch, such as earlier DONEs, are sent first; the DONE with the
// attention bit then ends the reply.
void TdsSession::answerAttention() {
    channel_.clearAttention();
    flushTokens();
    sendDone(DONE_ATTN, CMD_NONE, 0);
    flushTokens();
    channel_.endReply();
}

// Hands the buffered tokens to the channel and empties the buffer; an empty buffer writes nothing.
// The reply ends only at channel_.endReply.
void TdsSession::flushTokens() {
    if (tokens_.size() == 0) return;
    channel_.write(tokens_.data());
    tokens_.clear();
}

}  // namespace repo
