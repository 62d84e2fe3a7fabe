#include "HeaderCardNames.h"

#include <cctype>

namespace velloc {

std::string HeaderCardNames::comparable(const std::string& name) {
    const std::string HIERARCH_PREFIX = "HIERARCH";
    std::string result;
    result.reserve(name.size());
    for (char c : name) {
        if (c != ' ') result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (result.compare(0, HIERARCH_PREFIX.size(), HIERARCH_PREFIX) == 0) result.erase(0, HIERARCH_PREFIX.size());
    return result;
}

bool HeaderCardNames::canAppend(fitsfile* fptr, const std::string& name) const {
    // CFITSIO searches for at most FLEN_KEYWORD - 1 characters of a name.
    if (unknownCards_ || name.find_first_of("*?#") != std::string::npos || name.size() >= FLEN_KEYWORD - 1) {
        return false;
    }
    const std::string key = comparable(name);
    if (key.empty() || names_.count(key) != 0) return false;

    int cardCount = 0;
    int nextCard = 0;
    int fitsStatus = 0;
    if (fits_get_hdrpos(fptr, &cardCount, &nextCard, &fitsStatus) != 0) return false;
    // A search that finds nothing reads every card, from the search position
    // to the end and then from the start; it ends past the last card when it
    // started at the first one.
    if (nextCard == 1 && cardCount > 0) {
        char card[FLEN_CARD] = {};
        fitsStatus = 0;
        if (fits_read_record(fptr, cardCount, card, &fitsStatus) != 0) return false;
    }
    return true;
}

void HeaderCardNames::recordNewCards(fitsfile* fptr, int cardsBefore) {
    int cardCount = 0;
    int nextCard = 0;
    int fitsStatus = 0;
    if (fits_get_hdrpos(fptr, &cardCount, &nextCard, &fitsStatus) != 0) {
        unknownCards_ = true;
        return;
    }
    char card[FLEN_CARD] = {};
    char name[FLEN_KEYWORD] = {};
    for (int cardIndex = cardsBefore + 1; cardIndex <= cardCount && !unknownCards_; ++cardIndex) {
        int nameLength = 0;
        fitsStatus = 0;
        if (fits_read_record(fptr, cardIndex, card, &fitsStatus) != 0 ||
            fits_get_keyname(card, name, &nameLength, &fitsStatus) != 0) {
            unknownCards_ = true;
        } else {
            names_.insert(comparable(name));
        }
    }
    // Reading a card moves the search position to the card after it.
    fitsStatus = 0;
    fits_read_record(fptr, nextCard - 1 > 0 ? nextCard - 1 : 0, card, &fitsStatus);
    if (fitsStatus != 0) unknownCards_ = true;
}

void HeaderCardNames::clear() {
    names_.clear();
    unknownCards_ = false;
}

}  // namespace velloc
