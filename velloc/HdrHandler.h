#ifndef VELLOC_HDRHANDLER_H
#define VELLOC_HDRHANDLER_H

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "FrameHandler.h"

namespace velloc {

// A file created exclusively under a unique name made of a prefix, six
// random characters and a suffix, readable and writable by its owner only.
// The object removes the file on destruction, but only a file it created
// itself and has not handed over with commitAs(). Not copyable.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // The name pattern tried for a prefix and a suffix: XXXXXX stands for
    // the random part.
    static std::string patternOf(const std::string& namePrefix, const std::string& nameSuffix);
    // 0 with the file created and open for writing, or -1 with errno set and
    // nothing created. Only one call per object.
    int create(const std::string& namePrefix, const std::string& nameSuffix);
    // The name of the file once created, the pattern tried after a failed
    // create, empty before.
    const std::string& path() const { return path_; }
    // Writes the bytes completely: 0, or -1 with errno set.
    int write(const void* bytes, std::size_t count);
    // Gives the file the permission bits mode (it is created with 0600).
    int setMode(unsigned int mode);
    // Closes the descriptor, where delayed write errors show: 0 or -1.
    int close();
    // Closes the file and renames it to target, which it atomically
    // replaces; from then on the object no longer removes it. 0 or -1.
    int commitAs(const std::string& target);

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
};

// A directory created under a unique name made of a prefix and six random
// characters, accessible to its owner only, to hold one file of a known name.
// The object removes that file and the directory on destruction, but only a
// directory it created itself. Not copyable.
class ScratchDirectory {
public:
    ScratchDirectory() = default;
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The path of fileName inside a directory made from namePrefix, with
    // XXXXXX standing for the random part.
    static std::string patternOf(const std::string& namePrefix, const std::string& fileName);
    // 0 with the directory created, or -1 with errno set and nothing created.
    // Only one call per object.
    int create(const std::string& namePrefix, const std::string& fileName);
    // The path of the file inside the directory once created, the pattern
    // tried after a failed create, empty before.
    const std::string& filePath() const { return filePath_; }

private:
    std::string directory_;
    std::string filePath_;
};

// Builds a header-only FITS structure from a product's records in a temporary
// file and writes its headers out as a ".hdr" text file.
class HdrHandler : public FrameHandler {
public:
    // Throws a MessageText when the name does not end with ".hdr". The
    // temporary file goes to $TMPDIR when set, else to /tmp.
    HdrHandler(std::string hdrFileName, std::string dbServer, std::string dbUser, std::string dbPasswd,
               bool onlyPrimExt, bool addIrafKeyword);
    // Removes the temporary file if this handler created it.
    ~HdrHandler() override;

    // SUBSTITUTION_OK with the ".hdr" file complete, SUBSTITUTION_USELESS
    // (no records, no file touched) or SUBSTITUTION_FAILED, in which case an
    // existing ".hdr" file keeps its content. Throws a MessageText when the
    // records cannot be fetched, an image extension lacks a required record,
    // or a file cannot be created.
    int substituteExtHeader() override;
    std::string getSuccessMessage() override;
    std::string getErrorMessage() override;

private:
    typedef std::vector<KeywordRep>::const_iterator RecordIterator;

    // Writes the headers of the closed temporary file as the ".hdr" file:
    // 0, or -1 when a unit or card of the temporary file cannot be read or
    // the text cannot be written completely. Throws a MessageText when the
    // ".hdr" file cannot be created at all.
    int createHdrFile();
    // Appends an IMAGE unit shaped by the BITPIX, NAXIS and NAXISn records
    // found from pkeyword on; CFITSIO's status goes to pfitsStatus. Throws a
    // MessageText when one of those records is missing.
    void createImageExtension(fitsfile* fptr, RecordIterator pkeyword, RecordIterator endIterator,
                              int* pfitsStatus);
    // 0 when the card just written for record in the current unit holds the
    // record's whole value, or -1 with a message when CFITSIO cut the value
    // to fit one card.
    int checkStoredValue(fitsfile* fptr, const KeywordRep& record) const;

    std::string hdrFileId_;
    std::string tempFitsFile_;
    std::string hdrFileName_;
    // Directory and start of the name of the private directory that holds
    // the temporary file; a random part completes it.
    std::string tempFitsPrefix_;
    std::string tempFitsName_;
    ScratchDirectory tempDirectory_;
};

}  // namespace velloc

#endif
