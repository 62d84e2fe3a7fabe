/*
 * Tells list arguments from single names, and reads a list of names from a file or from standard
 * input, one name per line.
 */
#include "BatchList.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace velloc {

const char* const BatchList::STANDARD_INPUT = "@-";

bool BatchList::isList(const std::string& optionArgument) {
    // A lone "@" is not a list: "@a" is a list, while "@" is a single name.
    return optionArgument.size() > 1 && optionArgument[0] == LIST_MARK;
}

std::vector<std::string> BatchList::read(std::istream& in) {
    const char* const BLANKS = " \t\r\f\v";
    const char COMMENT_MARK = '#';
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type first = line.find_first_not_of(BLANKS);
        if (first == std::string::npos || line[first] == COMMENT_MARK) continue;
        // Never npos here, since first found a non-blank; for "  ab \r" first is 2 and last is 3,
        // giving "ab".
        const std::string::size_type last = line.find_last_not_of(BLANKS);
        names.push_back(line.substr(first, last - first + 1));
    }
    return names;
}

bool BatchList::load(const std::string& optionArgument, std::istream& standardInput,
                     std::vector<std::string>& names, std::string& error) {
    if (optionArgument == STANDARD_INPUT) {
        names = read(standardInput);
        // getline ends on end of input by setting failbit, so only badbit means a read error.
        if (standardInput.bad()) {
            error = "Could not read the list of names from standard input";
            return false;
        }
        return true;
    }
    // Drops the leading '@'.
    const std::string path = optionArgument.substr(1);
    std::ifstream listFile(path);
    if (!listFile.is_open()) {
        // errno still holds the reason the open failed.
        error = "Could not open the list of names " + path + ": " + std::strerror(errno);
        return false;
    }
    names = read(listFile);
    if (listFile.bad()) {
        error = "Could not read the list of names " + path;
        return false;
    }
    return true;
}

}  // namespace velloc
