/*
 * Implements the default listener. DB-Library errors always print and server messages print only
 * when verbose, both to standard error, with null texts printed as empty.
 */
#include "DefaultMessageListener.h"

#include <iostream>

#include "SybUtils.h"

namespace {

// DB-Library's marker for "no operating-system error".
const int NO_OS_ERROR = -1;

const char* textOrNothing(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

void DefaultMessageListener::errorMessage(int /*severity*/, int /*dberr*/, int oserr,
                                          char* dberrstr, char* oserrstr) {
    std::cerr << "DB-Library error:\n\t" << textOrNothing(dberrstr) << std::endl;
    // The operating-system line is printed only when DB-Library reports an operating-system error.
    if (oserr != NO_OS_ERROR) {
        std::cerr << "Operating-system error:\n\t" << textOrNothing(oserrstr) << std::endl;
    }
}

void DefaultMessageListener::infoMessage(int msgno, int msgstate, int severity, char* msgtext,
                                         char* srvname, char* procname, int line) {
    if (!SybUtils::isVerbose()) {
        return;
    }
    std::cerr << "Msg " << msgno << ", Level " << severity << ", State " << msgstate
              << std::endl;
    // Server, procedure and line are each left out when null, empty or not positive, so a plain
    // message shows only its header and its text.
    if (srvname != nullptr && srvname[0] != '\0') {
        std::cerr << "Server '" << srvname << "', ";
    }
    if (procname != nullptr && procname[0] != '\0') {
        std::cerr << "Procedure '" << procname << "', ";
    }
    if (line > 0) {
        std::cerr << "Line " << line;
    }
    std::cerr << "\n\t" << textOrNothing(msgtext) << std::endl;
}
