// The check of FitsHandler: what the rewrite would change, without writing.
#include <iostream>

#include "FitsFile.h"
#include "FitsFormat.h"
#include "FitsHandler.h"
#include "HeaderCards.h"
#include "HeaderComparison.h"

namespace velloc {

// The cards of the rewrite written into a scratch header, a record that
// cannot become a card reported as the rewrite reports it.
class FitsHandler::CheckSteps : public FitsHandler::UnitCardSteps {
public:
    CheckSteps(FitsHandler& handler, fitsfile* fptr, const std::vector<KeywordRep>& dbHeaderRec,
               const unsigned long* dataSum)
        : handler_(handler), fptr_(fptr), dbHeaderRec_(dbHeaderRec), dataSum_(dataSum) {}

    bool failed() const { return failed_; }

    void record(const KeywordRep& record, HeaderCardNames& writtenNames) override {
        if (handler_.storeRecord(fptr_, record, writtenNames) != 0) {
            std::cerr << "Insertion of " << record.kwName_ << " failed" << std::endl;
            failed_ = true;
        }
    }

    void irafCards() override {
        FitsRecordVect irafRecords;
        handler_.getIrafRecord(irafRecords, dbHeaderRec_);
        if (handler_.insertIrafRecords(fptr_, irafRecords) != 0) failed_ = true;
    }

    void versionCard() override {
        int fitsStatus = 0;
        if (fits_write_comment(fptr_, versionComment().c_str(), &fitsStatus) != 0) failed_ = true;
    }

    // The checksum update keeps the two cards where the records put them and
    // appends those that are missing, CHECKSUM first.
    void checksumCards(const KeywordRep&) override {
        const std::string dataSumText = dataSum_ != nullptr ? std::to_string(*dataSum_) : "0";
        for (const char* sumKeyword : {"CHECKSUM", "DATASUM"}) {
            const std::string value = std::string(sumKeyword) == "DATASUM" ? dataSumText : "0";
            int fitsStatus = 0;
            if (fits_update_key_str(fptr_, sumKeyword, value.c_str(), "", &fitsStatus) != 0) failed_ = true;
        }
    }

private:
    FitsHandler& handler_;
    fitsfile* fptr_;
    const std::vector<KeywordRep>& dbHeaderRec_;
    const unsigned long* dataSum_;
    bool failed_ = false;
};

bool FitsHandler::plannedCards(RecordIterator first, RecordIterator last, const std::vector<KeywordRep>& dbHeaderRec,
                               const unsigned long* dataSum, std::vector<std::string>& cards) {
    FitsFile scratch;
    int fitsStatus = scratch.createMemory();
    if (fitsStatus == 0 && first->extId_ > 0) {
        // An extension header is only valid after a primary one.
        long noAxes[1] = {0};
        fits_create_img(scratch.get(), BYTE_IMG, 0, noAxes, &fitsStatus);
    }
    if (fitsStatus == 0) fits_create_hdu(scratch.get(), &fitsStatus);
    if (fitsStatus != 0) {
        fits_report_error(stderr, fitsStatus);
        return false;
    }
    CheckSteps steps(*this, scratch.get(), dbHeaderRec, dataSum);
    listUnitCards(first, last, steps);
    fitsStatus = steps.failed() ? 0 : readHeaderCards(scratch.get(), cards);
    // The scratch header describes a data unit it does not hold.
    scratch.discard();
    if (fitsStatus != 0) fits_report_error(stderr, fitsStatus);
    return !steps.failed() && fitsStatus == 0;
}

int FitsHandler::checkHeaders(const std::vector<KeywordRep>& dbHeaderRec) {
    const HeaderComparison comparison(versionCommentStart(), options_.compareSums);
    bool failed = false;
    differenceCount_ = 0;
    auto groupStart = dbHeaderRec.cbegin();
    while (groupStart != dbHeaderRec.cend()) {
        const int hduNumber = groupStart->extId_ + 1;
        const auto groupEnd = unitEnd(groupStart, dbHeaderRec.cend());
        if (hduNumber > 1 && onlyPrimary_) break;

        int fitsStatus = 0;
        std::vector<std::string> fileCards;
        unsigned long dataSum = 0;
        unsigned long hduSum = 0;
        if (fits_movabs_hdu(fptr_.get(), hduNumber, nullptr, &fitsStatus) == 0) {
            fitsStatus = readHeaderCards(fptr_.get(), fileCards);
        }
        if (fitsStatus == 0 && options_.compareSums) fits_get_chksum(fptr_.get(), &dataSum, &hduSum, &fitsStatus);
        std::vector<std::string> repositoryCards;
        if (fitsStatus != 0) {
            std::cerr << "Could not read HDU " << hduNumber << " of " << fitsFileName_ << std::endl;
            fits_report_error(stderr, fitsStatus);
            failed = true;
        } else if (!plannedCards(groupStart, groupEnd, dbHeaderRec, options_.compareSums ? &dataSum : nullptr,
                                 repositoryCards)) {
            failed = true;
        } else {
            std::vector<CardDifference> differences = comparison.compare(fileCards, repositoryCards);
            // A unit whose sums add up gives all ones (or zero, its negative).
            char card[FLEN_CARD] = {};
            const bool checksumCard = fits_read_card(fptr_.get(), "CHECKSUM", card, &fitsStatus) == 0;
            fitsStatus = 0;
            if (options_.compareSums && checksumCard && hduSum != 0 && hduSum != 0xFFFFFFFFUL) {
                differences.push_back(
                    {CardDifference::CHANGED, "CHECKSUM", "not valid for the unit", "a valid checksum"});
            }
            for (const CardDifference& difference : differences) {
                std::cout << HeaderComparison::describe(fitsFileName_, hduNumber, difference) << std::endl;
            }
            differenceCount_ += static_cast<int>(differences.size());
        }
        groupStart = groupEnd;
    }
    fits_clear_errmsg();
    // Read only: the close has nothing to flush.
    fptr_.close();
    if (failed) return SUBSTITUTION_FAILED;
    return differenceCount_ == 0 ? SUBSTITUTION_OK : SUBSTITUTION_DIFFERS;
}

}  // namespace velloc
