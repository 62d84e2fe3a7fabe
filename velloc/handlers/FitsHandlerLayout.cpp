// The checks, made before anything is written, that the headers the records
// will give the file describe the data units that the file holds, and the
// preparation of the file: every header gets its final size before the
// rewrite, so that CFITSIO never has to move a data unit.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "FitsFormat.h"
#include "FitsHandler.h"
#include "MessageText.h"

namespace velloc {

namespace {

// Sends std::cerr nowhere while it lives: the scratch build repeats the
// card writes of the rewrite, whose reports belong to the rewrite alone.
class CerrSilencer {
public:
    CerrSilencer() : saved_(std::cerr.rdbuf(nullptr)) {}
    ~CerrSilencer() {
        std::cerr.rdbuf(saved_);
        std::cerr.clear();
    }
    CerrSilencer(const CerrSilencer&) = delete;
    CerrSilencer& operator=(const CerrSilencer&) = delete;

private:
    std::streambuf* saved_;
};

// A card padded with blanks to its 80 characters.
std::string paddedCard(const char* text) {
    std::string card(text);
    card.resize(FLEN_CARD - 1, ' ');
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

}  // namespace

void FitsHandler::checkUnitLayouts(const std::vector<KeywordRep>& dbHeaderRec,
                                   std::vector<UnitPlacement>& placements) {

    int hduCount = 0;
    int fitsStatus = 0;
    if (fits_get_num_hdus(fptr_.get(), &hduCount, &fitsStatus) != 0) {
        throw MessageText("Could not get the number of hdus for " + fitsFileName_);
    }
    placements.assign(static_cast<size_t>(hduCount), UnitPlacement());
    for (int hduIndex = 1; hduIndex <= hduCount; ++hduIndex) {
        UnitLayout inFile;
        UnitPlacement& placement = placements[static_cast<size_t>(hduIndex - 1)];
        LONGLONG dataEnd = 0;
        fitsStatus = 0;
        if (!fileLayout(hduIndex, inFile) ||
            fits_get_hduaddrll(fptr_.get(), &placement.headStart, &placement.dataStart, &dataEnd, &fitsStatus) != 0) {
            throw MessageText("Could not read the layout of extension " + std::to_string(hduIndex - 1) + " of " +
                              fitsFileName_);
        }
        placement.dataEnd = dataEnd;
        placement.newHeaderBytes = inFile.headerBytes;
    }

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

        UnitLayout inFile;
        UnitLayout inDb;
        const bool fileOk = fileLayout(extId + 1, inFile);
        const bool dbOk = scratchLayout(groupStart, groupEnd, dbHeaderRec, inDb);
        if (!fileOk || !dbOk || inFile.hduType != inDb.hduType || inFile.dataLength != inDb.dataLength ||
            inFile.dataBytes != inDb.dataBytes) {
            std::ostringstream text;
            text << "Inconsistency between the data unit of extension " << extId << " in the file "
                 << fitsFileName_ << " (" << hduTypeName(fileOk ? inFile.hduType : -1) << ", " << inFile.dataLength
                 << " bytes) and the header of extension " << extId << " in the db (";
            if (dbOk) {
                text << hduTypeName(inDb.hduType) << ", " << inDb.dataLength << " bytes";
            } else {
                text << hduTypeName(-1);
            }
            text << "), please contact quor";
            throw MessageText(text.str());
        }

        UnitPlacement& placement = placements[static_cast<size_t>(extId)];
        // Deleting cards keeps a header's blocks, so a header only grows.
        const long long neededBytes = (inDb.cardCount + 1 + FITS_CARDS_PER_BLOCK - 1) / FITS_CARDS_PER_BLOCK * FITS_BLOCK_BYTES;
        placement.newHeaderBytes = std::max(neededBytes, inFile.headerBytes);
        placement.dataLength = inDb.dataLength;
        placement.fillByte = inDb.hduType == ASCII_TBL ? ' ' : 0;
        // Only a unit closed by its END record gets its checksums; a unit with
        // a heap leaves them to CFITSIO, which also rewrites the heap's TFORMs.
        const bool closed = std::any_of(groupStart, groupEnd,
                                        [&](const KeywordRep& record) { return record.kwName_ == FITS_END_KEYWORD; });
        placement.sumWanted = closed && inDb.heapBytes == 0 && inFile.heapBytes == 0;
        groupStart = groupEnd;
    }
}

void FitsHandler::makeRoom(const std::vector<UnitPlacement>& placements) {
    // The units move under CFITSIO's feet: close the file first (nothing has
    // been written to it) and open it again once they are in place.
    fptr_.close();

    std::string error;
    DataUnitMover mover(fitsFilePath_, fitsFileName_, *options_.fileSystem);
    const int moved = mover.prepare(placements, dataSums_, error);

    const int fitsStatus = fptr_.openDisk(fitsFilePath_, READWRITE);
    if (fitsStatus != 0) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Issue when opening " + fitsFilePath_);
    }
    if (moved != 0) throw MessageText(error);
}

bool FitsHandler::scratchLayout(std::vector<KeywordRep>::const_iterator first,
                                std::vector<KeywordRep>::const_iterator last,
                                const std::vector<KeywordRep>& dbHeaderRec, UnitLayout& layout) {
    FitsFile scratch;
    if (scratch.createMemory() != 0) return false;
    std::string headers;
    int cardCount = 0;
    const bool written = writeScratchHeader(scratch.get(), first, last, dbHeaderRec, headers, cardCount);
    scratch.discard();
    if (!written) return false;
    layout.cardCount = cardCount;
    return headersLayout(headers, first->extId_ > 0 ? 2 : 1, layout);
}

// The cards of the rewrite, written into a scratch header with no report:
// the reports belong to the rewrite. The checksum cards get a placeholder
// value of the same width.
class FitsHandler::ScratchSteps : public FitsHandler::UnitCardSteps {
public:
    ScratchSteps(FitsHandler& handler, fitsfile* fptr, const std::vector<KeywordRep>& dbHeaderRec)
        : handler_(handler), fptr_(fptr), dbHeaderRec_(dbHeaderRec) {}

    void record(const KeywordRep& record) override { handler_.storeRecord(fptr_, record); }

    void irafCards() override {
        FitsRecordVect irafRecords;
        handler_.getIrafRecord(irafRecords, dbHeaderRec_);
        handler_.insertIrafRecords(fptr_, irafRecords);
    }

    void versionCard() override {
        int fitsStatus = 0;
        fits_write_comment(fptr_, versionComment().c_str(), &fitsStatus);
    }

    // The checksum update adds the two cards where they are missing.
    void checksumCards(const KeywordRep&) override {
        for (const char* sumKeyword : {"CHECKSUM", "DATASUM"}) {
            char card[FLEN_CARD] = {};
            int fitsStatus = 0;
            if (fits_read_card(fptr_, sumKeyword, card, &fitsStatus) == KEY_NO_EXIST) {
                fitsStatus = 0;
                fits_write_key_str(fptr_, sumKeyword, "0", "", &fitsStatus);
            }
        }
    }

private:
    FitsHandler& handler_;
    fitsfile* fptr_;
    const std::vector<KeywordRep>& dbHeaderRec_;
};

bool FitsHandler::writeScratchHeader(fitsfile* fptr, std::vector<KeywordRep>::const_iterator first,
                                     std::vector<KeywordRep>::const_iterator last,
                                     const std::vector<KeywordRep>& dbHeaderRec, std::string& headers,
                                     int& cardCount) {
    int fitsStatus = 0;
    if (first->extId_ > 0) {
        // An extension header is only valid after a primary one.
        long noAxes[1] = {0};
        if (fits_create_img(fptr, BYTE_IMG, 0, noAxes, &fitsStatus) != 0) return false;
    }
    fitsStatus = 0;
    if (fits_create_hdu(fptr, &fitsStatus) != 0) {
        fits_clear_errmsg();
        return false;
    }

    {
        CerrSilencer silence;
        ScratchSteps steps(*this, fptr, dbHeaderRec);
        listUnitCards(first, last, steps);
    }

    // CFITSIO derives the data unit from the header when it reads one. Closing
    // the scratch header would do it too, but would also allocate the whole
    // data unit in memory; the header is read back into a copy holding only
    // the headers instead.
    fitsStatus = 0;
    if (fits_get_hdrspace(fptr, &cardCount, nullptr, &fitsStatus) != 0) return false;
    if (first->extId_ > 0) headers = emptyPrimaryHeader();
    for (int cardIndex = 1; cardIndex <= cardCount; ++cardIndex) {
        char card[FLEN_CARD] = {};
        fitsStatus = 0;
        if (fits_read_record(fptr, cardIndex, card, &fitsStatus) != 0) return false;
        headers += paddedCard(card);
    }
    headers += paddedCard(FITS_END_KEYWORD);
    headers.resize((headers.size() + FITS_BLOCK_BYTES - 1) / FITS_BLOCK_BYTES * FITS_BLOCK_BYTES, ' ');
    return true;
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
    const int cardCount = layout.cardCount;
    const bool known = currentLayout(copy.get(), layout, fitsStatus);
    layout.cardCount = cardCount;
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
