/*
 * Writes log lines to standard error under one process-wide mutex, and escapes client text so that
 * it stays on one line.
 */
#include "protocol/ServerLog.h"

#include <iostream>
#include <mutex>

namespace repo {

namespace {
std::mutex logMutex;
}  // namespace

void ServerLog::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::cerr << "velloc-repo: " << line << std::endl;
}

std::string ServerLog::quote(const std::string& clientText) {
    static const char* const HEX = "0123456789abcdef";
    std::string r = "'";
    for (unsigned char c : clientText) {
        switch (c) {
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        case '\\': r += "\\\\"; break;
        case '\'': r += "\\'"; break;
        default:
            // Other control bytes and DEL become two lowercase hex digits, so byte 0x1b gives
            // \x1b. Bytes from 0x80 up pass through unchanged.
            if (c < 0x20 || c == 0x7f) {
                r += "\\x";
                r += HEX[c >> 4];
                r += HEX[c & 15];
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    return r + "'";
}

}  // namespace repo
