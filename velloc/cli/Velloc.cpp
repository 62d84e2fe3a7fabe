#include "Velloc.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

#include "FitsHandler.h"
#include "FrameHandler.h"
#include "MessageText.h"
#include "SybUtils.h"

namespace velloc {

namespace {

const char* const VERSION_TEXT = "tessra-1_3_3";

// The long options; their values lie outside the characters of the short ones.
enum LongOption { RECOVER_OPTION = 256, NO_SYNC_OPTION };
const struct option LONG_OPTIONS[] = {
    {"recover", required_argument, nullptr, RECOVER_OPTION},
    {"no-sync", no_argument, nullptr, NO_SYNC_OPTION},
    {nullptr, 0, nullptr, 0},
};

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

void displayHelp() {
    std::cerr << "The following parameters should be given : " << std::endl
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
};

// Parses the options into request. Ends the process after the usage text for
// a bad option or a missing argument, and after the version for -v.
void parseOptions(int argc, const char** argv, RunRequest& request) {
    std::ostringstream LIST_OPTION;
    LIST_OPTION << 'h' << ':' << 'f' << ':' << 'o' << ':' << 's' << ':' << 'v' << 'p' << 'a';
    const std::string optionString = LIST_OPTION.str();

    opterr = 1;
    int option;
    // getopt permutes the words of argv but never changes the strings.
    char* const* parserArgv = const_cast<char* const*>(argv);
    while ((option = getopt_long(argc, parserArgv, optionString.c_str(), LONG_OPTIONS, nullptr)) != -1) {
        if (option == '?' || optopt != 0) {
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
            default:
                break;
        }
    }
}

// Runs the handler once and writes its outcome line: the exit status.
int runHandler(FrameHandler& handler, const std::string& fileName) {
    const int status = handler.substituteExtHeader();
    if (status == FrameHandler::SUBSTITUTION_OK) {
        std::cout << handler.getSuccessMessage() << std::endl;
        return 0;
    }
    if (status == FrameHandler::SUBSTITUTION_USELESS) {
        std::cout << "processing of " << fileName << " useless" << std::endl;
        return 1;
    }
    if (status == FrameHandler::SUBSTITUTION_FAILED) {
        std::cout << handler.getErrorMessage() << std::endl;
        return -1;
    }
    return status;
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
    fitsOptions.sync = request.sync;
    if (!request.recoverPath.empty()) return recoverOnly(request.recoverPath, fitsOptions);

    int retStatus = 0;
    std::unique_ptr<FrameHandler> pfileHandler;
    std::string& fileName = request.fileName;
    try {
        pfileHandler.reset(FrameHandler::instantiate(request.frameType, fileName, request.dbAlias,
                                                     request.onlyPrimExt, request.addIrafKeyword, fitsOptions));
        if (!pfileHandler) {
            std::cerr << " Can not handle " << fileName << std::endl;
            // Not building a handler is a failed run, not a success.
            retStatus = -1;
        } else {
            retStatus = runHandler(*pfileHandler, fileName);
        }
    } catch (const MessageText& message) {
        std::cout << message.text() << std::endl;
        std::cout << " Processing of " << fileName << " failed " << std::endl;
        retStatus = -1;
    } catch (const std::bad_alloc&) {
        // Nothing else is expected to leave a handler; report memory
        // exhaustion as a failed run rather than terminating without a word.
        std::cout << "Not enough memory" << std::endl;
        std::cout << " Processing of " << fileName << " failed " << std::endl;
        retStatus = -1;
    }
    pfileHandler.reset();
    return retStatus;
}

}  // namespace velloc
