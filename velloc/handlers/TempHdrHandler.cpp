/*
 * Fetches a product's records and prints them to standard output in repository order, one line
 * each, as "name = value / comment" or as RecordFormat lines. When IRAF cards are wanted, they are
 * printed just before the END record of unit 0; when only the primary unit is wanted, printing
 * stops after that END.
 */
#include "TempHdrHandler.h"

#include <iostream>

#include "FitsFormat.h"
#include "MessageText.h"

namespace velloc {

TempHdrHandler::TempHdrHandler(std::string dpId, std::string dbServer, std::string dbUser, std::string dbPasswd,
                               bool onlyPrimExt, bool addIrafKeyword, RecordFormat::Kind format)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword),
      dpId_(std::move(dpId)),
      format_(format) {}

TempHdrHandler::~TempHdrHandler() = default;

int TempHdrHandler::substituteExtHeader() {

    std::vector<KeywordRep> records;
    // Nothing is printed unless the fetch succeeded; an empty result is reported and returns
    // SUBSTITUTION_USELESS.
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
                // Derived cards are attributed to the product of the first record.
                for (const auto& iraf : irafRecords) printIrafRecord(iraf, records.front().dpId_);
            }
            if (onlyPrimary_) {
                // The END is printed here because the break skips the print below.
                printRecord(record);
                break;
            }
        }
        printRecord(record);
    }
    return SUBSTITUTION_OK;
}

void TempHdrHandler::printRecord(const KeywordRep& record) const {
    if (format_ == RecordFormat::TEXT) {
        std::cout << record.kwName_ << " = " << record.kwValue_ << " / " << record.kwComment_ << std::endl;
    } else {
        std::cout << RecordFormat::line(format_, record) << std::endl;
    }
}

void TempHdrHandler::printIrafRecord(const FitsRecord& iraf, const std::string& dpId) const {
    std::string valueText;
    std::string typeLetter;
    // Integers are printed from their number, while strings and doubles arrive already as text,
    // with type letters I, C or F; any other type gives an empty value and letter.
    if (iraf.type == TINT) {
        valueText = std::to_string(iraf.value.intType);
        typeLetter = "I";
    } else if (iraf.type == TSTRING || iraf.type == TDOUBLE) {
        valueText = iraf.value.stringType;
        typeLetter = iraf.type == TSTRING ? "C" : "F";
    }
    if (format_ == RecordFormat::TEXT) {
        std::cout << iraf.name << " = " << valueText << " / " << iraf.comment << std::endl;
    } else {
        // Derived cards have no place of their own in the repository.
        const int NO_INDEX = -1;
        const KeywordRep derived(dpId, iraf.name, valueText, typeLetter, iraf.comment, 0, NO_INDEX);
        std::cout << RecordFormat::line(format_, derived) << std::endl;
    }
}

}  // namespace velloc
