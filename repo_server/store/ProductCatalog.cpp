/*
 * Runs fixed statements on keywords_repository through a borrowed Database. Each method prepares a
 * Statement, steps it to the end, and throws RepoError if stepping stops with anything but
 * SQLITE_DONE. Row values are copied by column(), which keeps a NULL apart from empty text.
 */
#include "store/ProductCatalog.h"

namespace repo {

namespace {

void column(sqlite3_stmt* s, int i, std::string& text, bool& isNull) {
    // The type is read before sqlite3_column_text, because that call may convert the value in
    // place.
    isNull = sqlite3_column_type(s, i) == SQLITE_NULL;
    const unsigned char* p = sqlite3_column_text(s, i);
    // The length comes from sqlite3_column_bytes, called after the text, so embedded zero bytes
    // are kept.
    text = p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

}  // namespace

std::vector<std::string> ProductCatalog::products() const {
    // NULL ids are excluded, so the sorted result has no empty placeholder for them.
    Statement s(db_.get(), "SELECT DISTINCT dp_id FROM keywords_repository WHERE dp_id IS NOT NULL ORDER BY dp_id");
    std::vector<std::string> ids;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::string id;
        bool isNull = false;
        column(s.get(), 0, id, isNull);
        ids.push_back(id);
    }
    if (rc != SQLITE_DONE) throw RepoError(sqlite3_errmsg(db_.get()));
    return ids;
}

size_t ProductCatalog::forEachRecord(const std::string& dpId,
                                     const std::function<void(const StoredRecord&)>& each) const {
    Statement s(db_.get(),
                "SELECT ext_id, kw_ind, kw_name, kw_value, kw_type, kw_comment FROM keywords_repository "
                "WHERE dp_id = ?1 ORDER BY ext_id, kw_ind");
    // SQLITE_TRANSIENT makes SQLite take its own copy of the id.
    sqlite3_bind_text(s.get(), 1, dpId.c_str(), static_cast<int>(dpId.size()), SQLITE_TRANSIENT);
    size_t n = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        StoredRecord r;
        column(s.get(), 0, r.extId, r.extIdNull);
        column(s.get(), 1, r.index, r.indexNull);
        column(s.get(), 2, r.name, r.nameNull);
        column(s.get(), 3, r.value, r.valueNull);
        column(s.get(), 4, r.type, r.typeNull);
        column(s.get(), 5, r.comment, r.commentNull);
        // The callback runs while the statement is still being stepped, once for each row.
        each(r);
        ++n;
    }
    if (rc != SQLITE_DONE) throw RepoError(sqlite3_errmsg(db_.get()));
    return n;
}

long long ProductCatalog::remove(const std::string& dpId) const {
    Statement s(db_.get(), "DELETE FROM keywords_repository WHERE dp_id = ?1");
    sqlite3_bind_text(s.get(), 1, dpId.c_str(), static_cast<int>(dpId.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s.get()) != SQLITE_DONE)
        throw RepoError("cannot delete " + dpId + ": " + sqlite3_errmsg(db_.get()));
    // The number of rows this DELETE removed; 0 for an unknown id.
    return sqlite3_changes64(db_.get());
}

}  // namespace repo
