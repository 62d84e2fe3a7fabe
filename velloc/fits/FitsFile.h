#ifndef VELLOC_FITSFILE_H
#define VELLOC_FITSFILE_H

#include <fitsio.h>

#include <string>

namespace velloc {

// The one owner of a fitsfile*. Closing is what flushes the headers and data
// CFITSIO still holds, so on the success path the owner calls close() and
// looks at its status; the destructor is only the fallback of the other
// paths: it closes without a word and never throws. Movable, not copyable.
class FitsFile {
public:
    FitsFile() = default;
    // Takes over fptr (may be null).
    explicit FitsFile(fitsfile* fptr) : fptr_(fptr) {}
    ~FitsFile();
    FitsFile(FitsFile&& other) noexcept : fptr_(other.release()) {}
    FitsFile& operator=(FitsFile&& other) noexcept;
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;

    // Each opens or creates the file, taking the name literally (no URL,
    // filter, HDU selector or clobber prefix), in place of any file held
    // before (closed as by the destructor). The CFITSIO status: 0 with the
    // file held, or the failure with nothing held.
    int openDisk(const std::string& path, int mode);
    int createDisk(const std::string& path);
    // A read-only file over the bufferSize bytes at buffer. CFITSIO keeps
    // the addresses of both variables: they and the bytes must outlive the file.
    int openMemory(const std::string& name, void** buffer, size_t* bufferSize);
    // A new file in memory only.
    int createMemory();

    // Closes the file: 0, or CFITSIO's status when the final flush or the
    // close failed (CFITSIO's messages stay on its stack for the caller to
    // report). The file is released in either case; 0 when none was held.
    int close();
    // Releases the file without completing the data unit its current header
    // describes: for scratch files whose content no longer matters (completing
    // it could mean writing as many bytes as the real data unit holds).
    void discard();

    fitsfile* get() const { return fptr_; }
    explicit operator bool() const { return fptr_ != nullptr; }
    // Gives up ownership: the caller closes the file.
    fitsfile* release();

private:
    fitsfile* fptr_ = nullptr;
};

}  // namespace velloc

#endif
