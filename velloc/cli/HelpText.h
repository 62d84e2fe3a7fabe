#ifndef VELLOC_HELPTEXT_H
#define VELLOC_HELPTEXT_H

#include <ostream>
#include <string>

namespace velloc {

// What --help adds after the usage text of the short options: the long
// options, lists, the .dbrc file, the environment and the exit statuses.
void writeLongHelp(std::ostream& out);

// What --version prints: the tool's version, the version it writes into
// headers, and the libraries'.
void writeVersions(std::ostream& out, const std::string& toolVersion);

}  // namespace velloc

#endif
