#include "HdrHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "FitsFormat.h"
#include "FitsFile.h"
#include "MessageText.h"

namespace velloc {

namespace {

// Reads a number from the start of text as the header writers do (leading
// blanks skipped, the rest ignored); 0 when no number of that type is there.
template <typename Number>
Number leadingNumber(const std::string& text) {
    std::istringstream stream(text);
    Number number = 0;
    if (!(stream >> number)) return 0;
    return number;
}

// The first record named name from first on, or last.
std::vector<KeywordRep>::const_iterator findRecord(std::vector<KeywordRep>::const_iterator first,
                                                   std::vector<KeywordRep>::const_iterator last,
                                                   const std::string& name) {
    while (first != last && first->kwName_ != name) ++first;
    return first;
}

}  // namespace

HdrHandler::HdrHandler(std::string hdrFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
                       bool onlyPrimExt, bool addIrafKeyword)
    : FrameHandler(std::move(dbServer), std::move(dbUser), std::move(dbPasswd), onlyPrimExt, addIrafKeyword) {
    const std::string HDR_FILE_EXT = ".hdr";
    const std::string FITS_FILE_EXT = ".fits";
    const char DIRECTORY_SEP = '/';
    const std::string TEMP_DIR = "/tmp/";
    const std::string TEMP_NAME_MARK = "Provi";

    if (hdrFileName.size() < HDR_FILE_EXT.size() ||
        hdrFileName.compare(hdrFileName.size() - HDR_FILE_EXT.size(), HDR_FILE_EXT.size(), HDR_FILE_EXT) != 0) {
        throw MessageText("Name " + hdrFileName + " not valid, shall finish with " + HDR_FILE_EXT);
    }
    const std::string::size_type lastSep = hdrFileName.rfind(DIRECTORY_SEP);
    const std::string::size_type start = lastSep == std::string::npos ? 0 : lastSep + 1;
    const std::string::size_type idEnd = hdrFileName.size() - HDR_FILE_EXT.size();
    hdrFileId_ = idEnd > start ? hdrFileName.substr(start, idEnd - start) : std::string();

    std::string tempDir = TEMP_DIR;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0') {
        tempDir = tmpdir;
        if (tempDir.back() != DIRECTORY_SEP) tempDir += DIRECTORY_SEP;
    }
    tempFitsPrefix_ = tempDir + hdrFileId_ + TEMP_NAME_MARK;
    tempFitsName_ = hdrFileId_ + TEMP_NAME_MARK + FITS_FILE_EXT;
    tempFitsFile_ = ScratchDirectory::patternOf(tempFitsPrefix_, tempFitsName_);
    hdrFileName_ = hdrFileName;
}

HdrHandler::~HdrHandler() = default;

std::string HdrHandler::getSuccessMessage() {
    return "header of " + hdrFileId_ + ".hdr downloaded and successfully updated";
}

std::string HdrHandler::getErrorMessage() { return "header of " + hdrFileId_ + ".hdr download and update failed"; }

int HdrHandler::substituteExtHeader() {
    const std::string XTENSION_KEYWORD = "XTENSION";
    const std::string FITS_FILE_EXT = ".fits";

    int retStatus = SUBSTITUTION_OK;
    std::vector<KeywordRep> dbHeaderRec;

    if (getDBHeader(hdrFileId_, dbHeaderRec) == -1) throw MessageText("Could not get header from the database");
    if (dbHeaderRec.empty()) {
        std::cerr << "No data available for " << hdrFileId_ << " in the database " << "No substitution performed "
                  << std::endl;
        return SUBSTITUTION_USELESS;
    }

    // A private directory of a unique name holds the temporary file, so no
    // other run's file is ever opened, blocked on or removed, and the file
    // goes to disk rather than memory however large the data units are.
    if (tempDirectory_.create(tempFitsPrefix_, tempFitsName_) != 0) {
        const int error = errno;
        std::cerr << tempFitsFile_ << ": " << std::strerror(error) << std::endl;
        throw MessageText("Could not open file " + tempFitsFile_);
    }
    tempFitsFile_ = tempDirectory_.filePath();

    FitsFile fits;
    int fitsStatus = fits.createDisk(tempFitsFile_);
    if (fitsStatus != 0) {
        ffrprt(stderr, fitsStatus);
        throw MessageText("Could not open file " + tempFitsFile_);
    }
    fitsfile* fptr = fits.get();

    for (auto precord = dbHeaderRec.cbegin(); precord != dbHeaderRec.cend(); ++precord) {
        const KeywordRep& record = *precord;
        fitsStatus = 0;
        if (record.extId_ > 0 && onlyPrimary_) break;

        if (record.kwName_ == XTENSION_KEYWORD) {
            if (record.kwValue_ == "IMAGE") {
                createImageExtension(fptr, precord, dbHeaderRec.cend(), &fitsStatus);
            } else if (record.kwValue_ == "TABLE") {
                ffcrtb(fptr, ASCII_TBL, 0, 0, nullptr, nullptr, nullptr, nullptr, &fitsStatus);
            } else if (record.kwValue_ == "BINTABLE") {
                ffcrtb(fptr, BINARY_TBL, 0, 0, nullptr, nullptr, nullptr, nullptr, &fitsStatus);
            } else {
                ffcrhd(fptr, &fitsStatus);
            }
            if (fitsStatus != 0) {
                // The records that follow land in the previous unit: the
                // structure no longer matches the repository.
                std::cerr << "Error when creating extension " << record.kwValue_ << std::endl;
                ffrprt(stderr, fitsStatus);
                retStatus = SUBSTITUTION_FAILED;
            }
        } else if (record.kwName_ == FITS_END_KEYWORD && record.extId_ == 0 && addIrafKeyword_) {
            FitsRecordVect irafRecords;
            getIrafRecord(irafRecords, dbHeaderRec);
            if (insertIrafRecords(fptr, irafRecords) != 0) retStatus = SUBSTITUTION_FAILED;
        }

        // A card missing from the header file, or cut short, would be lost
        // without a word.
        if (storeRecord(fptr, record) != 0 || checkStoredValue(fptr, record) != 0) {
            retStatus = SUBSTITUTION_FAILED;
        }
    }

    fitsStatus = fits.close();
    if (fitsStatus != 0) {
        ffrprt(stderr, fitsStatus);
        throw MessageText("No generation of hdr file");
    }

    if (retStatus == SUBSTITUTION_OK && createHdrFile() == -1) retStatus = SUBSTITUTION_FAILED;
    return retStatus;
}

void HdrHandler::createImageExtension(fitsfile* fptr, RecordIterator pkeyword, RecordIterator endIterator,
                                      int* pfitsStatus) {
    const std::string BITPIX_KEYWORD = "BITPIX";
    const std::string NAXIS_KEYWORD = "NAXIS";
    const int MAX_NAXIS = 999;

    RecordIterator found = findRecord(pkeyword, endIterator, BITPIX_KEYWORD);
    if (found == endIterator) throw MessageText("No hdr file generation, BITPIX not available");
    const int bitpix = leadingNumber<int>(found->kwValue_);

    found = findRecord(found, endIterator, NAXIS_KEYWORD);
    if (found == endIterator) throw MessageText("No hdr file generation, NAXIS not available");
    const int naxis = leadingNumber<int>(found->kwValue_);

    // A count FITS does not allow must not size the axis list.
    if (naxis < 0 || naxis > MAX_NAXIS) {
        ffpmsg(("Illegal value for NAXIS keyword: " + std::to_string(naxis)).c_str());
        *pfitsStatus = BAD_NAXIS;
        return;
    }
    std::vector<LONGLONG> naxes(static_cast<std::size_t>(naxis));
    for (std::size_t i = 0; i < naxes.size(); ++i) {
        const std::string axisName = NAXIS_KEYWORD + std::to_string(i + 1);
        found = findRecord(found, endIterator, axisName);
        if (found == endIterator) throw MessageText("No hdr file generation, " + axisName + " not available");
        naxes[i] = leadingNumber<LONGLONG>(found->kwValue_);
    }

    // The long-integer form of the call, which takes every axis a FITS image
    // may have; the short form copies no more than 20 of them.
    ffcrimll(fptr, bitpix, naxis, naxes.data(), pfitsStatus);
}

int HdrHandler::checkStoredValue(fitsfile* fptr, const KeywordRep& record) const {
    const std::string NUMBER_TYPE_LETTERS = "BISLUFPR";

    const std::string& kwName = record.kwName_;
    // Only a value that may not fit is read back.
    if (!mayBeCut(record)) return 0;
    const bool isText = record.kwType_.empty() || NUMBER_TYPE_LETTERS.find(record.kwType_[0]) == std::string::npos;
    char value[FLEN_CARD] = {};
    int fitsStatus = 0;
    if (isText) {
        ffgkys(fptr, kwName.c_str(), value, nullptr, &fitsStatus);
    } else {
        ffgkey(fptr, kwName.c_str(), value, nullptr, &fitsStatus);
    }
    if (fitsStatus == 0 && record.kwValue_ == value) return 0;
    std::cerr << "Value of keyword " << kwName << " has been truncated " << value << std::endl;
    return -1;
}

}  // namespace velloc
