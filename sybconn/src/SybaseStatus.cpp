/*
 * Copies the C texts DB-Library hands to its callbacks into string fields, so a status stays
 * usable after the callback returns. Each constructor fills one form and zeroes the numbers of the
 * other; the accessors below pick the form by dberr alone.
 */
#include "SybaseStatus.h"

namespace {

// Keeps the copy from reading through a null pointer.
std::string textOrEmpty(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

SybaseStatus::SybaseStatus(int a_severity, int a_dberr, int a_oserr, char* a_dberrstr,
                           char* a_oserrstr)
    : dbLibSeverity(a_severity),
      dberr(a_dberr),
      oserr(a_oserr),
      dberrstr(textOrEmpty(a_dberrstr)),
      oserrstr(textOrEmpty(a_oserrstr)),
      msgno(0),
      msgstate(0),
      srvSeverity(0),
      line(0) {}

// msgno arrives as a long and is narrowed to int here.
SybaseStatus::SybaseStatus(long a_msgno, int a_msgstate, int a_severity, char* a_msgtext,
                           char* a_srvname, char* a_procname, int a_line)
    : dbLibSeverity(0),
      dberr(0),
      oserr(0),
      msgno(static_cast<int>(a_msgno)),
      msgstate(a_msgstate),
      srvSeverity(a_severity),
      msgtext(textOrEmpty(a_msgtext)),
      srvname(textOrEmpty(a_srvname)),
      procname(textOrEmpty(a_procname)),
      line(a_line) {}

const char* SybaseStatus::serverName() const {
    return srvname.c_str();
}

unsigned short SybaseStatus::isServerError() const {
    return dberr == 0 ? 1 : 0;
}

const char* SybaseStatus::errorMessage() const {
    return isServerError() ? msgtext.c_str() : dberrstr.c_str();
}

int SybaseStatus::severity() const {
    return isServerError() ? srvSeverity : dbLibSeverity;
}

int SybaseStatus::errorCode() const {
    return isServerError() ? msgno : dberr;
}
