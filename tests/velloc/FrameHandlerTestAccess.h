#ifndef TESTS_FRAMEHANDLERTESTACCESS_H
#define TESTS_FRAMEHANDLERTESTACCESS_H

#include <string>

#include "FrameHandler.h"

namespace velloc {

// Opens the private static members of FrameHandler to the unit tests.
class FrameHandlerTestAccess {
public:
    // A handler with no work of its own, to reach the shared operations.
    class Probe : public FrameHandler {
    public:
        Probe(bool onlyPrimary = false, bool addIraf = false)
            : FrameHandler("127.0.0.1:1", "nobody", "none", onlyPrimary, addIraf) {}
        int substituteExtHeader() override { return SUBSTITUTION_OK; }
        using FrameHandler::getIrafRecord;
        using FrameHandler::insertIrafRecords;
        using FrameHandler::storeRecord;
    };

    static void fillIrafTable() {
        if (FrameHandler::IRAF_KEYWORD_CONV_MAP.empty()) FrameHandler::initIrafKeywordConvMap();
    }

    static int configure(const std::string& alias, std::string& server, std::string& user,
                         std::string& password) {
        return FrameHandler::configure(alias, server, user, password);
    }
};

}  // namespace velloc

#endif
