// The plan phase of FitsHandler, on a read-only view of the file: the check
// that the headers the records give every rewritten unit describe the data
// unit the file holds, and the new headers themselves, built card by card in
// scratch files in memory exactly as CFITSIO writes them.
#include <fcntl.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "FitsFormat.h"
#include "FitsHandler.h"
#include "MessageText.h"
#include "PlannedHeader.h"

namespace velloc {

namespace {

// Collects what is written to std::cerr while it lives: the reports of the
// cards are given only once the whole plan is known to fit the file, as a
// rewrite that stops at an inconsistency reports nothing else.
class CerrCapture {
public:
    CerrCapture() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CerrCapture() { restore(); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;

    // Puts std::cerr back and gives what was written meanwhile.
    std::string release() {
        restore();
        return captured_.str();
    }

private:
    void restore() {
        if (saved_ == nullptr) return;
        std::cerr.rdbuf(saved_);
        saved_ = nullptr;
    }

    std::ostringstream captured_;
    std::streambuf* saved_;
};

// A card padded with blanks to its 80 characters.
std::string paddedCard(const char* text) {
    std::string card(text);
    card.resize(FITS_CARD_BYTES, ' ');
    return card;
}

// The header of a primary HDU without data, which an extension follows.
std::string emptyPrimaryHeader() {
    std::string header = paddedCard("SIMPLE  =                    T") + paddedCard("BITPIX  =                    8") +
                         paddedCard("NAXIS   =                    0") + paddedCard("EXTEND  =                    T") +
                         paddedCard(FITS_END_KEYWORD);
    header.resize(FITS_BLOCK_BYTES, ' ');
    return header;
}

const char* hduTypeName(int hduType) {
    switch (hduType) {
        case IMAGE_HDU:
            return "IMAGE";
        case ASCII_TBL:
            return "TABLE";
        case BINARY_TBL:
            return "BINTABLE";
        default:
            return "no valid header";
    }
}

long long blocksFor(long long cards) {
    return (cards + FITS_CARDS_PER_BLOCK - 1) / FITS_CARDS_PER_BLOCK * FITS_BLOCK_BYTES;
}

bool hasCard(fitsfile* fptr, const char* keyword) {
    char card[FLEN_CARD] = {};
    int fitsStatus = 0;
    const bool found = fits_read_card(fptr, keyword, card, &fitsStatus) == 0;
    fits_clear_errmsg();
    return found;
}

}  // namespace

int FitsHandler::planRewrite(const std::vector<KeywordRep>& dbHeaderRec, RewritePlan& plan) {
    int hduCount = 0;
    int fitsStatus = 0;
    if (fits_get_num_hdus(fptr_.get(), &hduCount, &fitsStatus) != 0) {
        throw MessageText("Could not get the number of hdus for " + fitsFileName_);
    }
    plan.units.assign(static_cast<size_t>(hduCount), UnitRewrite());
    plan.headers.clear();
    plan.headers.resize(static_cast<size_t>(hduCount));
    for (int hduIndex = 1; hduIndex <= hduCount; ++hduIndex) {
        UnitLayout inFile;
        UnitRewrite& unit = plan.units[static_cast<size_t>(hduIndex - 1)];
        LONGLONG headStart = 0;
        LONGLONG dataStart = 0;
        LONGLONG dataEnd = 0;
        fitsStatus = 0;
        if (!fileLayout(hduIndex, inFile) ||
            fits_get_hduaddrll(fptr_.get(), &headStart, &dataStart, &dataEnd, &fitsStatus) != 0) {
            throw MessageText("Could not read the layout of extension " + std::to_string(hduIndex - 1) + " of " +
                              fitsFileName_);
        }
        unit.headStart = headStart;
        unit.dataStart = dataStart;
        unit.dataEnd = dataEnd;
        unit.dataLength = inFile.dataLength;
        unit.fillByte = inFile.hduType == ASCII_TBL ? ' ' : 0;
        unit.newHeaderBytes = inFile.headerBytes;
        plan.fileSize = std::max(plan.fileSize, static_cast<long long>(dataEnd));
    }
    long long size = 0;
    {
        OpenFile file(*options_.fileSystem);
        if (file.open(fitsFilePath_, O_RDONLY) != 0 || options_.fileSystem->size(file.fd(), size) != 0) {
            throw MessageText("Could not read the size of " + fitsFileName_);
        }
    }
    plan.fileSize = size;

    int retStatus = SUBSTITUTION_OK;
    CerrCapture reports;
    auto groupStart = dbHeaderRec.cbegin();
    while (groupStart != dbHeaderRec.cend()) {
        const int extId = groupStart->extId_;
        const auto groupEnd = unitEnd(groupStart, dbHeaderRec.cend());

        if (extId < 0) {
            // Such records would land in whatever header is current, before
            // it is emptied; they belong to no header unit.
            throw MessageText("Inconsistency between the file " + fitsFileName_ +
                              " and the db: records without extension number, please contact quor");
        }
        if (extId > 0 && onlyPrimary_) break;

        PlannedHeader& header = plan.headers[static_cast<size_t>(extId)];
        UnitRewrite& unit = plan.units[static_cast<size_t>(extId)];
        if (planHeader(groupStart, groupEnd, dbHeaderRec, header) != SUBSTITUTION_OK) retStatus = SUBSTITUTION_FAILED;
        checkPlannedLayout(extId, header, unit);
        unit.rewritten = true;
        unit.sumWanted = header.closed;
        groupStart = groupEnd;
    }

    std::string error;
    RewriteApplier reader(*options_.fileSystem, fitsFilePath_, fitsFileName_, options_.sync);
    if (reader.checkFills(plan.units, error) != 0) throw MessageText(error);
    std::cerr << reports.release() << std::flush;
    return retStatus;
}

// Writes the cards of the rewrite into a scratch header, each failure
// reported and remembered.
class FitsHandler::PlanSteps : public FitsHandler::UnitCardSteps {
public:
    PlanSteps(FitsHandler& handler, PlannedHeader& header, const std::vector<KeywordRep>& dbHeaderRec)
        : handler_(handler), header_(header), dbHeaderRec_(dbHeaderRec) {}

    int status() const { return retStatus_; }

    void record(const KeywordRep& keywordRec) override {
        if (handler_.storeRecord(header_.scratch.get(), keywordRec) != 0) {
            std::cerr << "Insertion of " << keywordRec.kwName_ << " failed" << std::endl;
            retStatus_ = SUBSTITUTION_FAILED;
        }
        if (keywordRec.kwName_ == DATASUM_KEYWORD) header_.datasumRecord = &keywordRec;
    }

    void irafCards() override {
        FitsRecordVect irafRecords;
        handler_.getIrafRecord(irafRecords, dbHeaderRec_);
        if (handler_.insertIrafRecords(header_.scratch.get(), irafRecords) != 0) retStatus_ = SUBSTITUTION_FAILED;
    }

    void versionCard() override {
        if (addVersion(header_.scratch.get()) != 0) {
            std::cerr << "Could not add comment to " << handler_.fitsFileId_ << std::endl;
            retStatus_ = SUBSTITUTION_FAILED;
        }
    }

    // The checksums are completed once the data sum is known.
    void checksumCards(const KeywordRep&) override { header_.closed = true; }

private:
    const std::string DATASUM_KEYWORD = "DATASUM";

    FitsHandler& handler_;
    PlannedHeader& header_;
    const std::vector<KeywordRep>& dbHeaderRec_;
    int retStatus_ = SUBSTITUTION_OK;
};

int FitsHandler::planHeader(RecordIterator first, RecordIterator last, const std::vector<KeywordRep>& dbHeaderRec,
                            PlannedHeader& header) {
    int fitsStatus = header.scratch.createMemory();
    if (fitsStatus == 0 && first->extId_ > 0) {
        // An extension header is only valid after a primary one.
        long noAxes[1] = {0};
        fits_create_img(header.scratch.get(), BYTE_IMG, 0, noAxes, &fitsStatus);
    }
    if (fitsStatus == 0) fits_create_hdu(header.scratch.get(), &fitsStatus);
    if (fitsStatus != 0) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Could not build the headers of " + fitsFileName_ + " in memory");
    }

    PlanSteps steps(*this, header, dbHeaderRec);
    listUnitCards(first, last, steps);
    return steps.status();
}

void FitsHandler::checkPlannedLayout(int extId, PlannedHeader& header, UnitRewrite& unit) {
    UnitLayout inFile;
    UnitLayout inDb;
    const bool fileOk = fileLayout(extId + 1, inFile);
    // CFITSIO derives the data unit from the header when it reads one: the
    // planned header is read back from a copy that holds only the headers.
    int cardCount = 0;
    int fitsStatus = 0;
    fits_get_hdrspace(header.scratch.get(), &cardCount, nullptr, &fitsStatus);
    std::string headers;
    const bool planned = fitsStatus == 0 && plannedHeaderBytes(header.scratch.get(), blocksFor(cardCount + 1),
                                                               headers) == 0;
    if (extId > 0) headers = emptyPrimaryHeader() + headers;
    const bool dbOk = planned && headersLayout(headers, extId > 0 ? 2 : 1, inDb);
    if (!fileOk || !dbOk || inFile.hduType != inDb.hduType || inFile.dataLength != inDb.dataLength ||
        inFile.dataBytes != inDb.dataBytes) {
        std::ostringstream text;
        text << "Inconsistency between the data unit of extension " << extId << " in the file " << fitsFileName_
             << " (" << hduTypeName(fileOk ? inFile.hduType : -1) << ", " << inFile.dataLength
             << " bytes) and the header of extension " << extId << " in the db (";
        if (dbOk) {
            text << hduTypeName(inDb.hduType) << ", " << inDb.dataLength << " bytes";
        } else {
            text << hduTypeName(-1);
        }
        text << "), please contact quor";
        throw MessageText(text.str());
    }

    if (inFile.heapBytes > 0) {
        // CFITSIO gives the variable-length columns of a table with a heap
        // the length of their longest array whenever it closes the table.
        fits_movabs_hdu(fptr_.get(), extId + 1, nullptr, &fitsStatus);
        fitsStatus = updateHeapForms(header.scratch.get(), fptr_.get());
        if (fitsStatus != 0) {
            fits_report_error(stderr, fitsStatus);
            throw MessageText("Could not read the variable-length arrays of extension " + std::to_string(extId) +
                              " of " + fitsFileName_);
        }
    }

    // The checksum update adds the two cards where they are missing. The
    // emptied header keeps its blocks, so a header only grows.
    if (header.closed) {
        cardCount += hasCard(header.scratch.get(), "CHECKSUM") ? 0 : 1;
        cardCount += hasCard(header.scratch.get(), "DATASUM") ? 0 : 1;
    }
    unit.newHeaderBytes = std::max(blocksFor(cardCount + 1), inFile.headerBytes);
}

bool FitsHandler::headersLayout(std::string& headers, int hduIndex, UnitLayout& layout) {
    void* buffer = &headers[0];
    size_t bufferSize = headers.size();
    FitsFile copy;
    if (copy.openMemory("scratch", &buffer, &bufferSize) != 0) {
        fits_clear_errmsg();
        return false;
    }
    int fitsStatus = 0;
    fits_movabs_hdu(copy.get(), hduIndex, nullptr, &fitsStatus);
    const bool known = currentLayout(copy.get(), layout, fitsStatus);
    // Read only: the close has nothing to flush.
    copy.close();
    return known;
}

bool FitsHandler::fileLayout(int hduIndex, UnitLayout& layout) {
    int fitsStatus = 0;
    fits_movabs_hdu(fptr_.get(), hduIndex, nullptr, &fitsStatus);
    return currentLayout(fptr_.get(), layout, fitsStatus);
}

bool FitsHandler::currentLayout(fitsfile* fptr, UnitLayout& layout, int fitsStatus) {
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    bool known = fitsStatus == 0;
    if (known) {
        fitsStatus = 0;
        known = fits_get_hdu_type(fptr, &layout.hduType, &fitsStatus) == 0;
    }
    if (known) {
        fitsStatus = 0;
        known = fits_get_hduaddrll(fptr, &headStart, &dataStart, &dataEnd, &fitsStatus) == 0;
    }
    if (known) {
        fitsStatus = 0;
        known = fits_get_hdrspace(fptr, &layout.cardCount, nullptr, &fitsStatus) == 0;
    }
    layout.dataBytes = dataEnd - dataStart;
    layout.heapBytes = fptr->Fptr->heapsize;
    layout.headerBytes = dataStart - headStart;
    // Where CFITSIO's fill check starts: the data end as the header defines it.
    layout.dataLength = fptr->Fptr->heapstart + fptr->Fptr->heapsize;
    fits_clear_errmsg();
    return known;
}

}  // namespace velloc
