#include "FitsHandler.h"

#include <sys/stat.h>

#include <cstdio>
#include <iostream>

#include "FitsFormat.h"
#include "MessageText.h"

namespace velloc {

namespace {

const char* const AVAILABLE_EXT[] = {".fits", ".fits.fz", ".fit", ".tfits"};
const char DIRECTORY_SEP = '/';

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Whether every header unit that CFITSIO finds in the file has its data unit
// (fill included) within the file. Run on a read-only handle before the file
// is opened for update: on an update handle CFITSIO pads a short data unit
// with fill bytes as soon as it leaves it or closes the file, which would
// change a truncated file before anything could be reported. On a short
// file, pushes the reason onto CFITSIO's message stack and gives END_OF_FILE
// in fitsStatus; other failures leave their own CFITSIO status.
bool unitsComplete(const std::string& path, long long fileSize, int& fitsStatus) {
    FitsFile file;
    fitsStatus = file.openDisk(path, READONLY);
    if (fitsStatus != 0) return false;
    fitsfile* fptr = file.get();
    bool complete = true;
    for (int hduIndex = 1; complete; ++hduIndex) {
        int moveStatus = 0;
        if (fits_movabs_hdu(fptr, hduIndex, nullptr, &moveStatus) != 0) break;
        LONGLONG headStart = 0;
        LONGLONG dataStart = 0;
        LONGLONG dataEnd = 0;
        fitsStatus = 0;
        if (fits_get_hduaddrll(fptr, &headStart, &dataStart, &dataEnd, &fitsStatus) != 0) {
            complete = false;
        } else if (dataEnd > fileSize) {
            const std::string reason = "the data unit of HDU " + std::to_string(hduIndex) + " ends at byte " +
                                       std::to_string(dataEnd) + " but the file has " + std::to_string(fileSize) +
                                       " bytes";
            fits_clear_errmsg();
            fits_write_errmsg(reason.c_str());
            fitsStatus = END_OF_FILE;
            complete = false;
        }
    }
    // Read only: the close has nothing to flush.
    file.close();
    if (complete) fits_clear_errmsg();
    return complete;
}

}  // namespace

FitsHandler::FitsHandler(std::string fitsFileName, std::string dbServer, std::string dbUser,
                         std::string dbPasswd, bool onlyPrimExt, bool addIrafKeyword, FitsRewriteOptions options)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword),
      options_(options) {
    std::string fileExt;
    for (const char* ext : AVAILABLE_EXT) {
        if (endsWith(fitsFileName, ext)) {
            fileExt = ext;
            break;
        }
    }
    if (fileExt.empty()) {
        throw MessageText(" extension of " + fitsFileName + " is unknown");
    }

    const std::string::size_type lastSep = fitsFileName.rfind(DIRECTORY_SEP);
    const std::string::size_type start = lastSep == std::string::npos ? 0 : lastSep + 1;
    fitsFileId_ = fitsFileName.substr(start, fitsFileName.size() - fileExt.size() - start);
    fitsFileName_ = fitsFileName.substr(start);
    fitsFilePath_ = fitsFileName;

    struct stat fileStat {};
    if (stat(fitsFileName.c_str(), &fileStat) != 0) {
        throw MessageText("No fits file available");
    }

    // A plain disk-file open: the name is never read as a URL, a filter, an
    // HDU selector or a clobber prefix.
    int fitsStatus = 0;
    if (!unitsComplete(fitsFileName, static_cast<long long>(fileStat.st_size), fitsStatus)) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Issue when opening " + fitsFileName);
    }
    fitsStatus = fptr_.openDisk(fitsFileName, options_.checkOnly ? READONLY : READWRITE);
    if (fitsStatus != 0) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Issue when opening " + fitsFileName);
    }
}

FitsHandler::~FitsHandler() = default;

std::string FitsHandler::getSuccessMessage() {
    if (options_.checkOnly) {
        const std::string sums = options_.compareSums ? " (checksums compared)" : " (checksums not compared)";
        if (differenceCount_ == 0) return "header of " + fitsFileName_ + " agrees with the repository" + sums;
        return "header of " + fitsFileName_ + " differs from the repository: " + std::to_string(differenceCount_) +
               (differenceCount_ == 1 ? " difference" : " differences") + sums;
    }
    const std::string SUCCESS_MESSAGE = "header of " + fitsFileName_ + " successfully updated";
    return SUCCESS_MESSAGE;
}

std::string FitsHandler::getErrorMessage() {
    if (options_.checkOnly) return "Check of header of " + fitsFileName_ + " failed";
    const std::string ERROR_MESSAGE = "Update of header of " + fitsFileName_ + " failed";
    return ERROR_MESSAGE;
}

int FitsHandler::substituteExtHeader() {
    std::vector<KeywordRep> dbHeaderRec;

    if (!fptr_) throw MessageText("No fits file available");

    if (getDBHeader(fitsFileId_, dbHeaderRec) == -1) {
        throw MessageText("Could not get header from the database");
    }
    if (dbHeaderRec.empty()) {
        std::cerr << "No data available for " << fitsFileId_ << " in the database, no substitution performed "
                  << std::endl;
        return SUBSTITUTION_USELESS;
    }

    // These checks throw before the first write.
    checkRecords(dbHeaderRec);
    std::vector<UnitPlacement> placements;
    checkUnitLayouts(dbHeaderRec, placements);
    if (options_.checkOnly) return checkHeaders(dbHeaderRec);
    if (!options_.cardByCard) makeRoom(placements);

    int retStatus = rewriteHeaders(dbHeaderRec);
    if (retStatus == SUBSTITUTION_OK) retStatus = checkDataIntegrity(dbHeaderRec);
    // The close writes what CFITSIO still holds of the new headers: the run
    // succeeds only once it has.
    if (closeFile() != 0) retStatus = SUBSTITUTION_FAILED;
    return retStatus;
}

// The cards of the rewrite itself, each failure reported and remembered.
class FitsHandler::RewriteSteps : public FitsHandler::UnitCardSteps {
public:
    RewriteSteps(FitsHandler& handler, const std::vector<KeywordRep>& dbHeaderRec)
        : handler_(handler), dbHeaderRec_(dbHeaderRec) {}

    void startUnit() { pdSumKeyRec_ = nullptr; }
    void fail() { retStatus_ = SUBSTITUTION_FAILED; }
    int status() const { return retStatus_; }

    void record(const KeywordRep& keywordRec, HeaderCardNames& writtenNames) override {
        fitsfile* fptr = handler_.fptr_.get();
        const int stored = handler_.options_.cardByCard ? handler_.storeRecord(fptr, keywordRec)
                                                         : handler_.storeRecord(fptr, keywordRec, writtenNames);
        if (stored != 0) {
            std::cerr << "Insertion of " << keywordRec.kwName_ << " failed" << std::endl;
            fail();
        }
        if (keywordRec.kwName_ == DATASUM_KEYWORD) pdSumKeyRec_ = &keywordRec;
    }

    void irafCards() override {
        handler_.getIrafRecord(irafRecords_, dbHeaderRec_);
        if (handler_.insertIrafRecords(handler_.fptr_.get(), irafRecords_) != 0) fail();
    }

    void versionCard() override {
        if (handler_.addVersion() != 0) {
            std::cerr << "Could not add comment to " << handler_.fitsFileId_ << std::endl;
            fail();
        }
    }

    void checksumCards(const KeywordRep& endRecord) override {
        if (handler_.updateChecksums(endRecord.extId_) != 0) fail();
        if (pdSumKeyRec_ != nullptr && handler_.checksumCompare(*pdSumKeyRec_) != 0) {
            std::cerr << "Checksum problem with extension" << pdSumKeyRec_->extId_ + 1 << std::endl;
            fail();
        }
    }

private:
    const std::string DATASUM_KEYWORD = "DATASUM";

    FitsHandler& handler_;
    const std::vector<KeywordRep>& dbHeaderRec_;
    int retStatus_ = SUBSTITUTION_OK;
    const KeywordRep* pdSumKeyRec_ = nullptr;
    FitsRecordVect irafRecords_;
};

void FitsHandler::listUnitCards(RecordIterator first, RecordIterator last, UnitCardSteps& steps) const {
    HeaderCardNames writtenNames;
    for (auto record = first; record != last; ++record) {
        if (record->kwName_ != FITS_END_KEYWORD) {
            steps.record(*record, writtenNames);
            continue;
        }
        writtenNames.markUnknownCards();
        if (record->extId_ == 0) {
            if (addIrafKeyword_) steps.irafCards();
            steps.versionCard();
        }
        steps.checksumCards(*record);
    }
}

FitsHandler::RecordIterator FitsHandler::unitEnd(RecordIterator first, RecordIterator last) {
    const int extId = first->extId_;
    while (first != last && first->extId_ == extId) ++first;
    return first;
}

int FitsHandler::rewriteHeaders(const std::vector<KeywordRep>& dbHeaderRec) {
    RewriteSteps steps(*this, dbHeaderRec);
    auto groupStart = dbHeaderRec.cbegin();
    while (groupStart != dbHeaderRec.cend()) {
        const int extId = groupStart->extId_;
        const auto groupEnd = unitEnd(groupStart, dbHeaderRec.cend());
        if (extId > 0 && onlyPrimary_) break;
        if (moveHdu(extId + 1) != SUBSTITUTION_OK) {
            steps.fail();
            break;
        }
        steps.startUnit();
        listUnitCards(groupStart, groupEnd, steps);
        groupStart = groupEnd;
    }
    return steps.status();
}

int FitsHandler::closeFile() {
    const int fitsStatus = fptr_.close();
    if (fitsStatus == 0) return 0;
    std::cerr << "Could not write the headers of " << fitsFileName_ << " to the file" << std::endl;
    fits_report_error(stderr, fitsStatus);
    return -1;
}

int FitsHandler::moveHdu(int hduIndex) {
    int fitsStatus = 0;
    if (fits_movabs_hdu(fptr_.get(), hduIndex, nullptr, &fitsStatus) != 0) {
        std::cerr << "Could not go to extension " << hduIndex << " status " << fitsStatus << std::endl;
        return SUBSTITUTION_FAILED;
    }

    int nbKeyword = 0;
    fitsStatus = 0;
    if (fits_get_hdrspace(fptr_.get(), &nbKeyword, nullptr, &fitsStatus) != 0) {
        std::cerr << "Could not go to extension " << hduIndex << " status " << fitsStatus << std::endl;
        return SUBSTITUTION_FAILED;
    }
    // Deleting card 1 each time moves the next card up to the first place.
    for (int keywordInd = 0; keywordInd < nbKeyword; ++keywordInd) {
        fitsStatus = 0;
        if (fits_delete_record(fptr_.get(), 1, &fitsStatus) != 0) {
            std::cerr << "Problems occured when deleting record number " << keywordInd << " status "
                      << fitsStatus << std::endl;
            return SUBSTITUTION_FAILED;
        }
    }
    return SUBSTITUTION_OK;
}

int FitsHandler::updateChecksums(int extId) {
    int fitsStatus = 0;
    const UnitDataSum* dataSum = knownDataSum();
    const int updated = dataSum != nullptr ? writeChecksums(dataSum->value) : fits_write_chksum(fptr_.get(), &fitsStatus);
    if (updated == 0 && dataSum == nullptr) keepWrittenDataSum();
    if (updated != 0) {
        fitsStatus = updated;
        std::cerr << "Problems occured when updating checksum and datasum in  "
                  << "extension " << extId << " : " << fitsStatus << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace velloc
