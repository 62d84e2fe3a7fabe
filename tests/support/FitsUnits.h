/*
 * Reads each header-data unit of a FITS file through CFITSIO and returns, in file order, its type,
 * byte offsets, data lengths, data checksum and header cards. Tests can then compare the layout of
 * written files unit by unit. readUnits opens the file read-only through the test owner type and
 * moves to units 1 to N in turn. It stops at the first CFITSIO error, which checkFits turns into a
 * std::runtime_error after the loop.
 */
#ifndef TESTS_VELLOC_IO_FITSUNITS_H
#define TESTS_VELLOC_IO_FITSUNITS_H

#include <fitsio.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FitsStatus.h"
#include "FitsTestFile.h"

namespace iotest {

// One header-data unit of a file as CFITSIO sees it.
struct UnitFacts {
    int hduType = 0;
    long long headStart = 0;
    long long dataStart = 0;
    long long dataEnd = 0;     // fill included
    long long dataLength = 0;  // fill excluded
    unsigned long dataSum = 0;
    std::vector<std::string> cards;  // END excluded
};

inline std::vector<UnitFacts> readUnits(const std::string& path) {
    fitstest::FitsFile file(fitstest::FitsFile::openRead(path));
    fitsfile* fptr = file.get();
    int status = 0;
    int hduCount = 0;
    fits_get_num_hdus(fptr, &hduCount, &status);
    // Sized up front so that unit hdu is always at index hdu - 1, even if the loop stops early on
    // an error.
    std::vector<UnitFacts> units(static_cast<size_t>(hduCount));
    for (int hdu = 1; hdu <= hduCount && status == 0; ++hdu) {
        UnitFacts& unit = units[static_cast<size_t>(hdu - 1)];
        fits_movabs_hdu(fptr, hdu, &unit.hduType, &status);
        fits_get_hduaddrll(fptr, &unit.headStart, &unit.dataStart, &unit.dataEnd, &status);
        // Where the data of the header ends, as CFITSIO's own fill check takes it.
        unit.dataLength = fptr->Fptr->heapstart + fptr->Fptr->heapsize;
        unsigned long hduSum = 0;
        // Only the data-part checksum is kept; the whole-unit sum goes to a local and is dropped.
        fits_get_chksum(fptr, &unit.dataSum, &hduSum, &status);
        int cardCount = 0;
        fits_get_hdrspace(fptr, &cardCount, nullptr, &status);
        for (int card = 1; card <= cardCount && status == 0; ++card) {
            char text[FLEN_CARD] = {};
            fits_read_record(fptr, card, text, &status);
            unit.cards.emplace_back(text);
        }
    }
    testsupport::checkFits(status, "cannot read the units of " + path);
    return units;
}

}  // namespace iotest

#endif
