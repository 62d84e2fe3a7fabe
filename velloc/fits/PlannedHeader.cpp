#include "PlannedHeader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DataSum.h"
#include "FitsFormat.h"

namespace velloc {

namespace {

// The number CFITSIO's checksum routines take from a DATASUM value: the text
// read as a floating-point number and truncated. False for a text outside
// the range of that conversion, which never equals a 32-bit sum.
bool datasumCardValue(const char* text, unsigned long& value) {
    const double number = std::atof(text);
    if (!(number > -1.0 && number < 18446744073709551616.0)) return false;
    value = static_cast<unsigned long>(number);
    return true;
}

// The ones'-complement sum of the header bytes added to dataSum, as CFITSIO
// accumulates a header onto the data sum of its unit.
unsigned long unitSum(const std::string& header, unsigned long dataSum) {
    DataSum sum;
    sum.add(reinterpret_cast<const unsigned char*>(header.data()), header.size());
    std::uint64_t total = static_cast<std::uint64_t>(sum.value()) + dataSum;
    while ((total >> 32) != 0) total = (total & 0xFFFFFFFFu) + (total >> 32);
    return static_cast<unsigned long>(total);
}

}  // namespace

int plannedHeaderBytes(fitsfile* scratch, long long headerBytes, std::string& bytes) {
    int cardCount = 0;
    int fitsStatus = 0;
    if (fits_get_hdrspace(scratch, &cardCount, nullptr, &fitsStatus) != 0) return fitsStatus;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(headerBytes));
    for (int cardIndex = 1; cardIndex <= cardCount; ++cardIndex) {
        char card[FLEN_CARD] = {};
        fitsStatus = 0;
        if (fits_read_record(scratch, cardIndex, card, &fitsStatus) != 0) return fitsStatus;
        std::string padded(card);
        padded.resize(FITS_CARD_BYTES, ' ');
        bytes += padded;
    }
    // END goes right after the last card or at the start of the header's
    // last block, whichever comes later, as CFITSIO places it: a reader takes
    // the block holding END as the last block of the header, so an END in an
    // earlier block would move the data unit.
    const long long lastBlockStart = headerBytes - FITS_BLOCK_BYTES;
    if (static_cast<long long>(bytes.size()) < lastBlockStart) bytes.resize(static_cast<std::size_t>(lastBlockStart), ' ');
    std::string end(FITS_END_KEYWORD);
    end.resize(FITS_CARD_BYTES, ' ');
    bytes += end;
    if (static_cast<long long>(bytes.size()) > headerBytes) return WRITE_ERROR;
    bytes.resize(static_cast<std::size_t>(headerBytes), ' ');
    return 0;
}

int finishChecksums(fitsfile* scratch, long long headerBytes, unsigned long dataSum, std::string& bytes) {
    // The steps and conditions of CFITSIO's own checksum update; as there,
    // one status runs through the calls and a failure makes the later ones
    // no-ops.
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
    if (fits_read_key_str(scratch, "CHECKSUM", checksum, comment, &fitsStatus) == KEY_NO_EXIST) {
        fitsStatus = savedStatus;
        std::snprintf(checksum, sizeof checksum, "%s", ZERO_CHECKSUM.c_str());
        fits_write_key_str(scratch, "CHECKSUM", checksum, hduComment.c_str(), &fitsStatus);
    }

    bool sumChanged = false;
    savedStatus = fitsStatus;
    if (fits_read_key_str(scratch, "DATASUM", datasum, comment, &fitsStatus) == KEY_NO_EXIST) {
        fitsStatus = savedStatus;
        fits_write_key_str(scratch, "DATASUM", "         0", dataComment.c_str(), &fitsStatus);
        sumChanged = dataSum != 0;
        if (ZERO_CHECKSUM != checksum) {
            std::snprintf(checksum, sizeof checksum, "%s", ZERO_CHECKSUM.c_str());
            fits_modify_key_str(scratch, "CHECKSUM", checksum, hduComment.c_str(), &fitsStatus);
        }
    } else {
        unsigned long oldSum = 0;
        sumChanged = !datasumCardValue(datasum, oldSum) || oldSum != dataSum;
    }

    if (sumChanged) {
        std::snprintf(datasum, sizeof datasum, "%lu", dataSum);
        fits_modify_key_str(scratch, "DATASUM", datasum, dataComment.c_str(), &fitsStatus);
        if (ZERO_CHECKSUM != checksum) {
            std::snprintf(checksum, sizeof checksum, "%s", ZERO_CHECKSUM.c_str());
            fits_modify_key_str(scratch, "CHECKSUM", checksum, hduComment.c_str(), &fitsStatus);
        }
    }
    if (fitsStatus > 0) return fitsStatus;

    if (ZERO_CHECKSUM != checksum) {
        // The CHECKSUM in place may still be right for the new header.
        fitsStatus = plannedHeaderBytes(scratch, headerBytes, bytes);
        if (fitsStatus != 0) return fitsStatus;
        const unsigned long hduSum = unitSum(bytes, dataSum);
        if (hduSum == 0 || hduSum == 0xFFFFFFFFUL) return 0;
        fits_modify_key_str(scratch, "CHECKSUM", ZERO_CHECKSUM.c_str(), hduComment.c_str(), &fitsStatus);
        if (fitsStatus > 0) return fitsStatus;
    }

    fitsStatus = plannedHeaderBytes(scratch, headerBytes, bytes);
    if (fitsStatus != 0) return fitsStatus;
    fits_encode_chksum(unitSum(bytes, dataSum), TRUE, checksum);
    fits_modify_key_str(scratch, "CHECKSUM", checksum, "&", &fitsStatus);
    if (fitsStatus > 0) return fitsStatus;
    return plannedHeaderBytes(scratch, headerBytes, bytes);
}

int updateHeapForms(fitsfile* scratch, fitsfile* file) {
    int fitsStatus = 0;
    LONGLONG rows = 0;
    int columns = 0;
    if (fits_get_num_rowsll(file, &rows, &fitsStatus) != 0) return fitsStatus;
    if (fits_get_num_cols(file, &columns, &fitsStatus) != 0) return fitsStatus;
    int scratchColumns = 0;
    if (fits_read_key(scratch, TINT, "TFIELDS", &scratchColumns, nullptr, &fitsStatus) != 0) return fitsStatus;
    for (int column = 1; column <= scratchColumns; ++column) {
        char keyword[FLEN_KEYWORD] = {};
        char form[FLEN_VALUE] = {};
        char comment[FLEN_COMMENT] = {};
        fits_make_keyn("TFORM", column, keyword, &fitsStatus);
        if (fits_read_key_str(scratch, keyword, form, comment, &fitsStatus) != 0) return fitsStatus;
        if (form[0] != 'P' && form[1] != 'P' && form[0] != 'Q' && form[1] != 'Q') continue;
        if (column > columns) return BAD_COL_NUM;

        LONGLONG longest = 0;
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0;
            LONGLONG offset = 0;
            if (fits_read_descriptll(file, column, row, &length, &offset, &fitsStatus) != 0) return fitsStatus;
            if (length > longest) longest = length;
        }
        char* bracket = std::strchr(form, '(');
        if (bracket != nullptr) *bracket = '\0';
        char length[40] = {};
        std::snprintf(length, sizeof length, "(%.0f)", static_cast<double>(longest));
        std::string value = std::string("'") + form + length;
        if (value.size() + 1 > FLEN_VALUE - 1) return BAD_TFORM;
        while (value.size() < 9) value += ' ';
        value += "'";
        char card[FLEN_CARD] = {};
        fits_make_key(keyword, &value[0], comment, card, &fitsStatus);
        fits_update_card(scratch, keyword, card, &fitsStatus);
        if (fitsStatus > 0) return fitsStatus;
    }
    return 0;
}

}  // namespace velloc
