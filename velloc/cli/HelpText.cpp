/*
 * Writes the long part of the help and the version report. These texts describe the driver's
 * options, lists, .dbrc lookup, environment and exit statuses, so they must change along with that
 * code.
 */
#include "HelpText.h"

#include "FrameHandler.h"
#include "LibraryVersions.h"

namespace velloc {

// The statuses listed match runDriver's returns, with 255 being the -1 seen as an exit status, and
// the order given for a list is the one BatchRunner::worse applies. The option rules stated are
// the ones checkCombination enforces: --check needs -f, --datasum needs --check, and --format
// applies to -o only.
void writeLongHelp(std::ostream& out) {
    out << "--help" << std::endl
        << "\tDisplay this text on standard output" << std::endl
        << "--version" << std::endl
        << "\tDisplay the versions of the tool and of its libraries" << std::endl
        << "--check (with -f)" << std::endl
        << "\tCompare every header of the file with what -f would write, card by card;" << std::endl
        << "\tthe file is opened read-only and nothing is written" << std::endl
        << "--datasum (with --check)" << std::endl
        << "\tAlso compare DATASUM and CHECKSUM with the data, which reads the data once" << std::endl
        << "--no-sync (with -f)" << std::endl
        << "\tDo not sync the result to disk before reporting success: a crash of the" << std::endl
        << "\tmachine may then leave a torn or empty file" << std::endl
        << "--recover FILE" << std::endl
        << "\tOnly undo what an interrupted rewrite of FILE left beside it" << std::endl
        << "--format json|tsv (with -o)" << std::endl
        << "\tList one record per line (product, unit, index, name, value, type, comment);" << std::endl
        << "\tthe outcome line goes to standard error" << std::endl
        << std::endl
        << "Lists: -f @LIST, -h @LIST and -o @LIST handle every name of the file LIST," << std::endl
        << "one per line (blank lines and lines starting with # are skipped), over one" << std::endl
        << "database connection; @- reads the names from standard input. Each name gets" << std::endl
        << "the outcome line of a single run." << std::endl
        << std::endl
        << "The alias of -s (or of VELLOC_DBALIAS) is looked up in $HOME/.dbrc, one line" << std::endl
        << "of five words per alias, lines starting with # skipped:" << std::endl
        << "\tserver database user password alias" << std::endl
        << "server is HOST:PORT or a server name of freetds.conf." << std::endl
        << std::endl
        << "Environment: VELLOC_DBALIAS (the alias when -s is not given), HOME (where" << std::endl
        << ".dbrc is), SYBDEBUG and DEBUG_SQL (database traces and SQL on standard" << std::endl
        << "output), TDSDUMP (FreeTDS's own trace file)." << std::endl
        << std::endl
        << "Exit status:" << std::endl
        << "\t0\tsuccess; with --check, the file agrees with the repository" << std::endl
        << "\t1\tthe repository holds nothing for the product" << std::endl
        << "\t2\twith --check, the file differs from the repository" << std::endl
        << "\t255\tfailure" << std::endl
        << "A list ends with the worst status of its names: 255, then 2, then 1, then 0." << std::endl;
}

// The second line shows the COMMENT card as headers get it, built from FrameHandler::TOOL_NAME and
// VERSION_NUMBER, with the literal text <UTC time> where the card carries the time; each library
// then reports its own version on its own line.
void writeVersions(std::ostream& out, const std::string& toolVersion) {
    out << "velloc " << toolVersion << std::endl
        << "headers written: COMMENT processed by " << FrameHandler::TOOL_NAME
        << "_version : " << FrameHandler::VERSION_NUMBER << " on <UTC time>" << std::endl
        << cfitsioVersion() << std::endl
        << dbLibraryVersion() << std::endl;
}

}  // namespace velloc
