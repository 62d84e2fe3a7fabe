/*
 * Wraps one DB-Library connection, and commandIndex carries its state: NotInitialized until
 * dbinit() succeeds, Initialized when ready but not connected, and Connected after dbopen(). Each
 * execute() then raises it by one, which tells clearLastResults() that results may be pending.
 * DB-Library's error and message callbacks are process-wide, so the listener and error handler
 * they route to are static and shared by every connection. Time-outs are library-wide too and
 * require initialize() first.
 */
#include "SybaseConnection.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "SybUtils.h"
#include "SybaseMessageListener.h"

// Null means no listener is set; the callbacks then fall back to errorHandler or defaultListener.
SybaseMessageListener* SybaseConnection::listener = nullptr;
DefaultMessageListener SybaseConnection::defaultListener;
SybaseStatus::ErrorHandler SybaseConnection::errorHandler = nullptr;

namespace {

// Every connection announces itself to the server under this name.
const char* const APPLICATION_NAME = "SybaseConnection";

// With its default version ("auto") FreeTDS tries one protocol after another
// and ignores the login time-out, so a silent server holds a login for ever.
const BYTE PINNED_TDS_VERSION = DBVERSION_74;
// The environment variable through which the user chooses a version instead.
const char* const TDS_VERSION_ENV_VAR = "TDSVER";

}  // namespace

SybaseConnection::SybaseConnection() : dbproc(nullptr), commandIndex(NotInitialized) {}

SybaseConnection::~SybaseConnection() = default;

int SybaseConnection::connect(const char* server, const char* user, const char* pw) {
    // A null argument fails before DB-Library is touched, and nothing is stored.
    if (user == nullptr || pw == nullptr || server == nullptr) {
        if (SybUtils::isVerbose()) {
            std::cout << "SybaseConnection missing one of user, password or server name."
                      << std::endl;
        }
        return 0;
    }
    if (SybUtils::isVerbose()) {
        std::cout << "SybaseConnection Connecting to " << server << " as user: " << user
                  << std::endl;
    }
    initialize();
    // Initializing first lets disconnect() close an earlier connection, which also clears its
    // stored credentials before the new ones are kept.
    disconnect();
    username = user;
    password = pw;
    db = server;
    // If dbinit() failed, the new credentials stay stored but no login is tried.
    if (commandIndex == NotInitialized) {
        return 0;
    }

    // dbloginfree releases the login record on every return path, whether or not dbopen()
    // succeeds.
    std::unique_ptr<LOGINREC, decltype(&dbloginfree)> login(dblogin(), &dbloginfree);
    if (!login) {
        return 0;
    }
    // DB-Library refuses a field longer than its login record holds and reports
    // it; a login without that field could only fail.
    if (dbsetlname(login.get(), user, DBSETUSER) != SUCCEED ||
        dbsetlname(login.get(), pw, DBSETPWD) != SUCCEED ||
        dbsetlname(login.get(), APPLICATION_NAME, DBSETAPP) != SUCCEED) {
        return 0;
    }
    // A TDSVER in the environment, whatever its value, leaves the choice of version to FreeTDS.
    if (std::getenv(TDS_VERSION_ENV_VAR) == nullptr) {
        dbsetlversion(login.get(), PINNED_TDS_VERSION);
    }
    clearLastResults();
    dbproc = dbopen(login.get(), server);
    if (dbproc == nullptr) {
        return 0;
    }
    // Only a successful dbopen() reaches Connected; a failure leaves the state at Initialized.
    commandIndex = Connected;
    return 1;
}

int SybaseConnection::connect(std::string server, std::string user, std::string pw) {
    return connect(server.c_str(), user.c_str(), pw.c_str());
}

void SybaseConnection::disconnect() {
    // Credentials are cleared only when a connection was open; the state falls back to Initialized
    // unless dbinit() never succeeded.
    if (isConnected()) {
        dbclose(dbproc);
        username.clear();
        password.clear();
        db.clear();
    }
    dbproc = nullptr;
    if (commandIndex != NotInitialized) {
        commandIndex = Initialized;
    }
}

SybaseResultSet SybaseConnection::execute(const char* cmd) {
    if (!isConnected() || cmd == nullptr) {
        return SybaseResultSet();
    }
    // Any value of DEBUG_SQL, even an empty one, turns on echoing of commands.
    if (SybUtils::isVerbose() || std::getenv("DEBUG_SQL") != nullptr) {
        std::cout << "DEBUG_SQL: " << cmd << std::endl;
    }
    // Pending rows of the previous command are cancelled first, since DB-Library takes no new
    // command while results are unread.
    clearLastResults();
    dbcmd(dbproc, cmd);
    const RETCODE rc = dbsqlexec(dbproc);
    // The count rises even when dbsqlexec() fails, and the result set receives the return code.
    ++commandIndex;
    return SybaseResultSet(this, rc);
}

SybaseResultSet SybaseConnection::execute(const std::string& cmd) {
    return execute(cmd.c_str());
}

int SybaseConnection::settimeout(int seconds) {
    // DB-Library keeps the time-out in its process context, which only dbinit()
    // creates: dbsettime() before it crashes.
    if (!initialize()) {
        return -1;
    }
    return dbsettime(seconds) == SUCCEED ? 0 : -1;
}

int SybaseConnection::setlogintime(int seconds) {
    if (!initialize()) {
        return -1;
    }
    return dbsetlogintime(seconds) == SUCCEED ? 0 : -1;
}

std::string SybaseConnection::loginFieldProblem(const std::string& server,
                                                const std::string& user,
                                                const std::string& pw) {
    // Checks the server, then the user, then the password, and returns only the first field over
    // its limit; the empty text means all of them fit.
    if (server.size() > MaxServerNameLength) {
        return "The database server name is longer than " +
               std::to_string(MaxServerNameLength) + " characters";
    }
    if (user.size() > MaxLoginFieldLength) {
        return "The database user name is longer than the " +
               std::to_string(MaxLoginFieldLength) + " bytes a DB-Library login holds";
    }
    if (pw.size() > MaxLoginFieldLength) {
        return "The database password is longer than the " +
               std::to_string(MaxLoginFieldLength) + " bytes a DB-Library login holds";
    }
    return std::string();
}

int SybaseConnection::isConnected() {
    return commandIndex >= Connected ? 1 : 0;
}

int SybaseConnection::getCommandIndex() {
    return commandIndex;
}

DBPROCESS* SybaseConnection::getDbProcess() {
    return dbproc;
}

std::string SybaseConnection::getUsername() {
    return username;
}

std::string SybaseConnection::getPassword() {
    return password;
}

std::string SybaseConnection::getDb() {
    return db;
}

void SybaseConnection::setErrorHandler(void (*handler)(const SybaseStatus&)) {
    errorHandler = handler;
}

void SybaseConnection::setMessageListener(SybaseMessageListener* l) {
    listener = l;
}

SybaseMessageListener* SybaseConnection::getMessageListener() {
    return listener;
}

bool SybaseConnection::initialize() {
    // dbinit() is tried on each call until it succeeds and never again after that; the handlers
    // are installed only after a successful one.
    if (commandIndex == NotInitialized && dbinit() == SUCCEED) {
        commandIndex = Initialized;
        dberrhandle(errHandler);
        dbmsghandle(msgHandlerEntry);
    }
    return commandIndex != NotInitialized;
}

void SybaseConnection::clearLastResults() {
    // Above Connected means a command has run on the open process, so dbcanquery() is called only
    // when rows may be left over.
    if (commandIndex > Connected) {
        dbcanquery(dbproc);
    }
}

int SybaseConnection::errHandler(DBPROCESS* /*dbproc*/, int severity, int dberr, int oserr,
                                 char* dberrstr, char* oserrstr) noexcept {
    try {
        // A set listener takes everything, and with neither a listener nor an error handler the
        // default listener prints. Otherwise the error handler gets every error but SYBESMSG,
        // which only says the server sent messages; those reach the handler through msgHandler.
        if (listener != nullptr) {
            listener->errorMessage(severity, dberr, oserr, dberrstr, oserrstr);
        } else if (errorHandler == nullptr) {
            defaultListener.errorMessage(severity, dberr, oserr, dberrstr, oserrstr);
        } else if (dberr != SYBESMSG) {
            errorHandler(SybaseStatus(severity, dberr, oserr, dberrstr, oserrstr));
        }
    } catch (...) {
        // The error must not be lost with the exception, nor unwind through C.
        try {
            defaultListener.errorMessage(severity, dberr, oserr, dberrstr, oserrstr);
        } catch (...) {
        }
    }
    // INT_CANCEL makes the failing DB-Library call return FAIL to its caller.
    return INT_CANCEL;
}

int SybaseConnection::msgHandler(DBPROCESS* /*dbproc*/, long msgno, int msgstate, int severity,
                                 char* msgtext, char* srvname, char* procname,
                                 int line) noexcept {
    // The listener interface takes an int number, while the error handler's status gets the
    // original long.
    const int number = static_cast<int>(msgno);
    try {
        if (listener != nullptr) {
            listener->infoMessage(number, msgstate, severity, msgtext, srvname, procname, line);
        } else if (errorHandler == nullptr) {
            defaultListener.infoMessage(number, msgstate, severity, msgtext, srvname, procname,
                                        line);
        } else {
            errorHandler(
                SybaseStatus(msgno, msgstate, severity, msgtext, srvname, procname, line));
        }
    } catch (...) {
        try {
            defaultListener.infoMessage(number, msgstate, severity, msgtext, srvname, procname,
                                        line);
        } catch (...) {
        }
    }
    // DB-Library expects 0 from a message handler.
    return 0;
}

// dbmsghandle() needs a handler whose number is a DBINT; this entry passes it on to msgHandler,
// which takes a long.
int SybaseConnection::msgHandlerEntry(DBPROCESS* dbproc, DBINT msgno, int msgstate, int severity,
                                      char* msgtext, char* srvname, char* procname,
                                      int line) noexcept {
    return msgHandler(dbproc, msgno, msgstate, severity, msgtext, srvname, procname, line);
}
