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

}  // namespace

void FitsHandler::checkRecords(std::vector<KeywordRep>& dbHeaderRec) {
    // The count of a record with the highest extension number does not fit an int.
    long long dbNbHdus = 1;
    for (const KeywordRep& keywordRec : dbHeaderRec) {
        if (keywordRec.extId_ + 1LL > dbNbHdus) dbNbHdus = keywordRec.extId_ + 1LL;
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

int FitsHandler::addVersion(fitsfile* fptr) {
    const std::string comment = versionComment();
    int fitsStatus = 0;
    if (fits_write_comment(fptr, comment.c_str(), &fitsStatus) != 0) {
        std::cerr << "Error when adding comment " << comment << std::endl;
        return -1;
    }
    return 0;
}

void FitsHandler::checksumCompare(const KeywordRep& dbChecksum, unsigned long datasum) const {
    unsigned long dbSum = 0;
    if (!readChecksum(dbChecksum.kwValue_, dbSum)) {
        // A repository value that is no 32-bit checksum cannot match any
        // data; it is reported like a mismatch, with the text as stored.
        std::cerr << " WARNING : Datasum mismatch in extension " << dbChecksum.extId_ << std::endl;
        std::cerr << " Value in file is " << datasum << " and value in database is not a checksum: "
                  << dbChecksum.kwValue_ << std::endl;
        return;
    }
    if (datasum != dbSum) {
        std::cerr << " WARNING : Datasum mismatch in extension " << dbChecksum.extId_ << std::endl;
        std::cerr << " Value in file is " << datasum << " and value in database is " << dbSum << std::endl;
    }
}

int FitsHandler::checkDataIntegrity(const std::vector<KeywordRep>& dbHeaderRec, RewritePlan& plan) {
    int retStatus = SUBSTITUTION_OK;
    for (const KeywordRep& keywordRec : dbHeaderRec) {
        if (!mayBeCut(keywordRec)) continue;

        // The record's own unit holds its card: the planned header of a unit
        // the run rewrites, the file's of another. Where the unit repeats the
        // name, any card of that name may be the record's.
        const auto sameCard = [&](const KeywordRep& other) {
            return other.extId_ == keywordRec.extId_ && other.kwName_ == keywordRec.kwName_;
        };
        const long namesakes = std::count_if(dbHeaderRec.begin(), dbHeaderRec.end(), sameCard);
        const std::size_t unit = static_cast<std::size_t>(keywordRec.extId_);
        fitsfile* header = unit < plan.headers.size() ? plan.headers[unit].scratch.get() : nullptr;
        int hduIndex = keywordRec.extId_ > 0 ? 2 : 1;
        if (header == nullptr) {
            header = fptr_.get();
            hduIndex = keywordRec.extId_ + 1;
        }
        std::string value;
        int fitsStatus = 0;
        if (fits_movabs_hdu(header, hduIndex, nullptr, &fitsStatus) == 0) {
            for (long tries = 0; tries < namesakes; ++tries) {
                if (!readWholeValue(header, keywordRec, value) || value == keywordRec.kwValue_) break;
            }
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
