#include "SybaseConnection.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "SybUtils.h"
#include "SybaseMessageListener.h"

SybaseMessageListener* SybaseConnection::listener = nullptr;
DefaultMessageListener SybaseConnection::defaultListener;
SybaseStatus::ErrorHandler SybaseConnection::errorHandler = nullptr;

namespace {

// Every connection announces itself to the server under this name.
const char* const APPLICATION_NAME = "SybaseConnection";

}  // namespace

SybaseConnection::SybaseConnection() : dbproc(nullptr), commandIndex(NotInitialized) {}

SybaseConnection::~SybaseConnection() = default;

int SybaseConnection::connect(const char* server, const char* user, const char* pw) {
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
    disconnect();
    username = user;
    password = pw;
    db = server;
    if (commandIndex == NotInitialized) {
        return 0;
    }

    std::unique_ptr<LOGINREC, decltype(&dbloginfree)> login(dblogin(), &dbloginfree);
    if (!login) {
        return 0;
    }
    dbsetlname(login.get(), user, DBSETUSER);
    dbsetlname(login.get(), pw, DBSETPWD);
    dbsetlname(login.get(), APPLICATION_NAME, DBSETAPP);
    clearLastResults();
    dbproc = dbopen(login.get(), server);
    if (dbproc == nullptr) {
        return 0;
    }
    commandIndex = Connected;
    return 1;
}

int SybaseConnection::connect(std::string server, std::string user, std::string pw) {
    return connect(server.c_str(), user.c_str(), pw.c_str());
}

void SybaseConnection::disconnect() {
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
    if (SybUtils::isVerbose() || std::getenv("DEBUG_SQL") != nullptr) {
        std::cout << "DEBUG_SQL: " << cmd << std::endl;
    }
    clearLastResults();
    dbcmd(dbproc, cmd);
    const RETCODE rc = dbsqlexec(dbproc);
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
    if (commandIndex == NotInitialized && dbinit() == SUCCEED) {
        commandIndex = Initialized;
        dberrhandle(errHandler);
        dbmsghandle(msgHandlerEntry);
    }
    return commandIndex != NotInitialized;
}

void SybaseConnection::clearLastResults() {
    if (commandIndex > Connected) {
        dbcanquery(dbproc);
    }
}

int SybaseConnection::errHandler(DBPROCESS* /*dbproc*/, int severity, int dberr, int oserr,
                                 char* dberrstr, char* oserrstr) {
    if (listener != nullptr) {
        listener->errorMessage(severity, dberr, oserr, dberrstr, oserrstr);
    } else if (errorHandler == nullptr) {
        defaultListener.errorMessage(severity, dberr, oserr, dberrstr, oserrstr);
    } else if (dberr != SYBESMSG) {
        errorHandler(SybaseStatus(severity, dberr, oserr, dberrstr, oserrstr));
    }
    return INT_CANCEL;
}

int SybaseConnection::msgHandler(DBPROCESS* /*dbproc*/, long msgno, int msgstate, int severity,
                                 char* msgtext, char* srvname, char* procname, int line) {
    if (listener != nullptr) {
        listener->infoMessage(static_cast<int>(msgno), msgstate, severity, msgtext, srvname,
                              procname, line);
    } else if (errorHandler == nullptr) {
        defaultListener.infoMessage(static_cast<int>(msgno), msgstate, severity, msgtext,
                                    srvname, procname, line);
    } else {
        errorHandler(SybaseStatus(msgno, msgstate, severity, msgtext, srvname, procname, line));
    }
    return 0;
}

int SybaseConnection::msgHandlerEntry(DBPROCESS* dbproc, DBINT msgno, int msgstate, int severity,
                                      char* msgtext, char* srvname, char* procname, int line) {
    return msgHandler(dbproc, msgno, msgstate, severity, msgtext, srvname, procname, line);
}
