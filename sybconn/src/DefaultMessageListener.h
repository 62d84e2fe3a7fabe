#ifndef SYBCONN_DEFAULTMESSAGELISTENER_H
#define SYBCONN_DEFAULTMESSAGELISTENER_H

#include "SybaseMessageListener.h"

// Writes DB-Library errors to standard error always, and server messages to
// standard error only when the library is verbose (SybUtils::isVerbose()).
class DefaultMessageListener : public SybaseMessageListener {
public:
    void errorMessage(int severity, int dberr, int oserr, char* dberrstr,
                      char* oserrstr) override;
    void infoMessage(int msgno, int msgstate, int severity, char* msgtext, char* srvname,
                     char* procname, int line) override;
};

#endif
