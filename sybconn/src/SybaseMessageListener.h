#ifndef SYBCONN_SYBASEMESSAGELISTENER_H
#define SYBCONN_SYBASEMESSAGELISTENER_H

// Receives what DB-Library reports through its two callbacks. The callbacks
// run inside DB-Library's C code, so an implementation must not throw.
// Texts may be null; they belong to DB-Library and live only for the call.
class SybaseMessageListener {
public:
    // A DB-Library error; oserr is DBNOERR (-1) when the system reported none.
    virtual void errorMessage(int severity, int dberr, int oserr, char* dberrstr,
                              char* oserrstr) = 0;
    // A message sent by the server.
    virtual void infoMessage(int msgno, int msgstate, int severity, char* msgtext,
                             char* srvname, char* procname, int line) = 0;
    virtual ~SybaseMessageListener() = default;
};

#endif
