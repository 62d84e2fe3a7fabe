// velloc-repo: the local keyword repository, a TDS server over SQLite.

#include "loader/FitsLoader.h"
#include "protocol/ServeOptions.h"
#include "protocol/TdsServer.h"
#include "store/Credentials.h"
#include "store/ProductCatalog.h"
#include "store/Repository.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Printed after every usage error and for --help; the exit statuses it lists are the values
// returned by the run functions and by main.
const char* const USAGE =
    "usage: velloc-repo init REPO\n"
    "       velloc-repo load REPO FILE... [--id ID]\n"
    "       velloc-repo list REPO\n"
    "       velloc-repo dump REPO ID\n"
    "       velloc-repo delete REPO ID\n"
    "       velloc-repo serve REPO --credentials FILE [--listen HOST:PORT]\n"
    "                   [--login-timeout SEC] [--idle-timeout SEC] [--max-connections N]\n"
    "                   [--max-request-bytes N] [--login-failure-delay-ms M] [--statement-timeout SEC]\n"
    "                   [--refuse-logins N] [--delay-ms M] [--close-after-rows N] [--never-answer]\n"
    "                   [--fail-statements REGEX [--fail-number N] [--fail-severity S]]\n"
    "       velloc-repo --version | --help\n"
    "\n"
    "Credentials file: one login per line, \"[write] user password\" for a login that may change\n"
    "the repository, \"user password\" (or \"[read] user password\") for one that may only read;\n"
    "mode 0600. Exit status: 0 success, 1 failure, 2 usage error.\n";

#ifndef VELLOC_REPO_VERSION
// Used by --version when the build does not define the version text.
#define VELLOC_REPO_VERSION "unknown"
#endif

// Returns 2 so that each caller can hand the result straight back as the exit status, after the
// message and the full usage on standard error.
int usageError(const std::string& message) {
    std::cerr << "velloc-repo: " << message << "\n" << USAGE;
    return 2;
}

// Accepts only a whole base-10 number within [low, high], both ends included, and leaves value
// unchanged on any failure; "12x" stops the parse at 'x' and is refused, and a number too big for
// long sets ERANGE and is refused.
bool parseNumber(const std::string& text, long low, long high, long& value) {
    // strtol on empty text consumes nothing and leaves end on the terminating NUL, so without this
    // check "" would be read as 0.
    if (text.empty()) return false;
    // strtol sets errno only on overflow and never clears it, so a leftover value would reject a
    // good number.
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

// Options and positional arguments may be mixed; the first positional is the repository and the
// rest are files, and a later --id replaces an earlier one.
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
    // Every file would get the single product id given with --id, so more than one file is
    // refused.
    if (haveId && positional.size() != 2) return usageError("--id names one product: give exactly one FILE");
    if (haveId && id.empty()) return usageError("--id needs a non-empty value");
    const std::string& repoPath = positional[0];
    repo::openRepository(repoPath);  // a missing repository fails before any file is read
    int status = 0;
    // Each file is read and stored on its own, so a failure leaves earlier products stored and
    // later files are still tried, with exit status 1 at the end; only RepoError is caught here,
    // and any other exception stops the loop and reaches main.
    for (size_t i = 1; i < positional.size(); ++i) {
        const std::string& file = positional[i];
        try {
            std::vector<repo::KeywordRecord> records = repo::readFitsKeywords(file);
            // Without --id the id comes from the base name, so files with the same name in
            // different directories replace each other's rows.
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

int runList(const std::vector<std::string>& args) {
    if (args.size() != 1) return usageError("list takes exactly one REPO");
    repo::Database db = repo::openRepository(args[0]);
    for (const std::string& id : repo::ProductCatalog(db).products()) std::cout << id << '\n';
    std::cout.flush();
    return 0;
}

// A field of a dump line: tab, newline, carriage return and backslash written
// as \t, \n, \r and \\, NULL as \N, so that every record is one line.
std::string tsvField(const std::string& text, bool isNull) {
    // Escaping the backslash keeps NULL distinct: NULL is written \N, while the two-character text
    // \N is written \\N.
    if (isNull) return "\\N";
    std::string r;
    for (char c : text) {
        switch (c) {
        case '\t': r += "\\t"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\\': r += "\\\\"; break;
        default: r += c;
        }
    }
    return r;
}

// The whole table, header first, is built in memory before anything is printed, so a missing
// product gives only the error message and no partial output.
int runDump(const std::vector<std::string>& args) {
    if (args.size() != 2) return usageError("dump takes REPO and one product ID");
    repo::Database db = repo::openRepository(args[0]);
    std::string out = "ext_id\tkw_ind\tkw_name\tkw_value\tkw_type\tkw_comment\n";
    size_t n = repo::ProductCatalog(db).forEachRecord(args[1], [&out](const repo::StoredRecord& r) {
        out += tsvField(r.extId, r.extIdNull) + '\t' + tsvField(r.index, r.indexNull) + '\t' +
               tsvField(r.name, r.nameNull) + '\t' + tsvField(r.value, r.valueNull) + '\t' +
               tsvField(r.type, r.typeNull) + '\t' + tsvField(r.comment, r.commentNull) + '\n';
    });
    // Zero records visited is reported as a missing product, with exit status 1 and nothing on
    // standard output.
    if (n == 0) {
        std::cerr << "velloc-repo: no product " << args[1] << " in " << args[0] << std::endl;
        return 1;
    }
    std::cout << out << std::flush;
    return 0;
}

int runDelete(const std::vector<std::string>& args) {
    if (args.size() != 2) return usageError("delete takes REPO and one product ID");
    repo::Database db = repo::openRepository(args[0]);
    // remove returns how many records it deleted; zero means the id matched nothing and exits with
    // 1.
    long long n = repo::ProductCatalog(db).remove(args[1]);
    if (n == 0) {
        std::cerr << "velloc-repo: no product " << args[1] << " in " << args[0] << "; nothing deleted" << std::endl;
        return 1;
    }
    std::cout << "deleted " << args[1] << ": " << n << " records" << std::endl;
    return 0;
}

// A whole-number option of serve: its bounds and where it goes.
struct NumberOption {
    const char* name;
    long low;
    long high;
    // Pointer to the long member of ServeOptions that takes the parsed value, applied as
    // options.*target.
    long repo::ServeOptions::*target;
};

// Bounds are inclusive and checked by parseNumber; both timeouts allow up to 2,592,000 seconds (30
// days), and --max-request-bytes runs from 4096 to 2^30.
const NumberOption NUMBER_OPTIONS[] = {
    {"--login-timeout", 1, 3600, &repo::ServeOptions::loginTimeoutSec},
    {"--idle-timeout", 0, 30L * 86400, &repo::ServeOptions::idleTimeoutSec},
    {"--max-connections", 1, 10000, &repo::ServeOptions::maxConnections},
    {"--max-request-bytes", 4096, 1L << 30, &repo::ServeOptions::maxRequestBytes},
    {"--login-failure-delay-ms", 0, 60000, &repo::ServeOptions::loginFailureDelayMs},
    {"--statement-timeout", 0, 30L * 86400, &repo::ServeOptions::statementTimeoutSec},
    {"--refuse-logins", 0, INT_MAX, &repo::ServeOptions::refuseLogins},
    {"--delay-ms", 0, 3600000L, &repo::ServeOptions::delayMs},
    {"--close-after-rows", 0, INT_MAX, &repo::ServeOptions::closeAfterRows},
};

// Options may come in any order and may repeat, a later value replacing an earlier one; the rules
// that join several options are checked after the loop, once every argument is seen.
int runServe(const std::vector<std::string>& args) {
    repo::ServeOptions options;
    std::string credentials;
    std::string failPattern;
    bool failStatements = false, haveFailNumber = false, haveFailSeverity = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value by advancing i, so the loop does not also
        // read it as a positional; fails when the option is the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        const NumberOption* number = nullptr;
        for (const NumberOption& o : NUMBER_OPTIONS)
            if (a == o.name) number = &o;
        std::string v;
        long n = 0;
        if (number) {
            if (!value(v) || !parseNumber(v, number->low, number->high, n))
                return usageError(a + " expects a whole number from " + std::to_string(number->low) + " to " +
                                  std::to_string(number->high));
            options.*(number->target) = n;
        } else if (a == "--credentials") {
            if (!value(credentials)) return usageError("--credentials needs a FILE");
        } else if (a == "--listen") {
            if (!value(v)) return usageError("--listen needs HOST:PORT");
            // The last colon splits host from port, so IPv6 works: "[::1]:5000" gives host "[::1]"
            // and port 5000, and a leading colon (an empty host) is refused.
            size_t colon = v.rfind(':');
            if (colon == std::string::npos || colon == 0 || !parseNumber(v.substr(colon + 1), 0, 65535, n))
                return usageError("--listen expects HOST:PORT with a port from 0 to 65535, got '" + v + "'");
            options.host = v.substr(0, colon);
            // The brackets around an IPv6 host are removed, so the example above listens on ::1;
            // "[]" is kept as it is.
            if (options.host.size() > 2 && options.host.front() == '[' && options.host.back() == ']')
                options.host = options.host.substr(1, options.host.size() - 2);
            options.port = static_cast<int>(n);
        } else if (a == "--fail-number" || a == "--fail-severity") {
            bool isNumber = a == "--fail-number";
            // --fail-number takes 1 to INT_MAX and --fail-severity 0 to 25, and each is narrowed
            // to int only after its bound check.
            long low = isNumber ? 1 : 0, high = isNumber ? INT_MAX : 25;
            if (!value(v) || !parseNumber(v, low, high, n))
                return usageError(a + " expects a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high));
            (isNumber ? options.failNumber : options.failSeverity) = static_cast<int>(n);
            (isNumber ? haveFailNumber : haveFailSeverity) = true;
        } else if (a == "--fail-statements") {
            if (!value(failPattern) || failPattern.empty()) return usageError("--fail-statements needs a REGEX");
            failStatements = true;
        } else if (a == "--never-answer") {
            options.neverAnswer = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 1) return usageError("serve takes exactly one REPO");
    if (credentials.empty()) return usageError("serve needs --credentials FILE");
    // As the usage shows, --fail-number and --fail-severity are accepted only together with
    // --fail-statements, in whatever order they come.
    if ((haveFailNumber || haveFailSeverity) && !failStatements)
        return usageError("--fail-number and --fail-severity go with --fail-statements");
    if (failStatements) {
        try {
            // The pattern is compiled once, before serving, so a bad regular expression is a usage
            // error with exit status 2.
            options.failPattern = std::make_shared<repo::BatchPattern>(failPattern);
        } catch (const std::invalid_argument& e) {
            return usageError("--fail-statements: invalid regular expression '" + failPattern + "': " + e.what());
        }
    }
    options.repoPath = positional[0];
    // The credentials file is read only after every usage check has passed; any std::exception it
    // throws reaches main and gives exit status 1.
    options.credentials = repo::readCredentials(credentials);
    return repo::serve(options);
}

}  // namespace

// Dispatches on the first argument and passes the rest on unchanged; --help, -h and --version are
// recognised only in that first position.
int main(int argc, char** argv) {
    if (argc < 2) return usageError("missing command");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    // Any std::exception that escapes a command is printed with the program prefix and gives exit
    // status 1, which keeps 2 for usage errors.
    try {
        if (command == "init") return runInit(args);
        if (command == "load") return runLoad(args);
        if (command == "list") return runList(args);
        if (command == "dump") return runDump(args);
        if (command == "delete") return runDelete(args);
        if (command == "serve") return runServe(args);
        if (command == "--help" || command == "-h") {
            std::cout << USAGE;
            return 0;
        }
        if (command == "--version") {
            std::cout << "velloc-repo " << VELLOC_REPO_VERSION << " (SQLite " << sqlite3_libversion() << ")\n";
            return 0;
        }
        return usageError("unknown command '" + command + "'");
    } catch (const std::exception& e) {
        std::cerr << "velloc-repo: " << e.what() << std::endl;
        return 1;
    }
}
