#ifndef VELLOC_VELLOC_H
#define VELLOC_VELLOC_H

#include <ostream>
#include <string>

#include "FitsRewriteOptions.h"

namespace velloc {

// The command-line driver: parses the options, obtains one handler from the
// factory (one per name of a list), runs it once and returns the exit status
// (0, 1, 2 for a check that found differences, or -1). Besides the short
// options: --no-sync (fitsOptions.sync off), --recover FILE (only undo what
// an interrupted rewrite of FILE left), --check, --datasum, --format, --help
// and --version. fitsOptions shapes -f.
int runDriver(int argc, const char** argv, FitsRewriteOptions fitsOptions = FitsRewriteOptions());

// The name with every single quote doubled, for use inside an SQL literal.
std::string fightSQLInjection(std::string fileName);

// Returns when optArg is an acceptable argument of option; otherwise reports
// it with the usage text and ends the process with status 255.
void checkArg(char option, std::string optArg, std::string optionList);

// Writes the usage text to standard error, or to out.
void displayHelp();
void displayHelp(std::ostream& out);

}  // namespace velloc

#endif
