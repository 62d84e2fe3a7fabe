/*
 * Copies each card of the current header into cards in order, returning the status of the first
 * CFITSIO read that fails.
 */
#include "HeaderCards.h"

namespace velloc {

int readHeaderCards(fitsfile* fptr, std::vector<std::string>& cards) {
    cards.clear();
    int cardCount = 0;
    int fitsStatus = 0;
    if (fits_get_hdrspace(fptr, &cardCount, nullptr, &fitsStatus) != 0) return fitsStatus;
    cards.reserve(static_cast<std::size_t>(cardCount));
    for (int cardNumber = 1; cardNumber <= cardCount; ++cardNumber) {
        char card[FLEN_CARD] = {};
        // CFITSIO skips a call entered with a nonzero status, so each read starts from zero.
        fitsStatus = 0;
        if (fits_read_record(fptr, cardNumber, card, &fitsStatus) != 0) return fitsStatus;
        cards.emplace_back(card);
    }
    return 0;
}

}  // namespace velloc
