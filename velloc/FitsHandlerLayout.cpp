// The checks, made before anything is written, that the headers the records
// will give the file describe the data units that the file holds, and that
// the file system has room for the headers' growth.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

const long long BLOCK_BYTES = 2880;
const int CARDS_PER_BLOCK = 36;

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

long long FitsHandler::checkUnitLayouts(const std::vector<KeywordRep>& dbHeaderRec) {
    long long growth = 0;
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
        // Deleting cards keeps a header's blocks, so a header only grows.
        const long long neededBytes = (inDb.cardCount + 1 + CARDS_PER_BLOCK - 1) / CARDS_PER_BLOCK * BLOCK_BYTES;
        if (neededBytes > inFile.headerBytes) growth += neededBytes - inFile.headerBytes;
        groupStart = groupEnd;
    }
    return growth;
}

void FitsHandler::reserveGrowth(long long growth) const {
    if (growth <= 0) return;
    char path[FLEN_FILENAME] = {};
    int fitsStatus = 0;
    if (fits_file_name(fptr_, path, &fitsStatus) != 0) return;
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return;
    struct stat fileStat {};
    int error = fstat(fd, &fileStat) == 0 ? 0 : errno;
    if (error == 0) {
        // Blocks past the end of the file, kept for the data CFITSIO shifts
        // there: a file system too full to take them says so now, before a
        // shift could stop halfway through the data.
        error = fallocate(fd, FALLOC_FL_KEEP_SIZE, fileStat.st_size, growth) == 0 ? 0 : errno;
    }
    close(fd);
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
        throw MessageText("Not enough space to rewrite the headers of " + fitsFileName_ + " (" +
                          std::to_string(growth) + " more bytes needed)");
    }
    // Any other answer (a file system that cannot reserve, for one) leaves
    // the rewrite as it would be without the reservation.
}

bool FitsHandler::scratchLayout(std::vector<KeywordRep>::const_iterator first,
                                std::vector<KeywordRep>::const_iterator last,
                                const std::vector<KeywordRep>& dbHeaderRec, UnitLayout& layout) {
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
        // The same cards the rewrite gives the unit, in the same order.
        CerrSilencer silence;
        for (auto record = first; record != last; ++record) {
            if (record->kwName_ != HDU_END_KEYWORD) {
                storeRecord(fptr, *record);
                continue;
            }
            if (record->extId_ == 0) {
                if (addIrafKeyword_) {
                    FitsRecordVect irafRecords;
                    getIrafRecord(irafRecords, dbHeaderRec);
                    insertIrafRecords(fptr, irafRecords);
                }
                fitsStatus = 0;
                fits_write_comment(fptr, versionComment().c_str(), &fitsStatus);
            }
            // The checksum update adds the two cards where they are missing.
            for (const char* sumKeyword : {"CHECKSUM", "DATASUM"}) {
                char card[FLEN_CARD] = {};
                fitsStatus = 0;
                if (fits_read_card(fptr, sumKeyword, card, &fitsStatus) == KEY_NO_EXIST) {
                    fitsStatus = 0;
                    fits_write_key_str(fptr, sumKeyword, "0", "", &fitsStatus);
                }
            }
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
    layout.headerBytes = dataStart - headStart;
    // Where CFITSIO's fill check starts: the data end as the header defines it.
    layout.dataLength = fptr->Fptr->heapstart + fptr->Fptr->heapsize;
    fits_clear_errmsg();
    return known;
}

}  // namespace velloc
