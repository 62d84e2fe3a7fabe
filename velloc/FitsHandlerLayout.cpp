// The check, made before anything is written, that the headers the records
// will give the file describe the data units that the file holds.
#include <iostream>
#include <sstream>
#include <streambuf>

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

// Owns a scratch in-memory FITS file; closing it writes nothing anywhere.
class ScratchFits {
public:
    ScratchFits() {
        int fitsStatus = 0;
        if (fits_create_file(&fptr_, "mem://", &fitsStatus) != 0) fptr_ = nullptr;
    }
    ~ScratchFits() {
        int fitsStatus = 0;
        if (fptr_ != nullptr) fits_close_file(fptr_, &fitsStatus);
    }
    ScratchFits(const ScratchFits&) = delete;
    ScratchFits& operator=(const ScratchFits&) = delete;
    fitsfile* get() const { return fptr_; }

private:
    fitsfile* fptr_ = nullptr;
};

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

void FitsHandler::checkUnitLayouts(const std::vector<KeywordRep>& dbHeaderRec) {
    auto groupStart = dbHeaderRec.begin();
    while (groupStart != dbHeaderRec.end()) {
        const int extId = groupStart->extId_;
        auto groupEnd = groupStart;
        while (groupEnd != dbHeaderRec.end() && groupEnd->extId_ == extId) ++groupEnd;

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
        const bool dbOk = scratchLayout(groupStart, groupEnd, inDb);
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
        groupStart = groupEnd;
    }
}

bool FitsHandler::scratchLayout(std::vector<KeywordRep>::const_iterator first,
                                std::vector<KeywordRep>::const_iterator last, UnitLayout& layout) const {
    const std::string HDU_END_KEYWORD = "END";

    ScratchFits scratch;
    if (scratch.get() == nullptr) return false;
    fitsfile* fptr = scratch.get();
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
        for (auto record = first; record != last; ++record) {
            if (record->kwName_ != HDU_END_KEYWORD) storeRecord(fptr, *record);
        }
    }

    // Closing the header makes CFITSIO derive the data unit from its cards.
    fitsStatus = 0;
    fits_set_hdustruc(fptr, &fitsStatus);
    return currentLayout(fptr, layout, fitsStatus);
}

bool FitsHandler::fileLayout(int hduIndex, UnitLayout& layout) {
    int fitsStatus = 0;
    fits_movabs_hdu(fptr_, hduIndex, nullptr, &fitsStatus);
    return currentLayout(fptr_, layout, fitsStatus);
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
    // Where CFITSIO's fill check starts: the data end as the header defines it.
    layout.dataLength = fptr->Fptr->heapstart + fptr->Fptr->heapsize;
    fits_clear_errmsg();
    return known;
}

}  // namespace velloc
