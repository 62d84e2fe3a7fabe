#include "Velloc.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>

#include "FrameHandler.h"
#include "MessageText.h"

namespace velloc {

namespace {

const char* const VERSION_TEXT = "tessra-1_3_3";

}  // namespace

std::string fightSQLInjection(std::string fileName) {
    const char RESEARCHED_CHAR = '\'';
    std::string safeFileName;
    safeFileName.reserve(fileName.size());
    for (char c : fileName) {
        safeFileName += c;
        if (c == RESEARCHED_CHAR) safeFileName += RESEARCHED_CHAR;
    }
    return safeFileName;
}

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

int runDriver(int argc, const char** argv) {
    std::ostringstream LIST_OPTION;
    LIST_OPTION << 'h' << ':' << 'f' << ':' << 'o' << ':' << 's' << ':' << 'v' << 'p' << 'a';
    const std::string optionString = LIST_OPTION.str();

    bool onlyPrimExt = false;
    bool addIrafKeyword = false;
    std::string fileName;
    std::string dbAlias;
    FrameHandler::FrameType frameType = FrameHandler::OTHER;

    opterr = 1;
    int option;
    // getopt permutes the words of argv but never changes the strings.
    char* const* parserArgv = const_cast<char* const*>(argv);
    while ((option = getopt(argc, parserArgv, optionString.c_str())) != -1) {
        if (optopt != 0) {
            displayHelp();
            std::exit(-1);
        }
        switch (option) {
            case 'h':
            case 'f':
            case 'o':
                frameType = option == 'h'   ? FrameHandler::HDR
                            : option == 'f' ? FrameHandler::FITS
                                            : FrameHandler::OTHER;
                fileName = optarg;
                checkArg(static_cast<char>(option), fileName, optionString);
                break;
            case 's':
                dbAlias = optarg;
                checkArg('s', dbAlias, optionString);
                break;
            case 'p':
                onlyPrimExt = true;
                break;
            case 'a':
                addIrafKeyword = true;
                break;
            case 'v':
                std::cout << VERSION_TEXT << std::endl;
                std::exit(0);
            default:
                break;
        }
    }

    if (argc <= 2) {
        displayHelp();
        return -1;
    }

    int retStatus = 0;
    std::unique_ptr<FrameHandler> pfileHandler;
    try {
        fileName = fightSQLInjection(fileName);
        pfileHandler.reset(
            FrameHandler::instantiate(frameType, fileName, dbAlias, onlyPrimExt, addIrafKeyword));
        if (!pfileHandler) {
            std::cerr << " Can not handle " << fileName << std::endl;
            // Not building a handler is a failed run, not a success.
            retStatus = -1;
        } else {
            const int status = pfileHandler->substituteExtHeader();
            if (status == FrameHandler::SUBSTITUTION_OK) {
                std::cout << pfileHandler->getSuccessMessage() << std::endl;
                retStatus = 0;
            } else if (status == FrameHandler::SUBSTITUTION_USELESS) {
                std::cout << "processing of " << fileName << " useless" << std::endl;
                retStatus = 1;
            } else if (status == FrameHandler::SUBSTITUTION_FAILED) {
                std::cout << pfileHandler->getErrorMessage() << std::endl;
                retStatus = -1;
            } else {
                retStatus = status;
            }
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
