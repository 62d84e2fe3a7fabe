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
    const char DIRECTORY_SEP = '/';

    if (hdrFileName.size() < HDR_FILE_EXT.size() ||
        hdrFileName.compare(hdrFileName.size() - HDR_FILE_EXT.size(), HDR_FILE_EXT.size(), HDR_FILE_EXT) != 0) {
        throw MessageText("Name " + hdrFileName + " not valid, shall finish with " + HDR_FILE_EXT);
    }
    const std::string::size_type lastSep = hdrFileName.rfind(DIRECTORY_SEP);
    const std::string::size_type start = lastSep == std::string::npos ? 0 : lastSep + 1;
    const std::string::size_type idEnd = hdrFileName.size() - HDR_FILE_EXT.size();
    hdrFileId_ = idEnd > start ? hdrFileName.substr(start, idEnd - start) : std::string();

    hdrFileName_ = hdrFileName;
}

HdrHandler::~HdrHandler() = default;

std::string HdrHandler::getSuccessMessage() {
    return "header of " + hdrFileId_ + ".hdr downloaded and successfully updated";
}

std::string HdrHandler::getErrorMessage() { return "header of " + hdrFileId_ + ".hdr download and update failed"; }

int HdrHandler::substituteExtHeader() {
    const std::string XTENSION_KEYWORD = "XTENSION";

    int retStatus = SUBSTITUTION_OK;
    std::vector<KeywordRep> dbHeaderRec;

    if (getDBHeader(hdrFileId_, dbHeaderRec) == -1) throw MessageText("Could not get header from the database");
    if (dbHeaderRec.empty()) {
        std::cerr << "No data available for " << hdrFileId_ << " in the database " << "No substitution performed "
                  << std::endl;
        return SUBSTITUTION_USELESS;
    }
    endRecordsLast(dbHeaderRec);

    // The cards of every unit, kept in memory: the text needs nothing of the
    // product's data units, so nothing of their size goes to disk or memory.
    std::vector<std::vector<std::string>> units(1);
    bool unitRefused = false;
    for (auto precord = dbHeaderRec.cbegin(); precord != dbHeaderRec.cend(); ++precord) {
        const KeywordRep& record = *precord;
        if (record.extId_ > 0 && onlyPrimary_) break;

        if (record.kwName_ == XTENSION_KEYWORD) {
            units.emplace_back();
            if (!extensionValid(precord, dbHeaderRec.cend())) unitRefused = true;
        } else if (record.kwName_ == FITS_END_KEYWORD) {
            if (record.extId_ == 0 && addIrafKeyword_ && addIrafCards(dbHeaderRec, units.back()) != 0) {
                retStatus = SUBSTITUTION_FAILED;
            }
            continue;
        }
        // A card missing from the header file, or cut short, would be lost
        // without a word.
        const RecordCards cards = recordCards(record, true);
        if (cards.refused()) {
            retStatus = SUBSTITUTION_FAILED;
            continue;
        }
        units.back().insert(units.back().end(), cards.cards.begin(), cards.cards.end());
    }
    if (unitRefused) throw MessageText("No generation of hdr file");

    if (retStatus == SUBSTITUTION_OK && createHdrFile(units) == -1) retStatus = SUBSTITUTION_FAILED;
    return retStatus;
}

bool HdrHandler::extensionValid(RecordIterator pkeyword, RecordIterator endIterator) {
    const std::string IMAGE_EXTENSION = "IMAGE";
    if (pkeyword->kwValue_ != IMAGE_EXTENSION) return true;
    // CFITSIO judges the unit's shape on a scratch file in memory that is
    // discarded before it ever receives the data unit the shape describes.
    FitsFile scratch;
    int fitsStatus = scratch.createMemory();
    if (fitsStatus == 0) createImageExtension(scratch.get(), pkeyword, endIterator, &fitsStatus);
    scratch.discard();
    if (fitsStatus == 0) return true;
    std::cerr << "Error when creating extension " << pkeyword->kwValue_ << std::endl;
    ffrprt(stderr, fitsStatus);
    return false;
}

int HdrHandler::addIrafCards(const std::vector<KeywordRep>& dbHeaderRec, std::vector<std::string>& cards) {
    FitsRecordVect irafRecords;
    getIrafRecord(irafRecords, dbHeaderRec);
    if (irafRecords.empty()) return 0;
    // The IRAF cards go in as the FITS rewrite places them (some replace a
    // card of their name), through a header in memory that holds the
    // unit's cards and never receives a data unit.
    FitsFile scratch;
    int fitsStatus = scratch.createMemory();
    if (fitsStatus == 0) ffcrhd(scratch.get(), &fitsStatus);
    for (const std::string& card : cards) ffprec(scratch.get(), card.c_str(), &fitsStatus);
    const int inserted = fitsStatus == 0 ? insertIrafRecords(scratch.get(), irafRecords) : -1;
    int cardCount = 0;
    if (fitsStatus == 0) ffghsp(scratch.get(), &cardCount, nullptr, &fitsStatus);
    std::vector<std::string> withIraf;
    for (int cardIndex = 1; cardIndex <= cardCount && fitsStatus == 0; ++cardIndex) {
        char card[FLEN_CARD] = {};
        ffgrec(scratch.get(), cardIndex, card, &fitsStatus);
        withIraf.emplace_back(card);
    }
    scratch.discard();
    if (fitsStatus != 0) {
        ffrprt(stderr, fitsStatus);
        return -1;
    }
    cards.swap(withIraf);
    return inserted;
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

}  // namespace velloc
