#include "Velloc.h"

#include <fitsio.h>
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "BatchList.h"
#include "BatchRunner.h"
#include "FitsHandler.h"
#include "FrameHandler.h"
#include "HelpText.h"
#include "MessageText.h"
#include "RecordFormat.h"
#include "RepositoryBatch.h"
#include "SybUtils.h"

namespace velloc {

namespace {

const char* const VERSION_TEXT = "tessra-1_3_3";


// --recover FILE: only undoes what an interrupted rewrite of FILE left.
int recoverOnly(const std::string& path, const FitsRewriteOptions& fitsOptions) {
    if (FitsHandler::recoverFile(path, fitsOptions) != 0) {
        std::cout << "recovery of " << path << " failed" << std::endl;
        return -1;
    }
    std::cout << "recovery of " << path << " done" << std::endl;
    return 0;
}

}  // namespace

std::string fightSQLInjection(std::string fileName) { return SybUtils::escapeForSQL(std::move(fileName)); }

void displayHelp() { displayHelp(std::cerr); }

void displayHelp(std::ostream& out) {
    out << "The following parameters should be given : " << std::endl
        << "-h <hdr file name=dp_id.hdr> (fits format) or " << std::endl
        << "-f <fits file name> or " << std::endl
        << "-o <dp id> (no fits format)" << std::endl
        << "-s <db alias> (optional) " << std::endl
        << "-p (optional)" << std::endl
        << "\tOnly the primary extension is handled" << std::endl
        << "-a (optional)" << std::endl
        << "\tAdd iraf keywords" << std::endl
        << "-v (optional)" << std::endl
        << "\tDisplay of the tool version" << std::endl;
}

void checkArg(char option, std::string optArg, std::string optionList) {
    // A two-character argument "-x" naming one of our own option letters is the
    // next option: the option's own argument is missing.
    const bool isNextOption =
        optArg.size() == 2 && optArg[0] == '-' && optionList.find(optArg[1]) != std::string::npos;
    if (optArg.empty() || isNextOption) {
        std::cerr << "Missing argument for option -" << option << std::endl;
        displayHelp();
        std::exit(-1);
    }
}

namespace {

// What the command line asks for.
struct RunRequest {
    bool onlyPrimExt = false;
    bool addIrafKeyword = false;
    std::string fileName;
    std::string dbAlias;
    FrameHandler::FrameType frameType = FrameHandler::OTHER;
    std::string recoverPath;  // --recover
    bool sync = true;         // off with --no-sync
    bool checkOnly = false;
    bool compareSums = false;
    bool formatGiven = false;
    RecordFormat::Kind listingFormat = RecordFormat::TEXT;
    std::vector<std::string> extraWords;
};

// The long options; their codes lie beyond every option character.
enum LongOption {
    HELP_OPTION = 256,
    VERSION_OPTION,
    CHECK_OPTION,
    DATASUM_OPTION,
    FORMAT_OPTION,
    RECOVER_OPTION,
    NO_SYNC_OPTION
};

const struct option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, HELP_OPTION},
    {"version", no_argument, nullptr, VERSION_OPTION},
    {"check", no_argument, nullptr, CHECK_OPTION},
    {"datasum", no_argument, nullptr, DATASUM_OPTION},
    {"format", required_argument, nullptr, FORMAT_OPTION},
    {"recover", required_argument, nullptr, RECOVER_OPTION},
    {"no-sync", no_argument, nullptr, NO_SYNC_OPTION},
    {nullptr, 0, nullptr, 0},
};

// Reports a command line that the options cannot make sense of and ends the
// process with status 255.
[[noreturn]] void refuse(const std::string& reason) {
    std::cerr << reason << std::endl;
    displayHelp();
    std::exit(-1);
}

// Parses the options into request. Ends the process after the usage text for
// a bad option or a missing argument, and after the version for -v,
// --version and --help.
void parseOptions(int argc, const char** argv, RunRequest& request) {
    std::ostringstream LIST_OPTION;
    LIST_OPTION << 'h' << ':' << 'f' << ':' << 'o' << ':' << 's' << ':' << 'v' << 'p' << 'a';
    const std::string optionString = LIST_OPTION.str();

    opterr = 1;
    int option;
    // getopt permutes the words of argv but never changes the strings.
    char* const* parserArgv = const_cast<char* const*>(argv);
    while ((option = getopt_long(argc, parserArgv, optionString.c_str(), LONG_OPTIONS, nullptr)) != -1) {
        // An unknown long option leaves optopt at 0: its '?' counts as well.
        if (optopt != 0 || option == '?') {
            displayHelp();
            std::exit(-1);
        }
        switch (option) {
            case 'h':
            case 'f':
            case 'o':
                request.frameType = option == 'h'   ? FrameHandler::HDR
                                    : option == 'f' ? FrameHandler::FITS
                                                    : FrameHandler::OTHER;
                request.fileName = optarg;
                checkArg(static_cast<char>(option), request.fileName, optionString);
                break;
            case 's':
                request.dbAlias = optarg;
                checkArg('s', request.dbAlias, optionString);
                break;
            case 'p':
                request.onlyPrimExt = true;
                break;
            case 'a':
                request.addIrafKeyword = true;
                break;
            case 'v':
                std::cout << VERSION_TEXT << std::endl;
                std::exit(0);
            case RECOVER_OPTION:
                request.recoverPath = optarg;
                checkArg('-', request.recoverPath, optionString);
                break;
            case NO_SYNC_OPTION:
                request.sync = false;
                break;
            case HELP_OPTION:
                displayHelp(std::cout);
                writeLongHelp(std::cout);
                std::exit(0);
            case VERSION_OPTION:
                writeVersions(std::cout, VERSION_TEXT);
                std::exit(0);
            case CHECK_OPTION:
                request.checkOnly = true;
                break;
            case DATASUM_OPTION:
                request.compareSums = true;
                break;
            case FORMAT_OPTION:
                if (!RecordFormat::parse(optarg, request.listingFormat)) {
                    refuse(std::string("Unknown format ") + optarg + " (json or tsv)");
                }
                request.formatGiven = true;
                break;
            default:
                break;
        }
    }
    for (int word = optind; word < argc; ++word) request.extraWords.push_back(argv[word]);
}

// Refuses the long options that do not fit the frame type.
void checkCombination(const RunRequest& request) {
    if (request.checkOnly && request.frameType != FrameHandler::FITS) refuse("--check needs -f");
    if (request.compareSums && !request.checkOnly) refuse("--datasum needs --check");
    if (request.formatGiven && request.frameType != FrameHandler::OTHER) refuse("--format applies to -o only");
}

// Words that are not options are not used; saying so keeps a second file
// name from passing unnoticed.
void warnAboutExtraWords(const std::vector<std::string>& extraWords) {
    if (extraWords.empty()) return;
    std::cerr << "velloc: extra words ignored:";
    for (const auto& word : extraWords) std::cerr << ' ' << word;
    std::cerr << std::endl;
}

// Runs the handler once and writes its outcome line to out: the exit status.
int runHandler(FrameHandler& handler, const std::string& fileName, std::ostream& out) {
    const int status = handler.substituteExtHeader();
    if (status == FrameHandler::SUBSTITUTION_OK) {
        out << handler.getSuccessMessage() << std::endl;
        return 0;
    }
    if (status == FrameHandler::SUBSTITUTION_USELESS) {
        out << "processing of " << fileName << " useless" << std::endl;
        return 1;
    }
    if (status == FrameHandler::SUBSTITUTION_FAILED) {
        out << handler.getErrorMessage() << std::endl;
        return -1;
    }
    if (status == FrameHandler::SUBSTITUTION_DIFFERS) {
        out << handler.getSuccessMessage() << std::endl;
        return FrameHandler::SUBSTITUTION_DIFFERS;
    }
    return status;
}

// The column names of a table listing, once per run, ahead of any record.
void startListing(const RunRequest& request) {
    const std::string header = RecordFormat::headerLine(request.listingFormat);
    if (!header.empty()) std::cout << header << std::endl;
}

// Handles one name as a run of its own: builds its handler, runs it, writes
// the outcome line and deletes the handler. The exit status.
int runOne(const RunRequest& request, std::string fileName, const FitsRewriteOptions& fitsOptions) {
    // The records are the data of a machine-readable listing: its outcome
    // line goes to standard error.
    std::ostream& out = request.listingFormat == RecordFormat::TEXT ? std::cout : std::cerr;
    FitsRewriteOptions options = fitsOptions;
    options.checkOnly = request.checkOnly;
    options.compareSums = request.compareSums;
    // A failure of an earlier name must not show in the report of this one.
    fits_clear_errmsg();

    int retStatus = 0;
    std::unique_ptr<FrameHandler> pfileHandler;
    try {
        pfileHandler.reset(FrameHandler::instantiate(request.frameType, fileName, request.dbAlias,
                                                     request.onlyPrimExt, request.addIrafKeyword, options,
                                                     request.listingFormat));
        if (!pfileHandler) {
            std::cerr << " Can not handle " << fileName << std::endl;
            // Not building a handler is a failed run, not a success.
            retStatus = -1;
        } else {
            retStatus = runHandler(*pfileHandler, fileName, out);
        }
    } catch (const MessageText& message) {
        out << message.text() << std::endl;
        out << " Processing of " << fileName << " failed " << std::endl;
        retStatus = -1;
    } catch (const std::bad_alloc&) {
        // Nothing else is expected to leave a handler; report memory
        // exhaustion as a failed run rather than terminating without a word.
        out << "Not enough memory" << std::endl;
        out << " Processing of " << fileName << " failed " << std::endl;
        retStatus = -1;
    }
    pfileHandler.reset();
    return retStatus;
}

// Handles every name of the list that request.fileName names, over one
// repository connection: the worst status of the names.
int runBatch(const RunRequest& request, const FitsRewriteOptions& fitsOptions) {
    std::vector<std::string> names;
    std::string error;
    if (!BatchList::load(request.fileName, std::cin, names, error)) {
        std::cerr << error << std::endl;
        return -1;
    }
    startListing(request);
    RepositoryBatch repositoryBatch;
    BatchRunner runner([&](const std::string& name) { return runOne(request, name, fitsOptions); },
                       isatty(STDERR_FILENO) ? &std::cerr : nullptr);
    return runner.run(names);
}

}  // namespace

int runDriver(int argc, const char** argv, FitsRewriteOptions fitsOptions) {
    // A reader that goes away must not end a run in the middle: the outcome
    // line is written after the work is on disk, and a closed output only
    // loses that line.
    signal(SIGPIPE, SIG_IGN);

    RunRequest request;
    parseOptions(argc, argv, request);
    if (argc <= 2) {
        displayHelp();
        return -1;
    }
    checkCombination(request);
    warnAboutExtraWords(request.extraWords);
    fitsOptions.sync = request.sync;
    if (!request.recoverPath.empty()) return recoverOnly(request.recoverPath, fitsOptions);

    if (BatchList::isList(request.fileName)) return runBatch(request, fitsOptions);
    startListing(request);
    return runOne(request, request.fileName, fitsOptions);
}

}  // namespace velloc
