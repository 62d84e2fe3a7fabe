#ifndef VELLOC_BATCHLIST_H
#define VELLOC_BATCHLIST_H

#include <istream>
#include <string>
#include <vector>

namespace velloc {

// The names of a batch: an option argument "@PATH" names a list file, "@-"
// the standard input; every other argument is a single name.
class BatchList {
public:
    static const char LIST_MARK = '@';
    static const char* const STANDARD_INPUT;

    // Whether the option argument names a list rather than one item.
    static bool isList(const std::string& optionArgument);

    // Reads one name per line from in: surrounding blanks and a carriage
    // return are removed, blank lines and lines whose first non-blank
    // character is '#' are skipped. Blanks inside a name stay.
    static std::vector<std::string> read(std::istream& in);

    // Reads the list an "@..." argument names. False, with the reason in
    // error, when the list file cannot be opened or read.
    static bool load(const std::string& optionArgument, std::istream& standardInput,
                     std::vector<std::string>& names, std::string& error);
};

}  // namespace velloc

#endif
