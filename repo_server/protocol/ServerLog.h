#ifndef VELLOC_REPO_SERVERLOG_H
#define VELLOC_REPO_SERVERLOG_H

#include <string>

namespace repo {

// The server's log on standard error: one line per event, "velloc-repo: "
// first. Lines from concurrent sessions never interleave.
class ServerLog {
public:
    static void write(const std::string& line);
    // Text that came from a client (a user name, a statement), in single quotes,
    // with every control character, quote and backslash escaped (\n, \t, \x1b...),
    // so that it cannot end the line or forge another one.
    static std::string quote(const std::string& clientText);
};

}  // namespace repo

#endif
