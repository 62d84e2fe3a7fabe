#ifndef VELLOC_VELLOC_H
#define VELLOC_VELLOC_H

#include <string>

#include "FitsRewriteOptions.h"

namespace velloc {

// The command-line driver: parses the options, obtains one handler from the
// factory, runs it once and returns the exit status (0, 1 or -1). Besides the
// short options: --no-sync (fitsOptions.sync off) and --recover FILE (only
// undo what an interrupted rewrite of FILE left). fitsOptions shapes -f.
int runDriver(int argc, const char** argv, FitsRewriteOptions fitsOptions = FitsRewriteOptions());

// The name with every single quote doubled, for use inside an SQL literal.
std::string fightSQLInjection(std::string fileName);

// Returns when optArg is an acceptable argument of option; otherwise reports
// it with the usage text and ends the process with status 255.
void checkArg(char option, std::string optArg, std::string optionList);

// Writes the usage text to standard error.
void displayHelp();

}  // namespace velloc

#endif
