#ifndef VELLOC_RECORDFORMAT_H
#define VELLOC_RECORDFORMAT_H

#include <string>

#include "KeywordRep.h"

namespace velloc {

// The machine-readable forms of a listing: one line per record with the
// product, unit (ext_id), index (kw_ind), name, value, type and comment,
// the texts exactly as the repository holds them.
class RecordFormat {
public:
    enum Kind { TEXT, JSON, TSV };

    // "json" or "tsv"; false for any other name.
    static bool parse(const std::string& name, Kind& kind);

    // The line (without its newline) that names the columns, or an empty
    // text when the kind has none (JSON lines carry their names).
    static std::string headerLine(Kind kind);

    // One record as a JSON object on one line: every control character and
    // the quote are escaped, bytes that are not UTF-8 are read as Latin-1.
    // A NULL number (-1 in the record) is written as null.
    static std::string json(const KeywordRep& record);

    // One record as tab-separated fields in the form Python's csv module
    // reads with delimiter '\t': a field holding a tab, a quote or a line
    // break is put between quotes with its quotes doubled. A NULL number is an empty field.
    static std::string tsv(const KeywordRep& record);

    static std::string line(Kind kind, const KeywordRep& record);

private:
    static std::string jsonString(const std::string& text);
    static std::string tsvField(const std::string& text);
};

}  // namespace velloc

#endif
