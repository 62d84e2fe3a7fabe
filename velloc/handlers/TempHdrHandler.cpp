#include "TempHdrHandler.h"

#include <iostream>

#include "FitsFormat.h"
#include "MessageText.h"

namespace velloc {

TempHdrHandler::TempHdrHandler(std::string dpId, std::string dbServer, std::string dbUser, std::string dbPasswd,
                               bool onlyPrimExt, bool addIrafKeyword)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword),
      dpId_(std::move(dpId)) {}

TempHdrHandler::~TempHdrHandler() = default;

int TempHdrHandler::substituteExtHeader() {

    std::vector<KeywordRep> records;
    if (getDBHeader(dpId_, records) == -1) throw MessageText("Could not get header from the database");
    if (records.empty()) {
        std::cerr << "No data available for " << dpId_ << " in the database " << "No substitution performed "
                  << std::endl;
        return SUBSTITUTION_USELESS;
    }

    for (const auto& record : records) {
        if (record.kwName_ == FITS_END_KEYWORD && record.extId_ == 0) {
            if (addIrafKeyword_) {
                FitsRecordVect irafRecords;
                getIrafRecord(irafRecords, records);
                for (const auto& iraf : irafRecords) {
                    std::cout << iraf.name << " = ";
                    if (iraf.type == TINT) {
                        std::cout << iraf.value.intType;
                    } else if (iraf.type == TSTRING || iraf.type == TDOUBLE) {
                        std::cout << iraf.value.stringType;
                    }
                    std::cout << " / " << iraf.comment << std::endl;
                }
            }
            if (onlyPrimary_) {
                std::cout << record.kwName_ << " = " << record.kwValue_ << " / " << record.kwComment_ << std::endl;
                break;
            }
        }
        std::cout << record.kwName_ << " = " << record.kwValue_ << " / " << record.kwComment_ << std::endl;
    }
    return SUBSTITUTION_OK;
}

}  // namespace velloc
