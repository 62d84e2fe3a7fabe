// The card writer of FrameHandler: one record as a card of the current HDU.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

#include "FitsFormat.h"
#include "FrameHandler.h"

namespace velloc {

namespace {

// Reads an integer of the given range from the start of text (leading blanks
// skipped, trailing characters ignored). False when no such number is there.
template <typename Integer>
bool readInteger(const std::string& text, Integer& result) {
    std::istringstream streamValue(text);
    long long number = 0;
    if (!(streamValue >> number)) return false;
    if (number < static_cast<long long>(std::numeric_limits<Integer>::min()) ||
        number > static_cast<long long>(std::numeric_limits<Integer>::max())) {
        return false;
    }
    result = static_cast<Integer>(number);
    return true;
}

}  // namespace

bool FrameHandler::mayBeCut(const KeywordRep& record) {
    // "= " after the name, and the quotes of a text value.
    const std::size_t OTHER_CHAR_NB = 4;
    const std::string& kwName = record.kwName_;
    if (kwName.empty() || kwName == COMMENT_CARD_NAME || kwName == HISTORY_CARD_NAME) return false;
    const std::size_t nameLength = std::max<std::size_t>(kwName.size(), FITS_MAX_KEYWORD_NAME_LENGTH);
    return nameLength + record.kwValue_.size() + OTHER_CHAR_NB > static_cast<std::size_t>(FITS_CARD_BYTES);
}

int FrameHandler::storeRecord(fitsfile* fptr, const KeywordRep& keywordRec) const {
    return writeRecord(fptr, keywordRec, nullptr);
}

int FrameHandler::storeRecord(fitsfile* fptr, const KeywordRep& keywordRec, HeaderCardNames& writtenNames) const {
    return writeRecord(fptr, keywordRec, &writtenNames);
}

// A record's value in the form that CFITSIO's keyword routines take for the
// record's type letter. A floating-point card is built from the text instead.
struct FrameHandler::TypedValue {
    int recType = TSTRING;
    int logValue = 0;
    unsigned short usValue = 0;
    int intValue = 0;
    long longValue = 0;
    std::string strValue;
    // False when the text is no number of the type.
    bool numberRead = true;

    void* pointer() {
        switch (recType) {
            case TLOGICAL:
                return &logValue;
            case TINT:
                return &intValue;
            case TLONG:
                return &longValue;
            case TUSHORT:
                return &usValue;
            default:
                return &strValue[0];
        }
    }
};

FrameHandler::TypedValue FrameHandler::typedValue(const KeywordRep& keywordRec) {
    const std::string& kwValue = keywordRec.kwValue_;
    const char typeLetter = keywordRec.kwType_.empty() ? '\0' : keywordRec.kwType_[0];
    TypedValue value;
    value.strValue = kwValue;
    switch (typeLetter) {
        case 'B':
            value.recType = TLOGICAL;
            value.logValue = !kwValue.empty() && kwValue[0] == 'T' ? 1 : 0;
            break;
        case 'I':
        case 'S':
            value.recType = TINT;
            value.numberRead = readInteger(kwValue, value.intValue);
            break;
        case 'L':
            value.recType = TLONG;
            value.numberRead = readInteger(kwValue, value.longValue);
            break;
        case 'U':
            value.recType = TUSHORT;
            value.numberRead = readInteger(kwValue, value.usValue);
            break;
        case 'F':
        case 'P':
        case 'R':
            // The card is built from the text, so the repository's digits stay.
            value.recType = TDOUBLE;
            break;
        default:
            break;
    }
    return value;
}

int FrameHandler::floatCard(const std::string& name, const std::string& valueText, const std::string& comment,
                            char (&card)[FLEN_CARD]) {
    std::string newCard = name + " = " + valueText;
    if (!comment.empty()) newCard += " / " + comment;
    int kind = 0;
    int fitsStatus = 0;
    fits_parse_template(&newCard[0], card, &kind, &fitsStatus);
    return fitsStatus;
}

int FrameHandler::writeCard(fitsfile* fptr, const KeywordRep& keywordRec, TypedValue& value,
                            HeaderCardNames* writtenNames) const {
    const std::string& kwName = keywordRec.kwName_;
    const std::string& kwValue = keywordRec.kwValue_;
    const std::string& kwComment = keywordRec.kwComment_;
    // Asked only where the card goes through an update, as the answer also
    // sets CFITSIO's search position.
    auto appendOnly = [&]() { return writtenNames != nullptr && writtenNames->canAppend(fptr, kwName); };

    int fitsStatus = 0;
    if (value.recType == TDOUBLE) {
        char card[FLEN_CARD] = {};
        fitsStatus = floatCard(kwName, kwValue, kwComment, card);
        if (fitsStatus == 0 && appendOnly()) {
            // What the update does when the header has no such card.
            fits_write_record(fptr, card, &fitsStatus);
        } else {
            fits_update_card(fptr, kwName.c_str(), card, &fitsStatus);
        }
    } else if (kwName == COMMENT_CARD_NAME) {
        fits_write_comment(fptr, kwValue.c_str(), &fitsStatus);
    } else if (kwName == HISTORY_CARD_NAME) {
        fits_write_history(fptr, kwValue.c_str(), &fitsStatus);
    } else if (kwName.empty()) {
        // Eight blanks, then as much of the text as the 80-character card holds.
        char arbitraryRecord[FLEN_CARD] = {};
        std::snprintf(arbitraryRecord, sizeof arbitraryRecord, "%8s%.72s", " ", kwValue.c_str());
        fits_write_record(fptr, arbitraryRecord, &fitsStatus);
    } else if (!value.numberRead) {
        // A value that is no number of its type is refused rather than
        // written as an arbitrary number.
        fitsStatus = BAD_C2I;
    } else if (appendOnly()) {
        fits_write_key(fptr, value.recType, kwName.c_str(), value.pointer(), kwComment.c_str(), &fitsStatus);
    } else {
        fits_update_key(fptr, value.recType, kwName.c_str(), value.pointer(), kwComment.c_str(), &fitsStatus);
    }
    return fitsStatus;
}

int FrameHandler::writeRecord(fitsfile* fptr, const KeywordRep& keywordRec, HeaderCardNames* writtenNames) const {
    TypedValue value = typedValue(keywordRec);
    int cardsBefore = 0;
    int fitsStatus = 0;
    if (writtenNames != nullptr && fits_get_hdrspace(fptr, &cardsBefore, nullptr, &fitsStatus) != 0) {
        writtenNames->markUnknownCards();
    }
    fitsStatus = writeCard(fptr, keywordRec, value, writtenNames);
    if (writtenNames != nullptr) writtenNames->recordNewCards(fptr, cardsBefore);

    if (fitsStatus != 0) {
        std::cerr << "Error when inserting " << keywordRec.kwName_ << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace velloc
