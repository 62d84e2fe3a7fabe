/*
 * Implements FitsFile's ownership of a CFITSIO handle. Every routine that drops a file first
 * release()s it, so fptr_ is null while the old file is closed. The open and create routines hand
 * the old file to a local FitsFile, which closes it on return, after the new one was opened.
 */
#include "FitsFile.h"

namespace velloc {

FitsFile::~FitsFile() {
    if (fptr_ == nullptr) return;
    int fitsStatus = 0;
    ffclos(fptr_, &fitsStatus);
}

FitsFile& FitsFile::operator=(FitsFile&& other) noexcept {
    if (this != &other) {
        // previous closes the old file at the end of this block, after fptr_ holds other's; the
        // self check keeps a self-move from closing the kept file.
        FitsFile previous(release());
        fptr_ = other.release();
    }
    return *this;
}

int FitsFile::openDisk(const std::string& path, int mode) {
    FitsFile previous(release());
    int fitsStatus = 0;
    // A nonzero status leaves fptr_ null, whatever CFITSIO wrote there.
    if (ffdkopn(&fptr_, path.c_str(), mode, &fitsStatus) != 0) fptr_ = nullptr;
    return fitsStatus;
}

int FitsFile::createDisk(const std::string& path) {
    FitsFile previous(release());
    int fitsStatus = 0;
    if (ffdkinit(&fptr_, path.c_str(), &fitsStatus) != 0) fptr_ = nullptr;
    return fitsStatus;
}

int FitsFile::openMemory(const std::string& name, void** buffer, size_t* bufferSize) {
    FitsFile previous(release());
    int fitsStatus = 0;
    if (ffomem(&fptr_, name.c_str(), READONLY, buffer, bufferSize, 0, nullptr, &fitsStatus) != 0) {
        fptr_ = nullptr;
    }
    return fitsStatus;
}

int FitsFile::createMemory() {
    FitsFile previous(release());
    int fitsStatus = 0;
    if (ffinit(&fptr_, "mem://", &fitsStatus) != 0) fptr_ = nullptr;
    return fitsStatus;
}

int FitsFile::close() {
    // Released before the close, so the object holds nothing even when ffclos fails.
    fitsfile* fptr = release();
    if (fptr == nullptr) return 0;
    int fitsStatus = 0;
    ffclos(fptr, &fitsStatus);
    return fitsStatus;
}

void FitsFile::discard() {
    fitsfile* fptr = release();
    if (fptr == nullptr) return;
    // Given a failure status, the close frees the file without flushing it.
    int fitsStatus = WRITE_ERROR;
    ffclos(fptr, &fitsStatus);
}

fitsfile* FitsFile::release() {
    fitsfile* fptr = fptr_;
    fptr_ = nullptr;
    return fptr;
}

}  // namespace velloc
