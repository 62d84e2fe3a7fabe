/*
 * Reads every header unit of a FITS file into KeywordRecords and stores them in the repository
 * under a product id. readFitsKeywords moves through the units until end of file. For each unit,
 * readUnit reads the cards as 80-character text, parses value cards with parseValueField, joins
 * CONTINUE strings, keeps commentary cards as type C, and appends an END record. productIdOf
 * derives the id from the file name. storeProduct checks field lengths, then replaces all rows for
 * that id inside one immediate transaction, rolling back on any failure.
 */
#include "loader/FitsLoader.h"

#include "FitsFile.h"
#include "store/Repository.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fitsio.h>
#include <memory>
#include <regex>

namespace repo {

namespace {

const size_t CARD_LENGTH = 80;

// Only spaces are trimmed, since those are what pad FITS cards.
std::string trimRight(const std::string& s) {
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string trim(const std::string& s) {
    size_t start = s.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : trimRight(s.substr(start));
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The value field of a card (what follows "= "), split into value, type and comment.
struct ParsedValue {
    std::string value;
    std::string type;
    std::string comment;
    bool isString = false;
};

// A quoted value has its doubled quotes collapsed, so 'O''HARA' gives O'HARA. Otherwise the text
// before '/' is classified: T or F becomes B, an integer that fits in int becomes I, a larger
// integer becomes L, and anything else (including nothing) becomes F. Whatever follows the value
// must be blank or a '/' comment, otherwise RepoError names the card.
ParsedValue parseValueField(const std::string& field, const std::string& where) {
    ParsedValue parsed;
    size_t i = field.find_first_not_of(' ');
    std::string rest;
    if (i != std::string::npos && field[i] == '\'') {
        parsed.isString = true;
        parsed.type = "C";
        size_t j = i + 1;
        for (;;) {
            size_t quote = field.find('\'', j);
            if (quote == std::string::npos) throw RepoError(where + ": string value without closing quote");
            parsed.value += field.substr(j, quote - j);
            // Two quotes in a row are one literal quote, not the end of the string, so scanning
            // resumes after both.
            if (quote + 1 < field.size() && field[quote + 1] == '\'') {
                parsed.value += '\'';
                j = quote + 2;
            } else {
                rest = field.substr(quote + 1);
                break;
            }
        }
    } else {
        size_t slash = field.find('/');
        std::string token = trim(field.substr(0, slash));
        rest = slash == std::string::npos ? std::string() : field.substr(slash);
        parsed.value = token;
        static const std::regex integer("[+-]?[0-9]+");
        if (token.empty()) {
            parsed.type = "F";  // undefined: a number card with no digits
        } else if (token == "T" || token == "F") {
            parsed.type = "B";
        } else if (std::regex_match(token, integer)) {
            errno = 0;
            long long v = std::strtoll(token.c_str(), nullptr, 10);
            // 3000000000 matches the pattern but exceeds INT_MAX, so it becomes L. A value too
            // large even for strtoll sets errno to ERANGE and also becomes L.
            parsed.type = errno == 0 && v >= INT_MIN && v <= INT_MAX ? "I" : "L";
        } else {
            parsed.type = "F";  // real or complex, kept as written
        }
    }
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        if (!trim(rest.substr(0, slash)).empty()) throw RepoError(where + ": text between value and comment");
        parsed.comment = trim(rest.substr(slash + 1));
    } else if (!trim(rest).empty()) {
        throw RepoError(where + ": text after the value");
    }
    return parsed;
}

// Combines CFITSIO's text for the status with the first message on its error stack. The loop reads
// the stack to the end, so it is left empty.
std::string fitsError(int status) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    char message[FLEN_ERRMSG];
    std::string detail;
    while (fits_read_errmsg(message)) {
        if (detail.empty()) detail = message;
    }
    return std::string(text) + (detail.empty() ? "" : " (" + detail + ")");
}

// All cards are read before any parsing so that a value card can look ahead at the CONTINUE cards
// after it. index counts emitted records, so joined CONTINUE cards take no index of their own.
void readUnit(fitsfile* f, int extId, const std::string& path, std::vector<KeywordRecord>& out) {
    int status = 0;
    int count = 0;
    if (fits_get_hdrspace(f, &count, nullptr, &status))
        throw RepoError(path + ": unit " + std::to_string(extId) + ": " + fitsError(status));
    std::vector<std::string> cards;
    for (int k = 1; k <= count; ++k) {
        char card[FLEN_CARD] = {0};
        status = 0;
        if (fits_read_record(f, k, card, &status))
            throw RepoError(path + ": unit " + std::to_string(extId) + ": " + fitsError(status));
        std::string text(card);
        // Padding to 80 characters keeps the fixed-column substr and compare calls below within
        // range for short cards.
        text.resize(CARD_LENGTH, ' ');
        cards.push_back(text);
    }
    int index = 0;
    for (size_t k = 0; k < cards.size(); ++k) {
        const std::string& card = cards[k];
        std::string where = path + ": unit " + std::to_string(extId) + ", card " + std::to_string(k + 1);
        KeywordRecord record;
        record.extId = extId;
        record.index = ++index;
        std::string name = trimRight(card.substr(0, 8));
        size_t equals = card.find('=');
        // A HIERARCH card's name is everything before '=', blanks trimmed, and its value field is
        // everything after '='.
        const bool hierarch = card.compare(0, 9, "HIERARCH ") == 0 && equals != std::string::npos;
        // A standard value card has "= " in columns 9 and 10. COMMENT, HISTORY and blank names
        // never carry a value, even with that text.
        if (hierarch || (card.compare(8, 2, "= ") == 0 && name != "COMMENT" && name != "HISTORY" && !name.empty())) {
            record.name = hierarch ? trim(card.substr(0, equals)) : name;
            ParsedValue v = parseValueField(card.substr(hierarch ? equals + 1 : 10), where);
            record.type = v.type;
            record.comment = v.comment;
            // Trailing blanks of a string are not part of its value.
            std::string value = v.isString ? trimRight(v.value) : v.value;
            // A string ending in '&' goes on in the CONTINUE cards that follow.
            while (v.isString && endsWith(value, "&") && k + 1 < cards.size() &&
                   cards[k + 1].compare(0, 10, "CONTINUE  ") == 0) {
                ParsedValue next = parseValueField(cards[k + 1].substr(10), where);
                if (!next.isString) break;
                ++k;
                // Example: 'abc&' followed by CONTINUE 'def' gives abcdef. The '&' is dropped, and
                // the comments of both cards are joined with a space.
                value = value.substr(0, value.size() - 1) + trimRight(next.value);
                if (!next.comment.empty())
                    record.comment = record.comment.empty() ? next.comment : record.comment + " " + next.comment;
                v = next;
            }
            record.value = value;
        } else {
            // Commentary cards (COMMENT, HISTORY, blank name and any other name without a value)
            record.name = name;
            record.value = trimRight(card.substr(8));
            record.type = "C";
        }
        out.push_back(record);
    }
    KeywordRecord end;
    end.name = "END";
    end.type = "C";
    end.extId = extId;
    // END takes the index after the last record of its unit.
    end.index = index + 1;
    out.push_back(end);
}

}  // namespace

// Strips the directory and the first matching extension, checking .fits.fz before .fits, so
// /data/a.fits.fz gives a. A name that is only an extension, such as .fits, is returned whole.
std::string productIdOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (const char* ext : {".fits.fz", ".fits", ".fit", ".tfits"}) {
        if (endsWith(name, ext) && name.size() > std::string(ext).size())
            return name.substr(0, name.size() - std::string(ext).size());
    }
    return name;
}

std::vector<KeywordRecord> readFitsKeywords(const std::string& path) {
    velloc::FitsFile file;
    // The disk-file form takes the name literally: no CFITSIO filename syntax.
    int status = file.openDisk(path, READONLY);
    if (status)
        throw RepoError(path + " is not a valid FITS file: " + fitsError(status));
    fitsfile* raw = file.get();
    int units = 0;
    // A file with no units is rejected, even when CFITSIO reports success.
    if (fits_get_num_hdus(raw, &units, &status) || units < 1)
        throw RepoError(path + " is not a valid FITS file: " + fitsError(status));
    std::vector<KeywordRecord> records;
    for (int unit = 1;; ++unit) {
        status = 0;
        // CFITSIO numbers units from 1, and moving past the last one fails with END_OF_FILE, which
        // ends the loop. If that happens on unit 1, the file has no readable header and is
        // reported as an error.
        if (fits_movabs_hdu(raw, unit, nullptr, &status)) {
            if (status == END_OF_FILE && unit > 1) {
                // Clears the messages left by this expected failure so they don't appear in a
                // later fitsError.
                fits_clear_errmsg();
                break;
            }
            throw RepoError(path + " is not a valid FITS file: unit " + std::to_string(unit - 1) + ": " +
                            fitsError(status));
        }
        // extId is zero-based, so the primary unit is stored as 0.
        readUnit(raw, unit - 1, path, records);
    }
    return records;
}

void storeProduct(const std::string& repoPath, const std::string& dpId, const std::vector<KeywordRecord>& records) {
    // These checks run before the database is opened, so an oversize field never leaves a partial
    // product behind.
    if (dpId.empty() || dpId.size() > 255) throw RepoError("product id '" + dpId + "' is empty or longer than 255 characters");
    for (const auto& r : records) {
        std::string where = dpId + ": unit " + std::to_string(r.extId) + ", keyword " + r.name + ": ";
        if (r.name.size() > 255) throw RepoError(where + "name longer than 255 characters");
        if (r.value.size() > 8000) throw RepoError(where + "value longer than 8000 characters");
        if (r.comment.size() > 2000) throw RepoError(where + "comment longer than 2000 characters");
    }
    Database db = openRepository(repoPath);
    try {
        // IMMEDIATE takes the write lock at the start, so the delete and the inserts cannot be
        // interleaved with another writer.
        db.exec("BEGIN IMMEDIATE");
        // Deleting the earlier rows makes reloading a product replace it instead of adding
        // duplicates.
        Statement remove(db.get(), "DELETE FROM keywords_repository WHERE dp_id = ?1");
        sqlite3_bind_text(remove.get(), 1, dpId.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(remove.get()) != SQLITE_DONE) throw RepoError(sqlite3_errmsg(db.get()));
        Statement insert(db.get(),
                         "INSERT INTO keywords_repository "
                         "(dp_id, kw_name, kw_value, kw_type, kw_comment, ext_id, kw_ind) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (const auto& r : records) {
            sqlite3_stmt* s = insert.get();
            // Reset after each step so the statement can be bound and run again.
            sqlite3_reset(s);
            sqlite3_bind_text(s, 1, dpId.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, r.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 3, r.value.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 4, r.type.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 5, r.comment.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(s, 6, r.extId);
            sqlite3_bind_int(s, 7, r.index);
            if (sqlite3_step(s) != SQLITE_DONE) throw RepoError(sqlite3_errmsg(db.get()));
        }
        db.exec("COMMIT");
    } catch (const RepoError& e) {
        // The rollback's result is ignored; the original error is rethrown with the product and
        // repository path added.
        sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw RepoError("cannot store " + dpId + " in " + repoPath + ": " + e.what());
    }
}

}  // namespace repo
