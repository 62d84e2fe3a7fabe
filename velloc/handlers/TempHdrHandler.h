#ifndef VELLOC_TEMPHDRHANDLER_H
#define VELLOC_TEMPHDRHANDLER_H

#include <string>

#include "FrameHandler.h"
#include "RecordFormat.h"

namespace velloc {

// Lists a data product's records on standard output, as text lines or in
// one of the machine-readable forms of RecordFormat; writes no file.
class TempHdrHandler : public FrameHandler {
public:
    TempHdrHandler(std::string dpId, std::string dbServer, std::string dbUser, std::string dbPasswd,
                   bool onlyPrimExt, bool addIrafKeyword, RecordFormat::Kind format = RecordFormat::TEXT);
    ~TempHdrHandler() override;

    int substituteExtHeader() override;

private:
    void printRecord(const KeywordRep& record) const;
    // An IRAF record, listed as a record of product dpId.
    void printIrafRecord(const FitsRecord& iraf, const std::string& dpId) const;

    std::string dpId_;
    RecordFormat::Kind format_;
};

}  // namespace velloc

#endif
