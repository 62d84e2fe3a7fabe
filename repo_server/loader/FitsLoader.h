#ifndef VELLOC_REPO_FITSLOADER_H
#define VELLOC_REPO_FITSLOADER_H

#include <string>
#include <vector>

namespace repo {

// One repository row made from one header card.
struct KeywordRecord {
    std::string name;
    std::string value;
    std::string type;  // B, I, L, F or C
    std::string comment;
    int extId = 0;
    int index = 0;
};

// The product id of a file: its name without directory and without one of the
// extensions ".fits.fz", ".fits", ".fit", ".tfits".
std::string productIdOf(const std::string& path);

// Every card of every header unit of a FITS file, in order, each unit closed by
// an "END" record. Throws RepoError when the file is not valid FITS.
std::vector<KeywordRecord> readFitsKeywords(const std::string& path);

// Replaces the rows of product `dpId` in the repository with `records`, in one
// transaction. Throws RepoError (and stores nothing) on failure.
void storeProduct(const std::string& repoPath, const std::string& dpId, const std::vector<KeywordRecord>& records);

}  // namespace repo

#endif
