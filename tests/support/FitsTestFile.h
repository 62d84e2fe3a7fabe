#ifndef TESTS_FITSTESTFILE_H
#define TESTS_FITSTESTFILE_H

#include <fitsio.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FitsFile.h"

namespace fitstest {

// Owns an open fitsfile* through the tool's owner type. Tests call close()
// on the success path: it throws when the close, which flushes the file,
// fails.
class FitsFile {
public:
    FitsFile() = default;
    explicit FitsFile(fitsfile* fptr) : file_(fptr) {}

    fitsfile* get() const { return file_.get(); }
    void close() {
        if (file_.close() != 0) throw std::runtime_error("close failed");
    }

    // A new file holding an empty primary image (BITPIX 8, no axes).
    static fitsfile* createEmptyImage(const std::string& path) {
        fitsfile* f = nullptr;
        int status = 0;
        fits_create_diskfile(&f, path.c_str(), &status);
        long naxes[1] = {0};
        fits_create_img(f, BYTE_IMG, 0, naxes, &status);
        if (status != 0) throw std::runtime_error("cannot create " + path);
        return f;
    }

    static fitsfile* openRead(const std::string& path) {
        fitsfile* f = nullptr;
        int status = 0;
        if (fits_open_diskfile(&f, path.c_str(), READONLY, &status) != 0) {
            throw std::runtime_error("cannot open " + path);
        }
        return f;
    }

private:
    velloc::FitsFile file_;
};

// The cards of HDU hduNumber (1 = primary), END excluded, as CFITSIO returns
// them (trailing blanks removed).
inline std::vector<std::string> readCards(const std::string& path, int hduNumber = 1) {
    FitsFile file(FitsFile::openRead(path));
    int status = 0;
    fits_movabs_hdu(file.get(), hduNumber, nullptr, &status);
    int nkeys = 0;
    fits_get_hdrspace(file.get(), &nkeys, nullptr, &status);
    std::vector<std::string> cards;
    for (int i = 1; i <= nkeys && status == 0; ++i) {
        char card[FLEN_CARD] = {};
        fits_read_record(file.get(), i, card, &status);
        cards.emplace_back(card);
    }
    if (status != 0) throw std::runtime_error("cannot read cards of " + path);
    return cards;
}

}  // namespace fitstest

#endif
