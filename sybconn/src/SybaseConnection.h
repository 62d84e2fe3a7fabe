#ifndef SYBCONN_SYBASECONNECTION_H
#define SYBCONN_SYBASECONNECTION_H

#include <sybfront.h>
#include <sybdb.h>

#include <cstddef>
#include <string>

#include "DefaultMessageListener.h"
#include "SybaseResultSet.h"
#include "SybaseStatus.h"

class SybaseMessageListener;

// One DB-Library connection and the counter of the batches sent on it.
//
// commandIndex is NotInitialized until DB-Library was initialised through this
// object, Initialized while not connected, Connected right after the login and
// n > 0 after n batches. Every change of it invalidates the result sets that
// carry the old value.
//
// The DB-Library callbacks, the time-out, the listener and the error handler
// are process-wide. Nothing here throws.
class SybaseConnection {
public:
    static constexpr int NotInitialized = -2;
    static constexpr int Initialized = -1;
    static constexpr int Connected = 0;

    SybaseConnection();
    // Does not close an open connection: call disconnect() first.
    virtual ~SybaseConnection();

    // Longest user name or password a DB-Library login carries, in bytes.
    static constexpr std::size_t MaxLoginFieldLength = 128;
    // Longest server name that can name a server: a host name (at most 253
    // characters) with ":" and a port, or a shorter freetds.conf entry.
    static constexpr std::size_t MaxServerNameLength = 259;

    // Logs in to the server (a name DB-Library resolves, or "host:port") after
    // closing any connection this object holds. 1 when connected, else 0; a null
    // argument changes nothing, a user or password longer than
    // MaxLoginFieldLength fails before any login (DB-Library reports it).
    // The login speaks TDS 7.4 unless the environment variable TDSVER names a
    // version; FreeTDS honours the login time-out only for a fixed version.
    // The password is never written anywhere.
    int connect(const char* server, const char* user, const char* pw);
    int connect(std::string server, std::string user, std::string pw);
    void disconnect();

    // Sends one batch. The result set is failed when not connected (then nothing
    // is sent) or when DB-Library fails to send it or the server rejects it.
    SybaseResultSet execute(const char* cmd);
    SybaseResultSet execute(const std::string& cmd);

    // DB-Library's time-out, in seconds, for every connection of the process
    // (0: none). Initialises DB-Library first when this object has not yet.
    // 0 on success, -1 when DB-Library refuses the value or cannot be initialised.
    int settimeout(int seconds);
    // DB-Library's login time-out, in seconds, for every later login of the
    // process (0: none, and a server that accepts the connection and never
    // answers keeps connect() waiting for ever). Same results as settimeout().
    int setlogintime(int seconds);

    // Why server, user and password cannot make a login (a sentence naming the
    // field and its limit, never its value), or an empty string when they can.
    static std::string loginFieldProblem(const std::string& server, const std::string& user,
                                         const std::string& pw);

    int isConnected();
    int getCommandIndex();
    DBPROCESS* getDbProcess();
    std::string getUsername();
    std::string getPassword();
    // The server name.
    std::string getDb();

    // Null removes the handler. Used only when no listener is set; it never sees
    // DB-Library error 20018, which accompanies a server message it gets anyway.
    static void setErrorHandler(void (*handler)(const SybaseStatus&));
    // Not owned; null removes it. A listener takes precedence over the error
    // handler; without both, the default listener reports. When the listener or
    // the handler throws, the default listener reports the same event instead:
    // nothing thrown ever reaches DB-Library.
    static void setMessageListener(SybaseMessageListener* l);
    static SybaseMessageListener* getMessageListener();

private:
    // Initialises DB-Library through this object once and installs the callbacks;
    // false while DB-Library could not be initialised.
    bool initialize();
    void clearLastResults();
    static int errHandler(DBPROCESS* dbproc, int severity, int dberr, int oserr,
                          char* dberrstr, char* oserrstr) noexcept;
    static int msgHandler(DBPROCESS* dbproc, long msgno, int msgstate, int severity,
                          char* msgtext, char* srvname, char* procname, int line) noexcept;
    // DB-Library passes the message number as a DBINT, which is narrower than long.
    static int msgHandlerEntry(DBPROCESS* dbproc, DBINT msgno, int msgstate, int severity,
                               char* msgtext, char* srvname, char* procname,
                               int line) noexcept;

    static SybaseMessageListener* listener;
    static DefaultMessageListener defaultListener;
    static SybaseStatus::ErrorHandler errorHandler;

    DBPROCESS* dbproc;
    int commandIndex;
    std::string username;
    std::string password;
    std::string db;
};

#endif
