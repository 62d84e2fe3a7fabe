// The IRAF keyword conversion of FrameHandler: the conversion table and the
// two operations that derive IRAF cards from a product's records and write them.
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <limits>
#include <sstream>

#include "FrameHandler.h"
#include "IrafTimeText.h"

namespace velloc {

const std::string FrameHandler::UTC_KEYWORD = "UTC";
const std::string FrameHandler::LST_KEYWORD = "LST";
FrameHandler::IrafRecordMap FrameHandler::IRAF_KEYWORD_CONV_MAP;

namespace {

// Copies text into a FitsRecord field of 81 characters; longer texts are cut
// to the 80 characters a card can hold at most.
void copyField(char (&field)[81], const std::string& text) {
    const size_t length = std::min(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

}  // namespace

void FrameHandler::initIrafKeywordConvMap() {
    const struct {
        const char* source;
        const char* irafName;
        int type;
    } CONVERSIONS[] = {
        {"HIERARCH QAV DPR TYPE", "IMAGETYP", TSTRING},
        {"HIERARCH QAV INS FILT1 NAME", "FILTER1", TSTRING},
        {"HIERARCH QAV INS FILT2 NAME", "FILTER2", TSTRING},
        {"HIERARCH QAV INS FILT3 NAME", "FILTER3", TSTRING},
        {"HIERARCH QAV INS FILT4 NAME", "FILTER4", TSTRING},
        {"HIERARCH QAV INS GRAT NAME", "GRAT", TSTRING},
        {"HIERARCH QAV INS GRAT ORDER", "ORDER", TINT},
        {"HIERARCH QAV INS GRAT WLEN", "WLEN", TDOUBLE},
        {"HIERARCH QAV INS GRAT1 NAME", "GRAT1", TSTRING},
        {"HIERARCH QAV INS GRAT1 WLEN", "WLEN1", TDOUBLE},
        {"HIERARCH QAV INS GRAT2 NAME", "GRAT2", TSTRING},
        {"HIERARCH QAV INS GRAT2 WLEN", "WLEN2", TDOUBLE},
        {"HIERARCH QAV INS GRIS1 NAME", "GRISM", TSTRING},
        {"HIERARCH QAV INS SLIT1 NAME", "SLIT", TSTRING},
        {"HIERARCH QAV INS SLIT2 NAME", "SLIT", TSTRING},
        {"HIERARCH QAV INS SLIT3 NAME", "SLIT", TSTRING},
        {"HIERARCH QAV TEL AIRM START", "AIRMASS", TDOUBLE},
        {"LST", "ST", TDOUBLE},
        {"UTC", "UT", TDOUBLE},
    };
    for (const auto& conversion : CONVERSIONS) {
        FitsRecord record;
        record.name = conversion.irafName;
        record.type = conversion.type;
        IRAF_KEYWORD_CONV_MAP[conversion.source] = record;
    }
}

void FrameHandler::getIrafRecord(FitsRecordVect& irafRecords, const std::vector<KeywordRep>& rdbHeader) {
    for (auto& entry : IRAF_KEYWORD_CONV_MAP) {
        const std::string& key = entry.first;
        FitsRecord& record = entry.second;

        auto source = rdbHeader.begin();
        while (source != rdbHeader.end() && source->kwName_ != key) ++source;
        if (source == rdbHeader.end()) continue;

        std::istringstream dbValue(source->kwValue_);
        if (key == UTC_KEYWORD || key == LST_KEYWORD) {
            record.type = TSTRING;
            std::string timeText;
            // A value that states no time gives no card rather than a made-up one.
            if (!irafTimeText(source->kwValue_, timeText)) continue;
            copyField(record.value.stringType, timeText);
            copyField(record.comment, record.name + " at start");
        } else {
            if (record.type == TDOUBLE && numberField(source->kwValue_).empty()) {
                // A value that is no number gives no card.
                continue;
            }
            if (record.type == TSTRING || record.type == TDOUBLE) {
                copyField(record.value.stringType, source->kwValue_);
            } else if (record.type == TINT) {
                int intValue = 0;
                // An order that is not an integer gives no card.
                if (!(dbValue >> intValue)) continue;
                record.value.intType = intValue;
            }
            copyField(record.comment, source->kwComment_);
        }
        irafRecords.push_back(record);
    }
}

int FrameHandler::insertIrafRecords(fitsfile* fptr, FitsRecordVect irafRecords) {
    int retStatus = 0;
    for (auto& record : irafRecords) {
        int fitsStatus = 0;
        if (record.type == TSTRING) {
            fits_write_key(fptr, TSTRING, record.name.c_str(), record.value.stringType, record.comment,
                           &fitsStatus);
        } else if (record.type == TINT) {
            fits_write_key(fptr, TINT, record.name.c_str(), &record.value.intType, record.comment, &fitsStatus);
        } else if (record.type == TDOUBLE) {
            // Replaces a card of that name where the header has one.
            const std::string card = floatCard(record.name, record.value.stringType, record.comment);
            if (card.empty()) {
                fitsStatus = BAD_C2D;
            } else {
                fits_update_card(fptr, record.name.c_str(), card.c_str(), &fitsStatus);
            }
        } else {
            continue;
        }
        if (fitsStatus != 0) {
            std::cerr << "Problem with record " << record.name << " : " << fitsStatus << std::endl;
            retStatus = -1;
        }
    }
    return retStatus;
}

}  // namespace velloc
