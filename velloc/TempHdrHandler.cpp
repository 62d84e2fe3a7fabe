/*
 * Hands the database credentials and both flags to FrameHandler and keeps the product id; its
 * substitution gives no status but throws.
 */
#include "TempHdrHandler.h"

#include "MessageText.h"

namespace velloc {

TempHdrHandler::TempHdrHandler(std::string dpId, std::string dbServer, std::string dbUser, std::string dbPasswd,
                               bool onlyPrimExt, bool addIrafKeyword)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword),
      dpId_(std::move(dpId)) {}

TempHdrHandler::~TempHdrHandler() = default;

int TempHdrHandler::substituteExtHeader() {
    // runOne catches this text and reports a failed run.
    throw MessageText("The listing of records is not built yet");
}

}  // namespace velloc
