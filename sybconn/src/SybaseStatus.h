#ifndef SYBCONN_SYBASESTATUS_H
#define SYBCONN_SYBASESTATUS_H

#include <string>

// One DB-Library error or one server message, as a copyable value.
//
// A status is built in one of two forms. The library-error form fills
// dbLibSeverity, dberr, oserr, dberrstr and oserrstr; the server-message form
// fills msgno, msgstate, srvSeverity, msgtext, srvname, procname and line.
// The fields of the other form stay zero or empty. Null texts become empty.
//
// The read accessors answer for whichever form the status has. DB-Library
// numbers its own errors from 20000 up, so a library-error status always has
// a non-zero dberr, while a server-message status has dberr 0; isServerError()
// tells the forms apart by that.
class SybaseStatus {
public:
    typedef void (*ErrorHandler)(const SybaseStatus&);

    SybaseStatus(int a_severity, int a_dberr, int a_oserr, char* a_dberrstr, char* a_oserrstr);
    SybaseStatus(long a_msgno, int a_msgstate, int a_severity, char* a_msgtext, char* a_srvname,
                 char* a_procname, int a_line);

    // srvname for a server message; the empty text for a library error.
    const char* serverName() const;
    // 1 for a server message, 0 for a library error.
    unsigned short isServerError() const;
    // msgtext for a server message, dberrstr for a library error.
    const char* errorMessage() const;
    // srvSeverity for a server message, dbLibSeverity for a library error.
    int severity() const;
    // msgno for a server message, dberr for a library error.
    int errorCode() const;

    int dbLibSeverity;
    int dberr;
    int oserr;
    std::string dberrstr;
    std::string oserrstr;
    int msgno;
    int msgstate;
    int srvSeverity;
    std::string msgtext;
    std::string srvname;
    std::string procname;
    int line;
};

#endif
