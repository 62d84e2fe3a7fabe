// The check of FitsHandler: what the rewrite would change, without writing.
// The would-be headers are those the plan builds for the apply.
#include <iostream>

#include "FitsFormat.h"
#include "FitsHandler.h"
#include "HeaderCards.h"
#include "HeaderComparison.h"
#include "PlannedHeader.h"

namespace velloc {

namespace {

// The cards of header blocks, END and what follows it excluded.
std::vector<std::string> cardsOf(const std::string& header) {
    std::vector<std::string> cards;
    const std::string::size_type cardBytes = FITS_CARD_BYTES;
    for (std::string::size_type at = 0; at + cardBytes <= header.size(); at += cardBytes) {
        std::string card = header.substr(at, cardBytes);
        if (HeaderComparison::cardName(card) == FITS_END_KEYWORD) break;
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace

int FitsHandler::checkHeaders(RewritePlan& plan) {
    const HeaderComparison comparison(versionCommentStart(), options_.compareSums);
    bool failed = false;
    differenceCount_ = 0;
    for (std::size_t unit = 0; unit < plan.units.size(); ++unit) {
        if (!plan.units[unit].rewritten) continue;
        const int hduNumber = static_cast<int>(unit) + 1;

        int fitsStatus = 0;
        std::vector<std::string> fileCards;
        unsigned long dataSum = 0;
        unsigned long hduSum = 0;
        if (fits_movabs_hdu(fptr_.get(), hduNumber, nullptr, &fitsStatus) == 0) {
            fitsStatus = readHeaderCards(fptr_.get(), fileCards);
        }
        if (fitsStatus == 0 && options_.compareSums) fits_get_chksum(fptr_.get(), &dataSum, &hduSum, &fitsStatus);
        if (fitsStatus != 0) {
            std::cerr << "Could not read HDU " << hduNumber << " of " << fitsFileName_ << std::endl;
            fits_report_error(stderr, fitsStatus);
            failed = true;
            continue;
        }
        // Without the data sums, DATASUM and CHECKSUM are not compared: any
        // sum gives the planned cards their place.
        PlannedHeader& planned = plan.headers[unit];
        const long long headerBytes = plan.units[unit].newHeaderBytes;
        std::string header;
        fitsStatus = planned.closed ? finishChecksums(planned.scratch.get(), headerBytes, dataSum, header)
                                    : plannedHeaderBytes(planned.scratch.get(), headerBytes, header);
        if (fitsStatus != 0) {
            fits_report_error(stderr, fitsStatus);
            failed = true;
            continue;
        }

        std::vector<CardDifference> differences = comparison.compare(fileCards, cardsOf(header));
        // A unit whose sums add up gives all ones (or zero, its negative).
        char card[FLEN_CARD] = {};
        const bool checksumCard = fits_read_card(fptr_.get(), "CHECKSUM", card, &fitsStatus) == 0;
        if (options_.compareSums && checksumCard && hduSum != 0 && hduSum != 0xFFFFFFFFUL) {
            differences.push_back({CardDifference::CHANGED, "CHECKSUM", "not valid for the unit", "a valid checksum"});
        }
        for (const CardDifference& difference : differences) {
            std::cout << HeaderComparison::describe(fitsFileName_, hduNumber, difference) << std::endl;
        }
        differenceCount_ += static_cast<int>(differences.size());
    }
    fits_clear_errmsg();
    // Read only: the close has nothing to flush.
    fptr_.close();
    if (failed) return SUBSTITUTION_FAILED;
    return differenceCount_ == 0 ? SUBSTITUTION_OK : SUBSTITUTION_DIFFERS;
}

}  // namespace velloc
