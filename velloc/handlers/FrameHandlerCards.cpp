// The card writer of FrameHandler: one record as the cards of the current HDU.
#include <algorithm>
#include <iostream>

#include "FitsFormat.h"
#include "FrameHandler.h"

namespace velloc {

// Counts the name as at least the standard keyword length and adds the four characters below; with
// 8 and 80 as the constants, a 5-letter name with a 69-character value gives 8 + 69 + 4 = 81 > 80,
// so the value is read back.
bool FrameHandler::mayBeCut(const KeywordRep& record) {
    // "= " after the name, and the quotes of a text value.
    const std::size_t OTHER_CHAR_NB = 4;
    const std::string& kwName = record.kwName_;
    if (kwName.empty() || kwName == COMMENT_CARD_NAME || kwName == HISTORY_CARD_NAME) return false;
    const std::size_t nameLength = std::max<std::size_t>(kwName.size(), FITS_MAX_KEYWORD_NAME_LENGTH);
    return nameLength + record.kwValue_.size() + OTHER_CHAR_NB > static_cast<std::size_t>(FITS_CARD_BYTES);
}

// formatRecordCards decides the cards and any refusal; report only adds two lines naming the
// keyword and extension identifier, and a refused result is still returned so the caller decides
// what to skip.
RecordCards FrameHandler::recordCards(const KeywordRep& keywordRec, bool report) {
    RecordCards formatted =
        formatRecordCards(keywordRec.kwName_, keywordRec.kwValue_, keywordRec.kwType_, keywordRec.kwComment_);
    if (formatted.refused() && report) {
        std::cerr << "Keyword " << keywordRec.kwName_ << " of extension " << keywordRec.extId_ << " "
                  << formatted.refusal << std::endl;
        std::cerr << "Error when inserting " << keywordRec.kwName_ << std::endl;
    }
    return formatted;
}

// A unit is a run of consecutive records with the same extId_, so records must already be grouped
// by unit. Example: 0:END, 0:A, 1:XTENSION becomes 0:A, 0:END, 1:XTENSION.
void FrameHandler::endRecordsLast(std::vector<KeywordRep>& records) {
    auto unitStart = records.begin();
    while (unitStart != records.end()) {
        auto unitEnd = unitStart;
        while (unitEnd != records.end() && unitEnd->extId_ == unitStart->extId_) ++unitEnd;
        std::stable_partition(unitStart, unitEnd,
                              [](const KeywordRep& record) { return record.kwName_ != FITS_END_KEYWORD; });
        unitStart = unitEnd;
    }
}

std::string FrameHandler::floatCard(const std::string& name, const std::string& valueText,
                                    const std::string& comment) {
    const RecordCards formatted = formatRecordCards(name, valueText, "F", comment);
    // Only a single card that was not refused counts; insertIrafRecords turns the empty result
    // into BAD_C2D.
    return formatted.refused() || formatted.cards.size() != 1 ? std::string() : formatted.cards[0];
}

int FrameHandler::storeRecord(fitsfile* fptr, const KeywordRep& keywordRec) const {
    const RecordCards formatted = recordCards(keywordRec, true);
    if (formatted.refused()) return -1;
    // The header was emptied: every card is appended, so records that share
    // a name each keep their own card.
    int fitsStatus = 0;
    // CFITSIO routines do nothing once status is nonzero, so after a refused card the rest are
    // skipped and one message covers the record.
    for (const std::string& card : formatted.cards) fits_write_record(fptr, card.c_str(), &fitsStatus);
    if (fitsStatus != 0) {
        std::cerr << "Error when inserting " << keywordRec.kwName_ << std::endl;
        return -1;
    }
    return 0;
}

bool FrameHandler::readWholeValue(fitsfile* fptr, const KeywordRep& keywordRec, std::string& value) {
    int fitsStatus = 0;
    if (!isTextType(keywordRec.kwType_)) {
        char field[FLEN_VALUE] = {};
        if (fits_read_keyword(fptr, keywordRec.kwName_.c_str(), field, nullptr, &fitsStatus) != 0) return false;
        value = field;
        return true;
    }
    char* text = nullptr;
    // CFITSIO allocates the text; it is freed on both paths, on failure only if it was allocated.
    if (fits_read_key_longstr(fptr, keywordRec.kwName_.c_str(), &text, nullptr, &fitsStatus) != 0) {
        int freeStatus = 0;
        if (text != nullptr) fits_free_memory(text, &freeStatus);
        return false;
    }
    value = text;
    fitsStatus = 0;
    fits_free_memory(text, &fitsStatus);
    return true;
}

}  // namespace velloc
