/*
 * Turns a database alias into a frame handler and holds what all handlers share. instantiate takes
 * the alias from its argument or else from VELLOC_DBALIAS, and configure looks it up in
 * $HOME/.dbrc for server, user and password. It then builds a FitsHandler, HdrHandler or
 * TempHdrHandler, whose base constructor hands those three to the QuorService that getDBHeader
 * queries. Failures are written to standard error and come back as a null handler or -1.
 */
#include "FrameHandler.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "FitsHandler.h"
#include "HdrHandler.h"
#include "MessageText.h"
#include "TempHdrHandler.h"

namespace velloc {

const std::string FrameHandler::TOOL_NAME = "VLOC";
const std::string FrameHandler::VERSION_NUMBER = "1.1";
const int FrameHandler::SUBSTITUTION_FAILED = -1;
const int FrameHandler::SUBSTITUTION_OK = 0;
const int FrameHandler::SUBSTITUTION_USELESS = 1;
const int FrameHandler::SUBSTITUTION_DIFFERS = 2;
const std::string FrameHandler::HISTORY_CARD_NAME = "HISTORY";
const std::string FrameHandler::COMMENT_CARD_NAME = "COMMENT";

FrameHandler::FrameHandler(std::string dbServer, std::string dbUser, std::string dbPasswd,
                           bool onlyPrimary, bool addIrafKeyword)
    : onlyPrimary_(onlyPrimary),
      addIrafKeyword_(addIrafKeyword),
      quorService_(std::move(dbServer), std::move(dbUser), std::move(dbPasswd)) {}

FrameHandler::~FrameHandler() = default;

// Forwards to the repository service with the product identifier the subclass derived; for
// HdrHandler that is the file name without directory and .hdr.
int FrameHandler::getDBHeader(std::string dpId, std::vector<KeywordRep>& rdbHeader) const {
    return quorService_.findKeywordByDpId(std::move(dpId), rdbHeader);
}

std::string FrameHandler::getSuccessMessage() { return "Operation succeeded"; }

std::string FrameHandler::getErrorMessage() { return "Operation failed"; }

FrameHandler* FrameHandler::instantiate(FrameType frameType, std::string fileName, std::string dbAlias,
                                        bool onlyPrimExt, bool addIrafKeyword,
                                        const FitsRewriteOptions& fitsOptions, RecordFormat::Kind listingFormat) {
    static const char* const dbAliasEnvVar = "VELLOC_DBALIAS";
    // Set only after a handler was built without throwing, so a constructor that throws leaves the
    // table to be filled by the next successful call.
    static bool IRAF_KEYWORD_CONV_MAP_init = false;

    // An explicit alias wins over the environment; when neither gives one, two messages are
    // written before the null return below.
    if (dbAlias.empty()) {
        const char* envAlias = std::getenv(dbAliasEnvVar);
        if (envAlias != nullptr) {
            dbAlias = envAlias;
        } else {
            std::cerr << "No alias available to get db connection parameters" << std::endl;
        }
    }
    if (dbAlias.empty() || fileName.empty()) {
        std::cerr << "Could not get database connection data" << std::endl;
        return nullptr;
    }

    std::string dbServer;
    std::string dbUser;
    std::string dbPasswd;
    if (configure(dbAlias, dbServer, dbUser, dbPasswd) != 0) {
        std::cerr << "Could not get database connection data" << std::endl;
        return nullptr;
    }

    // Null until construction succeeds: when a constructor throws, the language frees its memory
    // and the delete below does nothing.
    FrameHandler* handler = nullptr;
    try {
        switch (frameType) {
            case FITS:
                handler = new FitsHandler(fileName, dbServer, dbUser, dbPasswd, onlyPrimExt, addIrafKeyword,
                                          fitsOptions);
                break;
            case HDR:
                handler = new HdrHandler(fileName, dbServer, dbUser, dbPasswd, onlyPrimExt, addIrafKeyword);
                break;
            case OTHER:
                handler = new TempHdrHandler(fileName, dbServer, dbUser, dbPasswd, onlyPrimExt, addIrafKeyword,
                                             listingFormat);
                break;
        }
        if (!IRAF_KEYWORD_CONV_MAP_init) {
            IRAF_KEYWORD_CONV_MAP_init = true;
            initIrafKeywordConvMap();
        }
    } catch (const MessageText& message) {
        std::cerr << message.text() << std::endl;
        delete handler;
        return nullptr;
    }
    return handler;
}

int FrameHandler::configure(std::string dbAlias, std::string& rdbServer, std::string& rdbUser,
                            std::string& rdbPasswd) {
    const char COMMENT_LINE_BEGINNING = '#';
    const std::string DBRC_FILE = ".dbrc";
    const std::string HOME_ENV_VAR = "HOME";

    // Cleared first so that every early return leaves the three results empty, as the header
    // promises.
    rdbServer.clear();
    rdbUser.clear();
    rdbPasswd.clear();

    const char* home = std::getenv(HOME_ENV_VAR.c_str());
    if (home == nullptr) {
        // Without HOME no path can be formed; fail as for an unreadable file.
        std::cerr << "Could not open " << DBRC_FILE << " (" << HOME_ENV_VAR << " is not set)" << std::endl;
        return -1;
    }
    const std::string dbrcFilePath = std::string(home) + "/" + DBRC_FILE;

    // A directory opens as a stream that reads nothing, and a FIFO blocks: name
    // the cause instead of a missing entry or a hang. The file holds passwords,
    // so access by others is worth a warning (it is still used).
    struct stat dbrcStatus;
    // A failing stat is not reported here; the open below then fails and names the path.
    if (stat(dbrcFilePath.c_str(), &dbrcStatus) == 0) {
        if (!S_ISREG(dbrcStatus.st_mode)) {
            std::cerr << dbrcFilePath << " is not a regular file" << std::endl;
            return -1;
        }
        // Example: mode 0640 has the group read bit, so the warning is written but the file is
        // still read.
        if ((dbrcStatus.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            std::cerr << "Warning: " << dbrcFilePath
                      << " has group or world access; permissions should be u=rw (0600) or less" << std::endl;
        }
    }

    std::ifstream confFileStream(dbrcFilePath);
    if (!confFileStream.is_open()) {
        std::cerr << "Could not open " << dbrcFilePath << std::endl;
        return -1;
    }

    std::string currentLine;
    while (std::getline(confFileStream, currentLine)) {
        std::istringstream words(currentLine);
        std::string serverName, dbName, userName, passwd, alias;
        // A line must give at least five words, read as server, database, user, password, alias;
        // shorter or blank lines are skipped and words past the fifth ignored.
        if (!(words >> serverName >> dbName >> userName >> passwd >> alias)) continue;
        // Only a line whose first word starts with # is a comment; a # later in the line is part
        // of a word.
        if (serverName[0] == COMMENT_LINE_BEGINNING) continue;
        // No break: when several lines carry the alias, the last one's values are kept.
        if (alias == dbAlias) {
            rdbServer = serverName;
            rdbUser = userName;
            rdbPasswd = passwd;
        }
    }

    // A matching line always sets three nonempty words, so this holds when no line matched the
    // alias.
    if (rdbServer.empty() || rdbUser.empty() || rdbPasswd.empty()) {
        rdbServer.clear();
        rdbUser.clear();
        rdbPasswd.clear();
        std::cerr << "Some database parameters are missing" << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace velloc
