#ifndef TESTS_FRAMEHANDLERTESTACCESS_H
#define TESTS_FRAMEHANDLERTESTACCESS_H

#include <string>

#include "FrameHandler.h"

namespace velloc {

// Opens the private static members of FrameHandler to the unit tests.
class FrameHandlerTestAccess {
public:
    static int configure(const std::string& alias, std::string& server, std::string& user,
                         std::string& password) {
        return FrameHandler::configure(alias, server, user, password);
    }
};

}  // namespace velloc

#endif
