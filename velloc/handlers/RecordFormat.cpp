/*
 * Serializes repository records as JSON objects or tab-separated rows. Both forms take their
 * column names and order from COLUMN_NAMES, so the TSV header line, each TSV row and the JSON keys
 * stay aligned. Texts pass through unchanged except for escaping, and NULL numbers become null or
 * an empty field.
 */
#include "RecordFormat.h"

#include <cstdio>

namespace velloc {

namespace {

const char* const COLUMN_NAMES[] = {"product", "unit", "index", "name", "value", "type", "comment"};

// Length of the well-formed UTF-8 sequence starting at text[at], or 0.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // Decodes by hand: lead bytes C0, C1 and F5 and above are refused outright, and the decoded
    // value is checked for overlong, surrogate and out-of-range forms, so "\xE2\x82\xAC" gives 3
    // while "\xED\xA0\x80", a surrogate, gives 0.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned int codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is rejected rather than read past.
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (overlong || surrogate || codePoint > 0x10FFFF) return 0;
    return length;
}

// The repository's NULL reaches a record as -1 (KeywordRep).
const int NULL_NUMBER = -1;

std::string jsonNumber(int number) { return number == NULL_NUMBER ? "null" : std::to_string(number); }

std::string tsvNumber(int number) { return number == NULL_NUMBER ? "" : std::to_string(number); }

}  // namespace

bool RecordFormat::parse(const std::string& name, Kind& kind) {
    // Only these two names are accepted; TEXT has no name here, and kind is left unchanged on
    // false.
    if (name == "json") {
        kind = JSON;
    } else if (name == "tsv") {
        kind = TSV;
    } else {
        return false;
    }
    return true;
}

std::string RecordFormat::headerLine(Kind kind) {
    if (kind != TSV) return "";
    std::string line;
    for (const char* name : COLUMN_NAMES) {
        if (!line.empty()) line += '\t';
        line += name;
    }
    return line;
}

std::string RecordFormat::jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else if (c < 0x80) {
            quoted += static_cast<char>(c);
        } else if (const std::size_t length = utf8Length(text, at)) {
            quoted.append(text, at, length);
            at += length - 1;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        }
    }
    quoted += '"';
    return quoted;
}

std::string RecordFormat::json(const KeywordRep& record) {
    return std::string("{\"") + COLUMN_NAMES[0] + "\":" + jsonString(record.dpId_) + ",\"" + COLUMN_NAMES[1] +
           "\":" + jsonNumber(record.extId_) + ",\"" + COLUMN_NAMES[2] + "\":" + jsonNumber(record.kwInd_) +
           ",\"" + COLUMN_NAMES[3] + "\":" + jsonString(record.kwName_) + ",\"" + COLUMN_NAMES[4] +
           "\":" + jsonString(record.kwValue_) + ",\"" + COLUMN_NAMES[5] + "\":" + jsonString(record.kwType_) +
           ",\"" + COLUMN_NAMES[6] + "\":" + jsonString(record.kwComment_) + "}";
}

std::string RecordFormat::tsvField(const std::string& text) {
    // A field without a tab, quote or line break is written bare; otherwise a"b becomes "a""b".
    if (text.find_first_of("\t\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string RecordFormat::tsv(const KeywordRep& record) {
    return tsvField(record.dpId_) + '\t' + tsvNumber(record.extId_) + '\t' + tsvNumber(record.kwInd_) + '\t' +
           tsvField(record.kwName_) + '\t' + tsvField(record.kwValue_) + '\t' + tsvField(record.kwType_) + '\t' +
           tsvField(record.kwComment_);
}

std::string RecordFormat::line(Kind kind, const KeywordRep& record) {
    // Any kind but JSON yields the tab-separated form.
    return kind == JSON ? json(record) : tsv(record);
}

}  // namespace velloc
