// The consistency and integrity checks of FitsHandler: the HDU count before
// any write, the version card, the comparison of the data checksum with the
// repository's DATASUM, and the final search for values cut by their card.
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

#include "FitsFormat.h"
#include "FitsHandler.h"
#include "MessageText.h"

namespace velloc {

namespace {

// ffmbyt's mode that reports a position past the end of the file (REPORT_EOF
// of CFITSIO's internal header).
const int REPORT_END_OF_FILE = 0;

// The unsigned decimal number at the start of text (leading white space
// skipped, reading stops at the first non-digit). False when there is no
// digit there or the number does not fit into a 32-bit checksum.
bool readChecksum(const std::string& text, unsigned long& dbSum) {
    const unsigned long MAX_CHECKSUM = 0xFFFFFFFFUL;
    std::string::size_type pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos == text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
    unsigned long number = 0;
    for (; pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])); ++pos) {
        number = number * 10 + static_cast<unsigned long>(text[pos] - '0');
        if (number > MAX_CHECKSUM) return false;
    }
    dbSum = number;
    return true;
}

// The number CFITSIO's checksum routines take from a DATASUM value: the text
// read as a floating-point number and truncated. False for a text outside
// the range of that conversion, which never equals a 32-bit sum.
bool datasumCardValue(const char* text, unsigned long& value) {
    const double number = std::atof(text);
    if (!(number > -1.0 && number < 18446744073709551616.0)) return false;
    value = static_cast<unsigned long>(number);
    return true;
}

}  // namespace

void FitsHandler::checkRecords(std::vector<KeywordRep>& dbHeaderRec) {
    int dbNbHdus = 1;
    for (const KeywordRep& keywordRec : dbHeaderRec) {
        if (keywordRec.extId_ + 1 > dbNbHdus) dbNbHdus = keywordRec.extId_ + 1;
    }

    int fitsNbHdus = 0;
    int fitsStatus = 0;
    if (fits_get_num_hdus(fptr_.get(), &fitsNbHdus, &fitsStatus) != 0) {
        throw MessageText("Could not get the number of hdus for " + fitsFileName_);
    }
    if (fitsNbHdus == dbNbHdus) return;

    std::ostringstream text;
    text << "Inconsistency between the number of headers in the file " << fitsFileName_ << " (" << fitsNbHdus
         << ") and the number " << "of headers in the db (" << dbNbHdus << "), please contact quor";
    throw MessageText(text.str());
}

std::string FitsHandler::versionComment() {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm utc {};
    gmtime_r(&seconds, &utc);

    char when[64] = {};
    std::snprintf(when, sizeof when, "%d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return versionCommentStart() + when;
}

std::string FitsHandler::versionCommentStart() {
    return "processed by " + TOOL_NAME + "_version : " + VERSION_NUMBER + " on ";
}

int FitsHandler::addVersion() const {
    const std::string comment = versionComment();
    int fitsStatus = 0;
    if (fits_write_comment(fptr_.get(), comment.c_str(), &fitsStatus) != 0) {
        std::cerr << "Error when adding comment " << comment << std::endl;
        return -1;
    }
    return 0;
}

int FitsHandler::checksumCompare(KeywordRep dbChecksum) {
    unsigned long datasum = 0;
    unsigned long hdusum = 0;
    int fitsStatus = 0;
    const UnitDataSum* knownSum = knownDataSum();
    if (knownSum != nullptr) {
        datasum = knownSum->value;
    } else if (fits_get_chksum(fptr_.get(), &datasum, &hdusum, &fitsStatus) != 0) {
        std::cerr << "Could not get the datasum in extension " << dbChecksum.extId_ << std::endl;
        return -1;
    }

    unsigned long dbSum = 0;
    if (!readChecksum(dbChecksum.kwValue_, dbSum)) {
        // A repository value that is no 32-bit checksum cannot match any
        // data; it is reported like a mismatch, with the text as stored.
        std::cerr << " WARNING : Datasum mismatch in extension " << dbChecksum.extId_ << std::endl;
        std::cerr << " Value in file is " << datasum << " and value in database is not a checksum: "
                  << dbChecksum.kwValue_ << std::endl;
        return 0;
    }
    if (datasum != dbSum) {
        std::cerr << " WARNING : Datasum mismatch in extension " << dbChecksum.extId_ << std::endl;
        std::cerr << " Value in file is " << datasum << " and value in database is " << dbSum << std::endl;
    }
    return 0;
}

void FitsHandler::keepWrittenDataSum() {
    int hduNumber = 0;
    fits_get_hdu_num(fptr_.get(), &hduNumber);
    const size_t index = static_cast<size_t>(hduNumber - 1);
    if (hduNumber < 1 || index >= dataSums_.size()) return;
    char datasum[FLEN_VALUE] = {};
    int fitsStatus = 0;
    unsigned long value = 0;
    if (fits_read_key_str(fptr_.get(), "DATASUM", datasum, nullptr, &fitsStatus) == 0 &&
        datasumCardValue(datasum, value)) {
        dataSums_[index].known = true;
        dataSums_[index].value = value;
    }
}

const UnitDataSum* FitsHandler::knownDataSum() {
    int hduNumber = 0;
    fits_get_hdu_num(fptr_.get(), &hduNumber);
    const size_t index = static_cast<size_t>(hduNumber - 1);
    if (hduNumber < 1 || index >= dataSums_.size() || !dataSums_[index].known) return nullptr;
    return &dataSums_[index];
}

int FitsHandler::writeChecksums(unsigned long dataSum) {
    // The steps and conditions of CFITSIO's own checksum update, which reads
    // the whole data unit for dataSum; the resulting cards are the same,
    // comments included. As there, one status runs through all the calls and
    // a failure turns the calls after it into no-ops.
    const std::string ZERO_CHECKSUM = "0000000000000000";
    int fitsStatus = 0;
    char now[FLEN_VALUE] = {};
    fits_get_system_time(now, nullptr, &fitsStatus);
    const std::string hduComment = std::string("HDU checksum updated ") + now;
    const std::string dataComment = std::string("data unit checksum updated ") + now;

    char checksum[FLEN_VALUE] = {};
    char datasum[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    int savedStatus = fitsStatus;
    if (fits_read_key_str(fptr_.get(), "CHECKSUM", checksum, comment, &fitsStatus) == KEY_NO_EXIST) {
        fitsStatus = savedStatus;
        std::snprintf(checksum, sizeof checksum, "%s", ZERO_CHECKSUM.c_str());
        fits_write_key_str(fptr_.get(), "CHECKSUM", checksum, hduComment.c_str(), &fitsStatus);
    }

    bool sumChanged = false;
    savedStatus = fitsStatus;
    if (fits_read_key_str(fptr_.get(), "DATASUM", datasum, comment, &fitsStatus) == KEY_NO_EXIST) {
        fitsStatus = savedStatus;
        fits_write_key_str(fptr_.get(), "DATASUM", "         0", dataComment.c_str(), &fitsStatus);
        sumChanged = dataSum != 0;
        if (ZERO_CHECKSUM != checksum) {
            std::snprintf(checksum, sizeof checksum, "%s", ZERO_CHECKSUM.c_str());
            fits_modify_key_str(fptr_.get(), "CHECKSUM", checksum, hduComment.c_str(), &fitsStatus);
        }
    } else {
        unsigned long oldSum = 0;
        sumChanged = !datasumCardValue(datasum, oldSum) || oldSum != dataSum;
    }

    if (fits_set_hdustruc(fptr_.get(), &fitsStatus) > 0) return fitsStatus;
    LONGLONG headStart = 0;
    LONGLONG dataStart = 0;
    LONGLONG dataEnd = 0;
    if (fits_get_hduaddrll(fptr_.get(), &headStart, &dataStart, &dataEnd, &fitsStatus) > 0) return fitsStatus;
    const long headerBlocks = static_cast<long>((dataStart - headStart) / FITS_BLOCK_BYTES);

    if (sumChanged) {
        std::snprintf(datasum, sizeof datasum, "%lu", dataSum);
        fits_modify_key_str(fptr_.get(), "DATASUM", datasum, dataComment.c_str(), &fitsStatus);
        if (ZERO_CHECKSUM != checksum) {
            std::snprintf(checksum, sizeof checksum, "%s", ZERO_CHECKSUM.c_str());
            fits_modify_key_str(fptr_.get(), "CHECKSUM", checksum, hduComment.c_str(), &fitsStatus);
        }
    }

    unsigned long hduSum = dataSum;
    if (ZERO_CHECKSUM != checksum) {
        // The CHECKSUM in place may still be right for the new header.
        ffmbyt(fptr_.get(), headStart, REPORT_END_OF_FILE, &fitsStatus);
        if (ffcsum(fptr_.get(), headerBlocks, &hduSum, &fitsStatus) > 0) return fitsStatus;
        if (hduSum == 0 || hduSum == 0xFFFFFFFFUL) return fitsStatus;
        fits_modify_key_str(fptr_.get(), "CHECKSUM", ZERO_CHECKSUM.c_str(), hduComment.c_str(), &fitsStatus);
    }

    ffmbyt(fptr_.get(), headStart, REPORT_END_OF_FILE, &fitsStatus);
    hduSum = dataSum;
    if (ffcsum(fptr_.get(), headerBlocks, &hduSum, &fitsStatus) > 0) return fitsStatus;
    fits_encode_chksum(hduSum, TRUE, checksum);
    fits_modify_key_str(fptr_.get(), "CHECKSUM", checksum, "&", &fitsStatus);
    return fitsStatus;
}

int FitsHandler::checkDataIntegrity(std::vector<KeywordRep>& dbHeaderRec) {
    int retStatus = SUBSTITUTION_OK;
    for (const KeywordRep& keywordRec : dbHeaderRec) {
        if (!mayBeCut(keywordRec)) continue;

        // The first HDU that holds the keyword supplies the value.
        char value[FLEN_CARD] = {};
        for (int hduIndex = 1;; ++hduIndex) {
            int fitsStatus = 0;
            if (fits_movabs_hdu(fptr_.get(), hduIndex, nullptr, &fitsStatus) != 0) break;
            fitsStatus = 0;
            if (fits_read_keyword(fptr_.get(), keywordRec.kwName_.c_str(), value, nullptr, &fitsStatus) == 0) break;
        }
        fits_clear_errmsg();

        if (keywordRec.kwValue_ != value) {
            std::cerr << "Value of keyword " << keywordRec.kwName_ << " has been truncated " << value << std::endl;
            retStatus = SUBSTITUTION_FAILED;
        }
    }
    return retStatus;
}

}  // namespace velloc
