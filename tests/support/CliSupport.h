#ifndef TESTS_CLISUPPORT_H
#define TESTS_CLISUPPORT_H

#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace clitest {

// The usage text, exactly as the tool writes it to standard error.
inline const std::string& usageText() {
    static const std::string text =
        "The following parameters should be given : \n"
        "-h <hdr file name=dp_id.hdr> (fits format) or \n"
        "-f <fits file name> or \n"
        "-o <dp id> (no fits format)\n"
        "-s <db alias> (optional) \n"
        "-p (optional)\n"
        "\tOnly the primary extension is handled\n"
        "-a (optional)\n"
        "\tAdd iraf keywords\n"
        "-v (optional)\n"
        "\tDisplay of the tool version\n";
    return text;
}

// Runs the velloc binary with HOME pointing at home and no alias in the
// environment unless one is given.
inline testsupport::ProcessResult runVelloc(const std::vector<std::string>& args, const std::string& home,
                                            testsupport::ProcessOptions options = {}) {
    std::vector<std::string> argv{VELLOC_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    options.setEnv["HOME"] = home;
    bool aliasGiven = options.setEnv.count("VELLOC_DBALIAS") != 0;
    if (!aliasGiven) options.unsetEnv.push_back("VELLOC_DBALIAS");
    options.unsetEnv.push_back("SYBDEBUG");
    options.unsetEnv.push_back("DEBUG_SQL");
    return testsupport::runProcess(argv, options);
}

}  // namespace clitest

#endif
