#ifndef VELLOC_TEMPHDRHANDLER_H
#define VELLOC_TEMPHDRHANDLER_H

#include <string>

#include "FrameHandler.h"

namespace velloc {

// Lists a data product's records on standard output; writes no file.
class TempHdrHandler : public FrameHandler {
public:
    TempHdrHandler(std::string dpId, std::string dbServer, std::string dbUser, std::string dbPasswd,
                   bool onlyPrimExt, bool addIrafKeyword);
    ~TempHdrHandler() override;

    int substituteExtHeader() override;

private:
    std::string dpId_;
};

}  // namespace velloc

#endif
