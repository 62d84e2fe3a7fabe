#ifndef VELLOC_REPO_PRODUCTCATALOG_H
#define VELLOC_REPO_PRODUCTCATALOG_H

#include "store/Repository.h"

#include <functional>
#include <string>
#include <vector>

namespace repo {

// One row of the repository table as stored; a NULL column has its flag set.
struct StoredRecord {
    std::string extId, index, name, value, type, comment;
    bool extIdNull = false, indexNull = false, nameNull = false, valueNull = false, typeNull = false,
         commentNull = false;
};

// The products of a repository file opened with openRepository(), for the operator's commands.
class ProductCatalog {
public:
    explicit ProductCatalog(const Database& db) : db_(db) {}

    // Every product id, sorted, each once.
    std::vector<std::string> products() const;
    // Calls `each` with the records of a product in unit and index order; the number of records.
    size_t forEachRecord(const std::string& dpId, const std::function<void(const StoredRecord&)>& each) const;
    // Removes a product's records in one transaction; how many there were.
    long long remove(const std::string& dpId) const;

private:
    const Database& db_;
};

}  // namespace repo

#endif
