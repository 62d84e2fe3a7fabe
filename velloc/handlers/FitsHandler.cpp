#include "FitsHandler.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "FitsFormat.h"
#include "MessageText.h"
#include "PlannedHeader.h"
#include "RewriteJournal.h"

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
// The file a path names, symbolic links resolved: the rewrite replaces the
// file, not a link to it. The path itself when it cannot be resolved.
std::string resolvedPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Takes the lock that keeps two runs off one file (advisory: the runs of
// this tool take it): 0, or -1 after a report. A rewrite may rename its copy
// over the path between the open and the lock: the lock must be held on the
// file the path names when it is taken.
int lockFile(FileSystem& files, const std::string& path, const std::string& shownName, OpenFile& lock) {
    const int MAX_TRIES = 3;
    for (int attempt = 0; attempt < MAX_TRIES; ++attempt) {
        lock.close();
        int error = lock.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (error == 0) error = files.lock(lock.fd());
        if (error == EWOULDBLOCK) {
            std::cerr << shownName << " is being rewritten by another run" << std::endl;
            return -1;
        }
        if (error != 0) {
            std::cerr << "Could not lock " << shownName << ": " << std::strerror(error) << std::endl;
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (files.status(lock.fd(), held) == 0 && files.status(path, named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            return 0;
        }
    }
    std::cerr << shownName << " keeps being replaced by another run" << std::endl;
    return -1;
}

// Writes a line for each note of the recovery, or its error, to standard
// error: 0, or -1 on an error.
int recoverBeside(const std::string& path, const std::string& displayName, const FitsRewriteOptions& options) {
    std::vector<std::string> notes;
    std::string error;
    const int recovered =
        recoverInterruptedRewrite(*options.fileSystem, path, displayName, options.sync, notes, error);
    for (const std::string& note : notes) std::cerr << note << std::endl;
    if (recovered != 0) std::cerr << error << std::endl;
    return recovered;
}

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
            const std::string reason = "the data unit of extension " + std::to_string(hduIndex - 1) + " ends at byte " +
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
      options_(options),
      lock_(*options_.fileSystem) {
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

    struct stat fileStat {};
    if (stat(fitsFileName.c_str(), &fileStat) != 0) {
        throw MessageText("No fits file available");
    }
    // Opening a FIFO or a device could block or consume what it holds.
    if (!S_ISREG(fileStat.st_mode)) {
        std::cerr << fitsFileName << " is not a regular file" << std::endl;
        throw MessageText("Issue when opening " + fitsFileName);
    }
    fitsFilePath_ = resolvedPath(fitsFileName);
    if (lockFile(*options_.fileSystem, fitsFilePath_, fitsFileName, lock_) != 0) {
        throw MessageText("Issue when opening " + fitsFileName);
    }
    if (options_.checkOnly) {
        // A check writes nothing, not even a recovery: a file that an
        // interrupted rewrite left is neither the old one nor the new one.
        if (interruptedRewriteLeft(*options_.fileSystem, fitsFilePath_)) {
            std::cerr << "An interrupted rewrite of " << fitsFileName << " awaits recovery (velloc --recover "
                      << fitsFileName << ")" << std::endl;
            throw MessageText("Issue when opening " + fitsFileName);
        }
    } else if (recoverBeside(fitsFilePath_, fitsFileName_, options_) != 0) {
        throw MessageText("Issue when opening " + fitsFileName);
    } else {
        OpenFile writable(*options_.fileSystem);
        const int error = writable.open(fitsFilePath_, O_RDWR | O_NONBLOCK | O_NOCTTY);
        if (error != 0) {
            std::cerr << "Could not open " << fitsFileName << " for writing: " << std::strerror(error) << std::endl;
            throw MessageText("Issue when opening " + fitsFileName);
        }
    }
    if (stat(fitsFilePath_.c_str(), &fileStat) != 0) {
        throw MessageText("No fits file available");
    }

    // A plain disk-file open: the name is never read as a URL, a filter, an
    // HDU selector or a clobber prefix.
    int fitsStatus = 0;
    if (!unitsComplete(fitsFilePath_, static_cast<long long>(fileStat.st_size), fitsStatus)) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Issue when opening " + fitsFileName);
    }
    fitsStatus = fptr_.openDisk(fitsFilePath_, READONLY);
    if (fitsStatus != 0) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Issue when opening " + fitsFileName);
    }
}

FitsHandler::~FitsHandler() = default;

int FitsHandler::recoverFile(const std::string& path, const FitsRewriteOptions& options) {
    const std::string::size_type lastSep = path.rfind(DIRECTORY_SEP);
    const std::string displayName = lastSep == std::string::npos ? path : path.substr(lastSep + 1);
    const std::string resolved = resolvedPath(path);
    OpenFile lock(*options.fileSystem);
    if (lockFile(*options.fileSystem, resolved, path, lock) != 0) return -1;
    return recoverBeside(resolved, displayName, options);
}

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

// Completes the planned headers once the data sums are known.
class FitsHandler::PlanFinisher : public HeaderFinisher {
public:
    explicit PlanFinisher(RewritePlan& plan) : plan_(plan) {}
    int finalHeader(std::size_t unit, unsigned long dataSum, std::string& header) override {
        PlannedHeader& planned = plan_.headers[unit];
        const long long headerBytes = plan_.units[unit].newHeaderBytes;
        const int fitsStatus = planned.closed ? finishChecksums(planned.scratch.get(), headerBytes, dataSum, header)
                                              : plannedHeaderBytes(planned.scratch.get(), headerBytes, header);
        return fitsStatus == 0 ? 0 : -1;
    }

private:
    RewritePlan& plan_;
};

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

    endRecordsLast(dbHeaderRec);
    // Nothing is written before every check has passed and every card is made.
    checkRecords(dbHeaderRec);
    if (checkRecordsWritable(dbHeaderRec) != SUBSTITUTION_OK) return SUBSTITUTION_FAILED;
    RewritePlan plan;
    if (planRewrite(dbHeaderRec, plan) != SUBSTITUTION_OK) return SUBSTITUTION_FAILED;
    if (checkDataIntegrity(dbHeaderRec, plan) != SUBSTITUTION_OK) return SUBSTITUTION_FAILED;
    if (options_.checkOnly) return checkHeaders(plan);
    if (options_.cardByCard) return rewriteCardByCard(dbHeaderRec);

    fptr_.close();
    std::vector<unsigned long> dataSums;
    std::string error;
    PlanFinisher finisher(plan);
    RewriteApplier applier(*options_.fileSystem, fitsFilePath_, fitsFileName_, options_.sync);
    if (applier.apply(plan.units, plan.fileSize, finisher, dataSums, error) != 0) throw MessageText(error);

    for (std::size_t unit = 0; unit < plan.headers.size(); ++unit) {
        const PlannedHeader& planned = plan.headers[unit];
        if (planned.closed && planned.datasumRecord != nullptr) {
            checksumCompare(*planned.datasumRecord, dataSums[unit]);
        }
    }
    return SUBSTITUTION_OK;
}

int FitsHandler::rewriteCardByCard(const std::vector<KeywordRep>& dbHeaderRec) {
    fptr_.close();
    const int fitsStatus = fptr_.openDisk(fitsFilePath_, READWRITE);
    if (fitsStatus != 0) {
        fits_report_error(stderr, fitsStatus);
        throw MessageText("Issue when opening " + fitsFilePath_);
    }
    int retStatus = rewriteHeaders(dbHeaderRec);
    // The close writes what CFITSIO still holds of the new headers.
    if (closeFile() != 0) retStatus = SUBSTITUTION_FAILED;
    return retStatus;
}

// The cards of the card-by-card rewrite, each failure reported and remembered.
class FitsHandler::RewriteSteps : public FitsHandler::UnitCardSteps {
public:
    RewriteSteps(FitsHandler& handler, const std::vector<KeywordRep>& dbHeaderRec)
        : handler_(handler), dbHeaderRec_(dbHeaderRec) {}

    void startUnit() { pdSumKeyRec_ = nullptr; }
    void fail() { retStatus_ = SUBSTITUTION_FAILED; }
    int status() const { return retStatus_; }

    void record(const KeywordRep& keywordRec) override {
        if (handler_.storeRecord(handler_.fptr_.get(), keywordRec) != 0) {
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
        if (addVersion(handler_.fptr_.get()) != 0) {
            std::cerr << "Could not add comment to " << handler_.fitsFileId_ << std::endl;
            fail();
        }
    }

    void checksumCards(const KeywordRep& endRecord) override {
        fitsfile* fptr = handler_.fptr_.get();
        int fitsStatus = 0;
        if (fits_write_chksum(fptr, &fitsStatus) != 0) {
            std::cerr << "Problems occured when updating checksum and datasum in  "
                      << "extension " << endRecord.extId_ << " : " << fitsStatus << std::endl;
            fail();
        }
        if (pdSumKeyRec_ == nullptr) return;
        unsigned long datasum = 0;
        unsigned long hdusum = 0;
        fitsStatus = 0;
        if (fits_get_chksum(fptr, &datasum, &hdusum, &fitsStatus) != 0) {
            std::cerr << "Could not get the datasum in extension " << pdSumKeyRec_->extId_ << std::endl;
            std::cerr << "Checksum problem with extension" << pdSumKeyRec_->extId_ + 1 << std::endl;
            fail();
            return;
        }
        handler_.checksumCompare(*pdSumKeyRec_, datasum);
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
    for (auto record = first; record != last; ++record) {
        if (record->kwName_ != FITS_END_KEYWORD) {
            steps.record(*record);
            continue;
        }
        if (record->extId_ == 0) {
            if (addIrafKeyword_) steps.irafCards();
            steps.versionCard();
        }
        steps.checksumCards(*record);
    }
}

int FitsHandler::checkRecordsWritable(const std::vector<KeywordRep>& dbHeaderRec) const {
    int retStatus = SUBSTITUTION_OK;
    for (const KeywordRep& keywordRec : dbHeaderRec) {
        if (keywordRec.extId_ > 0 && onlyPrimary_) break;
        if (keywordRec.kwName_ == FITS_END_KEYWORD || !recordCards(keywordRec, true).refused()) continue;
        std::cerr << "Insertion of " << keywordRec.kwName_ << " failed" << std::endl;
        retStatus = SUBSTITUTION_FAILED;
    }
    return retStatus;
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

}  // namespace velloc
