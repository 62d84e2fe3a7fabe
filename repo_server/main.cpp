// velloc-repo: the local keyword repository, a TDS server over SQLite.

#include "Credentials.h"
#include "FitsLoader.h"
#include "Repository.h"
#include "ServeOptions.h"
#include "TdsServer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char* const USAGE =
    "usage: velloc-repo init REPO\n"
    "       velloc-repo load REPO FILE... [--id ID]\n"
    "       velloc-repo serve REPO --credentials FILE [--listen HOST:PORT] [--refuse-logins N]\n"
    "                   [--delay-ms M] [--close-after-rows N]\n"
    "                   [--fail-statements REGEX [--fail-number N] [--fail-severity S]]\n";

int usageError(const std::string& message) {
    std::cerr << "velloc-repo: " << message << "\n" << USAGE;
    return 2;
}

bool parseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || v < low || v > high) return false;
    value = v;
    return true;
}

int runInit(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("init takes exactly one REPO");
    repo::createRepository(args[0]);
    std::cout << "created repository " << args[0] << std::endl;
    return 0;
}

int runLoad(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::string id;
    bool haveId = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--id") {
            if (i + 1 >= args.size()) return usageError("--id needs a value");
            id = args[++i];
            haveId = true;
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() < 2) return usageError("load needs REPO and at least one FILE");
    if (haveId && positional.size() != 2) return usageError("--id names one product: give exactly one FILE");
    if (haveId && id.empty()) return usageError("--id needs a non-empty value");
    const std::string& repoPath = positional[0];
    repo::openRepository(repoPath);  // a missing repository fails before any file is read
    int status = 0;
    for (size_t i = 1; i < positional.size(); ++i) {
        const std::string& file = positional[i];
        try {
            std::vector<repo::KeywordRecord> records = repo::readFitsKeywords(file);
            std::string dpId = haveId ? id : repo::productIdOf(file);
            repo::storeProduct(repoPath, dpId, records);
            std::cout << "loaded " << file << " as " << dpId << ": " << records.size() << " records" << std::endl;
        } catch (const repo::RepoError& e) {
            std::cerr << "velloc-repo: " << e.what() << "; nothing stored for " << file << std::endl;
            status = 1;
        }
    }
    return status;
}

int runServe(const std::vector<std::string>& args) {
    repo::ServeOptions options;
    std::string credentials;
    std::string failPattern;
    bool haveFailNumber = false, haveFailSeverity = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        long n = 0;
        if (a == "--credentials") {
            if (!value(credentials)) return usageError("--credentials needs a FILE");
        } else if (a == "--listen") {
            if (!value(v)) return usageError("--listen needs HOST:PORT");
            size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 || !parseNumber(v.substr(colon + 1), 0, 65535, n))
                return usageError("--listen expects HOST:PORT with a port from 0 to 65535, got '" + v + "'");
            options.host = v.substr(0, colon);
            if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
                options.host = options.host.substr(1, options.host.size() - 2);
            options.port = static_cast<int>(n);
        } else if (a == "--refuse-logins" || a == "--delay-ms" || a == "--close-after-rows" ||
                   a == "--fail-number" || a == "--fail-severity") {
            long low = a == "--fail-number" ? 1 : 0;
            long high = a == "--fail-severity" ? 25 : a == "--delay-ms" ? 3600000L : INT_MAX;
            if (!value(v) || !parseNumber(v, low, high, n))
                return usageError(a + " expects a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high));
            if (a == "--refuse-logins") options.refuseLogins = n;
            if (a == "--delay-ms") options.delayMs = n;
            if (a == "--close-after-rows") options.closeAfterRows = n;
            if (a == "--fail-number") {
                options.failNumber = static_cast<int>(n);
                haveFailNumber = true;
            }
            if (a == "--fail-severity") {
                options.failSeverity = static_cast<int>(n);
                haveFailSeverity = true;
            }
        } else if (a == "--fail-statements") {
            if (!value(failPattern) || failPattern.empty()) return usageError("--fail-statements needs a REGEX");
            options.failStatements = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) return usageError("serve takes exactly one REPO");
    if (credentials.empty()) return usageError("serve needs --credentials FILE");
    if ((haveFailNumber || haveFailSeverity) && !options.failStatements)
        return usageError("--fail-number and --fail-severity go with --fail-statements");
    if (options.failStatements) {
        try {
            options.failPattern = std::regex(failPattern, std::regex::extended | std::regex::icase);
        } catch (const std::regex_error& e) {
            return usageError("--fail-statements: invalid regular expression '" + failPattern + "': " + e.what());
        }
    }
    options.repoPath = positional[0];
    options.credentials = repo::readCredentials(credentials);
    return repo::serve(options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("missing command");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (command == "init") return runInit(args);
        if (command == "load") return runLoad(args);
        if (command == "serve") return runServe(args);
        if (command == "--help" || command == "-h") {
            std::cout << USAGE;
            return 0;
        }
        return usageError("unknown command '" + command + "'");
    } catch (const repo::RepoError& e) {
        std::cerr << "velloc-repo: " << e.what() << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "velloc-repo: " << e.what() << std::endl;
        return 1;
    }
}
