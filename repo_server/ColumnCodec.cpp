/*
 * Turns declared column types and SQLite values into typed column descriptions, and writes them
 * through TdsWriter as column metadata and row values. declaredType parses a declared SQL type
 * into a ColumnType carrying kind, wire type, size, precision, scale and a display name. valueType
 * infers a ColumnType from a value when nothing is declared. writeTypeInfo writes the metadata for
 * a ColumnType, and writeValue writes one statement column in that same type, so a column's
 * metadata and its values must come from the same ColumnType. Conversion helpers read SQLite
 * integers, floats, text and blobs, and throw ValueError with a numbered message when a value
 * cannot be parsed or does not fit.
 */
#include "ColumnCodec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

namespace repo {

// Written after the 16-bit size of every char and varchar column and after the size of every text
// column in writeTypeInfo; sizeof gives its five bytes.
const unsigned char SERVER_COLLATION[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};

namespace {

// Each column's type info starts with one of these codes. A fixed-width kind has two codes: a
// plain one and an N one, and scalar picks the N code for nullable columns.
enum WireType : uint8_t {
    IMAGE = 0x22,
    TEXT = 0x23,
    INTN = 0x26,
    INT1 = 0x30,
    BIT = 0x32,
    INT2 = 0x34,
    INT4 = 0x38,
    DATETIM4 = 0x3a,
    FLT4 = 0x3b,
    MONEY = 0x3c,
    DATETIME = 0x3d,
    FLT8 = 0x3e,
    BITN = 0x68,
    DECIMALN = 0x6a,
    NUMERICN = 0x6c,
    FLTN = 0x6d,
    MONEYN = 0x6e,
    DATETIMN = 0x6f,
    MONEY4 = 0x7a,
    INT8 = 0x7f,
    BIGVARBINARY = 0xa5,
    BIGVARCHAR = 0xa7,
    BIGBINARY = 0xad,
    BIGCHAR = 0xaf,
};

// Largest length of char, varchar and binary columns. valueType also uses it as the byte count
// above which a value becomes text or image.
const uint32_t MAX_VARCHAR = 8000;
// Size written in the metadata of every text and image column, whatever the data length.
const uint32_t TEXT_MAX = 0x7fffffff;
// Length byte written before each text or image value's pointer: two 64-bit words, the row id and
// the column tag, make these 16 bytes.
const size_t TEXT_POINTER_SIZE = 16;

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7f.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Builds a fixed-width type, taking the N wire type when nullable; for example a nullable smallint
// gets INTN with size 2, and writeValue then prefixes each value with its length.
ColumnType scalar(ColumnKind kind, uint8_t fixedType, uint8_t nullType, uint32_t size, bool nullable,
                  const char* name) {
    ColumnType t;
    t.kind = kind;
    t.wireType = nullable ? nullType : fixedType;
    t.size = size;
    t.nullable = nullable;
    t.typeName = name;
    return t;
}

// Builds a length-bounded type with a single wire type and leaves nullable as ColumnType's
// default; declaredType sets it afterwards.
ColumnType sized(ColumnKind kind, uint8_t wire, uint32_t size, const char* name) {
    ColumnType t;
    t.kind = kind;
    t.wireType = wire;
    t.size = size;
    t.typeName = name;
    return t;
}

// Bytes a decimal value takes: one sign byte plus the magnitude. For example, precision 18 needs 9
// bytes, a sign byte and 8 magnitude bytes, which writeValue writes out in full.
uint8_t decimalBytes(uint8_t precision) {
    if (precision <= 9) return 5;
    if (precision <= 19) return 9;
    if (precision <= 28) return 13;
    return 17;
}

// Thrown when a value cannot be read as the column's type. The shown text is cut to 100 characters
// plus "...", and a null text shows as empty.
[[noreturn]] void conversionFailed(sqlite3_value* v, const ColumnType& t) {
    const unsigned char* text = sqlite3_value_text(v);
    std::string shown = text ? reinterpret_cast<const char*>(text) : "";
    if (shown.size() > 100) shown = shown.substr(0, 100) + "...";
    throw ValueError(245, "Conversion failed when converting the value '" + shown + "' to data type " +
                              t.typeName + ".");
}

// Thrown when a value parses but does not fit the column; unlike conversionFailed, the value text
// is not shortened.
[[noreturn]] void overflow(sqlite3_value* v, const ColumnType& t) {
    const unsigned char* text = sqlite3_value_text(v);
    throw ValueError(8115, std::string("Arithmetic overflow error converting value ") +
                               (text ? reinterpret_cast<const char*>(text) : "") + " to data type " +
                               t.typeName + ".");
}

// Strips only spaces and tabs from both ends; a null or all-blank input gives an empty string.
std::string trimmed(const char* s) {
    std::string r = s ? s : "";
    size_t b = r.find_first_not_of(" \t");
    size_t e = r.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : r.substr(b, e - b + 1);
}

// Integers pass unchanged. Floats are truncated toward zero. Any other value is read as base-10
// text that must be used in full, so "12abc" or "" fails conversion and "99999999999999999999"
// overflows. The range check against the column width is left to writeValue.
int64_t integerOf(sqlite3_value* v, const ColumnType& t) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return sqlite3_value_int64(v);
    case SQLITE_FLOAT: {
        double d = std::trunc(sqlite3_value_double(v));
        // The bounds are plus and minus 2^63. NaN fails both comparisons, so it also overflows
        // rather than being cast.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) overflow(v, t);
        return static_cast<int64_t>(d);
    }
    default: {
        std::string s = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
        if (s.empty()) conversionFailed(v, t);
        errno = 0;
        char* end = nullptr;
        long long r = std::strtoll(s.c_str(), &end, 10);
        if (*end != '\0') conversionFailed(v, t);
        if (errno == ERANGE) overflow(v, t);
        return r;
    }
    }
}

// Numbers go straight through SQLite. Text goes through strtod and must be used up in full after
// trimming, so "1e3" gives 1000 and an empty or partly numeric string fails conversion.
double floatOf(sqlite3_value* v, const ColumnType& t) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT)
        return sqlite3_value_double(v);
    std::string s = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0') conversionFailed(v, t);
    return d;
}

// The value scaled by 10^scale and rounded half away from zero, as an exact
// integer; decimal text keeps every digit.
__int128 scaledOf(sqlite3_value* v, const ColumnType& t, int scale, int maxDigits) {
    std::string text;
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        text = std::to_string(sqlite3_value_int64(v));
    } else if (sqlite3_value_type(v) == SQLITE_FLOAT) {
        // Floats are printed with exactly scale fractional digits, so they are rounded by
        // snprintf. Integers and text keep every digit for the exact rounding below.
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", scale, sqlite3_value_double(v));
        text = buf;
    } else {
        text = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    }
    // Optional sign, integer digits, optional fraction and an optional exponent of at most three
    // digits. The check after the match also needs at least one digit, so ".5" passes while "."
    // and "+" fail.
    static const std::regex number("([+-]?)([0-9]*)(?:\\.([0-9]*))?(?:[eE]([+-]?[0-9]{1,3}))?");
    std::smatch m;
    if (!std::regex_match(text, m, number) || (m[2].length() == 0 && m[3].length() == 0))
        conversionFailed(v, t);
    // Example: "-12.345" at scale 2 gives digits "12345" and pointPos 2, so want is 4. The first
    // dropped digit is 5, so 1234 rounds to 1235, and the sign makes it -1235, which is -12.35.
    std::string digits = m[2].str() + m[3].str();
    int pointPos = static_cast<int>(m[2].length());  // digits before the decimal point
    if (m[4].matched) pointPos += std::atoi(m[4].str().c_str());
    // Shift so that exactly `scale` digits follow the point, remembering the first dropped digit.
    int want = pointPos + scale;
    int roundDigit = 0;
    // The whole value lies below the last kept place: "1e-5" at scale 2 gives want -2, so the
    // result is zero with no rounding.
    if (want < 0) {
        digits = "0";
    } else if (want <= static_cast<int>(digits.size())) {
        if (want < static_cast<int>(digits.size())) roundDigit = digits[want] - '0';
        digits = digits.substr(0, want);
    } else {
        // Too few digits are padded with zeros: "7" at scale 3 becomes "7000".
        digits.append(want - digits.size(), '0');
    }
    // Dropping leading zeros makes the length check count only significant digits; an all-zero
    // string becomes empty and gives 0.
    size_t firstNonZero = digits.find_first_not_of('0');
    digits = firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
    // Rejecting long digit strings first keeps the accumulation far inside __int128, since 38
    // digits stay below 2^127.
    if (static_cast<int>(digits.size()) > maxDigits) overflow(v, t);
    __int128 r = 0;
    for (char c : digits) r = r * 10 + (c - '0');
    // Rounding up can carry to the limit: with maxDigits 2, "99.5" at scale 0 becomes 100 and
    // overflows below.
    if (roundDigit >= 5) ++r;
    __int128 limit = 1;
    for (int i = 0; i < maxDigits; ++i) limit *= 10;
    if (r >= limit) overflow(v, t);
    return m[1].str() == "-" ? -r : r;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so January and February belong to the year before and a leap day
    // falls at the end of its year. Check: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and
    // doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

const int64_t DAYS_1900 = -25567;  // 1900-01-01 counted from 1970-01-01

// Days since 1900-01-01 and milliseconds since midnight.
void dateTimeOf(sqlite3_value* v, const ColumnType& t, int64_t& days, int64_t& millis) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
        // Numbers are Julian day numbers, as SQLite's date functions use them.
        double jd = sqlite3_value_double(v) - 2415020.5;
        double whole = std::floor(jd);
        days = static_cast<int64_t>(whole);
        millis = static_cast<int64_t>(std::llround((jd - whole) * 86400000.0));
        // The fraction can round to a whole day; that day is carried into days so that millis
        // stays below 86400000.
        if (millis >= 86400000) {
            millis -= 86400000;
            ++days;
        }
        return;
    }
    std::string s = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    // Accepts a four-digit year, a one- or two-digit month and day, an optional time after a space
    // or T, optional seconds, a fraction of up to nine digits and a trailing Z, which is ignored.
    // Other zone offsets do not match.
    static const std::regex format(
        "([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:[ T]([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]{1,9}))?)?)?Z?");
    std::smatch m;
    if (!std::regex_match(s, m, format)) conversionFailed(v, t);
    int year = std::atoi(m[1].str().c_str());
    int month = std::atoi(m[2].str().c_str());
    int day = std::atoi(m[3].str().c_str());
    // February is allowed 29 days here; the leap-year test that follows rejects 29 February
    // outside leap years.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) conversionFailed(v, t);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) conversionFailed(v, t);
    int hour = m[4].matched ? std::atoi(m[4].str().c_str()) : 0;
    int minute = m[5].matched ? std::atoi(m[5].str().c_str()) : 0;
    int second = m[6].matched ? std::atoi(m[6].str().c_str()) : 0;
    if (hour > 23 || minute > 59 || second > 59) conversionFailed(v, t);
    std::string frac = m[7].matched ? m[7].str() : "";
    // The fraction is cut to milliseconds without rounding: ".5" gives 500 and ".123456" gives
    // 123.
    frac = (frac + "000").substr(0, 3);
    days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DAYS_1900;
    // Example: "1900-01-02 00:00:01.5" gives days 1 and millis 1500.
    millis = ((hour * 60 + minute) * 60 + second) * 1000LL + std::atoi(frac.c_str());
}

std::string textOf(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    // The byte length is taken after sqlite3_value_text, so it counts the text form, including any
    // embedded NUL bytes.
    return utf8ToLatin1(std::string(reinterpret_cast<const char*>(p), sqlite3_value_bytes(v)));
}

std::string blobOf(sqlite3_value* v) {
    const void* p = sqlite3_value_blob(v);
    // A zero-length blob can come back as a null pointer, which is read as an empty string.
    return p ? std::string(static_cast<const char*>(p), sqlite3_value_bytes(v)) : std::string();
}

// Keeps only the low bytes of value, so callers check the range first. Any size other than 1, 2 or
// 4 writes 8 bytes.
void writeInteger(TdsWriter& out, int64_t value, uint32_t size) {
    switch (size) {
    case 1: out.u8(static_cast<uint8_t>(value)); break;
    case 2: out.u16(static_cast<uint16_t>(value)); break;
    case 4: out.u32(static_cast<uint32_t>(value)); break;
    default: out.u64(static_cast<uint64_t>(value)); break;
    }
}

// Only char values are padded with spaces to the declared length, and this happens before the
// length check. Varchar and binary values are written at their own length, and any value longer
// than the column throws.
void writeCharacters(TdsWriter& out, const ColumnType& type, std::string data) {
    if (type.kind == ColumnKind::Char && data.size() < type.size) data.append(type.size - data.size(), ' ');
    if (data.size() > type.size)
        throw ValueError(8152, "String or binary data would be truncated: a value of " +
                                   std::to_string(data.size()) + " bytes in a column of type " +
                                   type.typeName + ".");
    out.u16(static_cast<uint16_t>(data.size()));
    out.bytes(data);
}

}  // namespace

// Lowercases the text, then matches a name with an optional "(n)", "(max)" or "(p,s)". On a
// mismatch or a bad length it returns false and leaves type untouched. Examples: "VARCHAR(20)"
// gives varchar 20, "varchar(max)" gives 8000, "varchar" gives 1, "float(10)" gives real, and
// "decimal" gives precision 18, scale 0 and 9 bytes.
bool declaredType(const std::string& declaration, bool nullable, ColumnType& type) {
    static const std::regex form("\\s*([a-z][a-z ]*[a-z]|[a-z])\\s*(?:\\(\\s*(max|[0-9]+)\\s*(?:,\\s*([0-9]+)\\s*)?\\))?\\s*");
    std::smatch m;
    std::string decl = lower(declaration);
    if (!std::regex_match(decl, m, form)) return false;
    std::string name = m[1].str();
    bool hasLength = m[2].matched;
    // length is -1 both when it is absent and for "max"; hasLength tells the two cases apart.
    long length = hasLength && m[2].str() != "max" ? std::atol(m[2].str().c_str()) : -1;
    long second = m[3].matched ? std::atol(m[3].str().c_str()) : -1;
    if (name == "tinyint") {
        type = scalar(ColumnKind::Integer, INT1, INTN, 1, nullable, "tinyint");
    } else if (name == "smallint") {
        type = scalar(ColumnKind::Integer, INT2, INTN, 2, nullable, "smallint");
    } else if (name == "int" || name == "integer") {
        type = scalar(ColumnKind::Integer, INT4, INTN, 4, nullable, "int");
    } else if (name == "bigint") {
        type = scalar(ColumnKind::Integer, INT8, INTN, 8, nullable, "bigint");
    } else if (name == "bit" || name == "boolean") {
        type = scalar(ColumnKind::Bit, BIT, BITN, 1, nullable, "bit");
    } else if (name == "real" || (name == "float" && length >= 1 && length <= 24)) {
        type = scalar(ColumnKind::Float, FLT4, FLTN, 4, nullable, "real");
    } else if (name == "float" || name == "double" || name == "double precision") {
        type = scalar(ColumnKind::Float, FLT8, FLTN, 8, nullable, "float");
    } else if (name == "money") {
        type = scalar(ColumnKind::Money, MONEY, MONEYN, 8, nullable, "money");
    } else if (name == "smallmoney") {
        type = scalar(ColumnKind::Money, MONEY4, MONEYN, 4, nullable, "smallmoney");
    } else if (name == "datetime") {
        type = scalar(ColumnKind::DateTime, DATETIME, DATETIMN, 8, nullable, "datetime");
    } else if (name == "smalldatetime") {
        type = scalar(ColumnKind::DateTime, DATETIM4, DATETIMN, 4, nullable, "smalldatetime");
    } else if (name == "decimal" || name == "numeric" || name == "dec") {
        long precision = length < 0 ? 18 : length;
        long scale = second < 0 ? 0 : second;
        // Precision must be between 1 and 38 and scale at most precision, so "decimal(5,6)" is
        // rejected.
        if (precision < 1 || precision > 38 || scale > precision) return false;
        type = ColumnType();
        type.kind = ColumnKind::Decimal;
        type.wireType = name == "numeric" ? NUMERICN : DECIMALN;
        type.precision = static_cast<uint8_t>(precision);
        type.scale = static_cast<uint8_t>(scale);
        type.size = decimalBytes(type.precision);
        type.typeName = name == "numeric" ? "numeric" : "decimal";
    } else if (name == "char" || name == "character" || name == "nchar") {
        long n = length < 0 ? 1 : length;
        if (n < 1 || n > static_cast<long>(MAX_VARCHAR)) return false;
        type = sized(ColumnKind::Char, BIGCHAR, static_cast<uint32_t>(n), "char");
    } else if (name == "varchar" || name == "nvarchar" || name == "character varying") {
        long n = length < 0 ? (hasLength ? static_cast<long>(MAX_VARCHAR) : 1) : length;
        if (n < 1 || n > static_cast<long>(MAX_VARCHAR)) return false;
        type = sized(ColumnKind::VarChar, BIGVARCHAR, static_cast<uint32_t>(n), "varchar");
    } else if (name == "text" || name == "ntext" || name == "clob") {
        // Text and image columns ignore any length given and take TEXT_MAX.
        type = sized(ColumnKind::Text, TEXT, TEXT_MAX, "text");
    } else if (name == "image" || name == "blob") {
        type = sized(ColumnKind::Image, IMAGE, TEXT_MAX, "image");
    } else if (name == "binary" || name == "varbinary") {
        long n = length < 0 ? (hasLength ? static_cast<long>(MAX_VARCHAR) : 1) : length;
        if (n < 1 || n > static_cast<long>(MAX_VARCHAR)) return false;
        type = sized(ColumnKind::Binary, name == "binary" ? BIGBINARY : BIGVARBINARY, static_cast<uint32_t>(n),
                     name == "binary" ? "binary" : "varbinary");
    } else {
        return false;
    }
    // Runs for every kind, so the sized kinds also record whether they are nullable.
    type.nullable = nullable;
    return true;
}

// A null pointer or a NULL value becomes varchar 8000. Integers choose int or bigint by value, so
// 3000000000 becomes bigint. Blobs and text longer than 8000 bytes become image and text.
ColumnType valueType(sqlite3_value* value) {
    int kind = value ? sqlite3_value_type(value) : SQLITE_NULL;
    if (kind == SQLITE_INTEGER) {
        int64_t v = sqlite3_value_int64(value);
        bool fits = v >= INT32_MIN && v <= INT32_MAX;
        return fits ? scalar(ColumnKind::Integer, INT4, INTN, 4, true, "int")
                    : scalar(ColumnKind::Integer, INT8, INTN, 8, true, "bigint");
    }
    if (kind == SQLITE_FLOAT) return scalar(ColumnKind::Float, FLT8, FLTN, 8, true, "float");
    if (kind == SQLITE_BLOB) {
        if (static_cast<uint32_t>(sqlite3_value_bytes(value)) > MAX_VARCHAR)
            return sized(ColumnKind::Image, IMAGE, TEXT_MAX, "image");
        return sized(ColumnKind::Binary, BIGVARBINARY, MAX_VARCHAR, "varbinary");
    }
    if (kind == SQLITE_TEXT && static_cast<uint32_t>(sqlite3_value_bytes(value)) > MAX_VARCHAR)
        return sized(ColumnKind::Text, TEXT, TEXT_MAX, "text");
    return sized(ColumnKind::VarChar, BIGVARCHAR, MAX_VARCHAR, "varchar");
}

uint64_t textColumnTag(const std::string& table, const std::string& column) {
    // A 64-bit FNV-1a hash of the lowercased "table.column", so names that differ only in case
    // give the same tag.
    uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (char c : lower(table) + "." + lower(column)) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// Writes the wire type byte, then what that type needs: a size byte for N types; size, precision
// and scale for decimals; a 16-bit size and, for characters, the collation for char and binary
// types; and for text and image a 32-bit size, the collation for text only, a byte when tds72 is
// set, and the table name.
void writeTypeInfo(TdsWriter& out, const ColumnType& type, const std::string& tableName, bool tds72) {
    out.u8(type.wireType);
    switch (type.wireType) {
    case INTN: case BITN: case FLTN: case MONEYN: case DATETIMN:
        out.u8(static_cast<uint8_t>(type.size));
        break;
    case DECIMALN: case NUMERICN:
        out.u8(static_cast<uint8_t>(type.size));
        out.u8(type.precision);
        out.u8(type.scale);
        break;
    case BIGCHAR: case BIGVARCHAR:
        out.u16(static_cast<uint16_t>(type.size));
        out.bytes(SERVER_COLLATION, sizeof SERVER_COLLATION);
        break;
    case BIGBINARY: case BIGVARBINARY:
        out.u16(static_cast<uint16_t>(type.size));
        break;
    case TEXT: case IMAGE:
        out.u32(type.size);
        if (type.wireType == TEXT) out.bytes(SERVER_COLLATION, sizeof SERVER_COLLATION);
        if (tds72) out.u8(1);
        out.usVarchar(tableName);
        break;
    default:
        break;  // fixed-length types carry no further information
    }
}

void writeValue(TdsWriter& out, const ColumnType& type, sqlite3_stmt* stmt, int col,
                const TextPointer& pointer) {
    // Reads column col of the statement's current row.
    sqlite3_value* v = sqlite3_column_value(stmt, col);
    bool isNull = sqlite3_value_type(v) == SQLITE_NULL;
    bool variable = type.kind == ColumnKind::Char || type.kind == ColumnKind::VarChar ||
                    type.kind == ColumnKind::Binary;
    bool textual = type.kind == ColumnKind::Text || type.kind == ColumnKind::Image;
    // NULL values: char, varchar and binary write a 0xffff length; text, image and nullable fixed
    // types write a zero length byte; a NOT NULL fixed type throws.
    if (isNull) {
        if (variable) {
            out.u16(0xffff);
        } else if (textual || type.nullable) {
            out.u8(0);
        } else {
            throw ValueError(515, "NULL value in a column of type " + type.typeName + " NOT NULL.");
        }
        return;
    }
    // Nullable fixed types use their N wire type, so each value starts with its byte length; a
    // nullable int, for example, writes 4 and then four bytes.
    bool prefixed = type.nullable && !variable && !textual;
    switch (type.kind) {
    case ColumnKind::Integer: {
        int64_t value = integerOf(v, type);
        // tinyint takes only 0 to 255. bigint needs no check because integerOf already kept the
        // value within 64 bits.
        bool fits = type.size == 8 || (type.size == 4 && value >= INT32_MIN && value <= INT32_MAX) ||
                    (type.size == 2 && value >= INT16_MIN && value <= INT16_MAX) ||
                    (type.size == 1 && value >= 0 && value <= 255);
        if (!fits) overflow(v, type);
        if (prefixed) out.u8(static_cast<uint8_t>(type.size));
        writeInteger(out, value, type.size);
        break;
    }
    case ColumnKind::Bit:
        if (prefixed) out.u8(1);
        // Any nonzero number or numeric text gives 1; text that is not a number fails conversion.
        out.u8(floatOf(v, type) != 0.0 ? 1 : 0);
        break;
    case ColumnKind::Float: {
        double d = floatOf(v, type);
        if (prefixed) out.u8(static_cast<uint8_t>(type.size));
        // Writes the raw IEEE bit pattern; a real is first narrowed to float, which can lose
        // precision.
        if (type.size == 4) {
            float f = static_cast<float>(d);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            out.u32(bits);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            out.u64(bits);
        }
        break;
    }
    case ColumnKind::Decimal: {
        // Always writes the length byte, then a sign byte (1 for zero or positive, 0 for
        // negative), then the magnitude low byte first. For example, 12.34 in decimal(5,2) scales
        // to 1234 and is written as 05 01 d2 04 00 00.
        __int128 scaled = scaledOf(v, type, type.scale, type.precision);
        out.u8(static_cast<uint8_t>(type.size));
        out.u8(scaled < 0 ? 0 : 1);
        unsigned __int128 magnitude = static_cast<unsigned __int128>(scaled < 0 ? -scaled : scaled);
        for (uint32_t i = 1; i < type.size; ++i) {
            out.u8(static_cast<uint8_t>(magnitude & 0xff));
            magnitude >>= 8;
        }
        break;
    }
    case ColumnKind::Money: {
        // Money keeps four decimal places, so 1.5 becomes 15000. smallmoney allows 10 digits
        // before the int32 range check, money 19 digits before the int64 one.
        __int128 scaled = scaledOf(v, type, 4, type.size == 4 ? 10 : 19);
        if ((type.size == 4 && (scaled < INT32_MIN || scaled > INT32_MAX)) ||
            (type.size == 8 && (scaled < INT64_MIN || scaled > INT64_MAX)))
            overflow(v, type);
        if (prefixed) out.u8(static_cast<uint8_t>(type.size));
        if (type.size == 4) {
            out.u32(static_cast<uint32_t>(static_cast<int32_t>(scaled)));
        } else {
            uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(scaled));
            out.u32(static_cast<uint32_t>(bits >> 32));  // high half first
            out.u32(static_cast<uint32_t>(bits & 0xffffffffu));
        }
        break;
    }
    case ColumnKind::DateTime: {
        int64_t days = 0, millis = 0;
        dateTimeOf(v, type, days, millis);
        if (prefixed) out.u8(static_cast<uint8_t>(type.size));
        // smalldatetime rounds to the nearest minute, so 23:59:30 becomes 1440 minutes and carries
        // into the next day. The day count must fit 16 unsigned bits counted from 1900-01-01.
        if (type.size == 4) {
            int64_t minutes = (millis + 30000) / 60000;
            if (minutes >= 1440) {
                minutes -= 1440;
                ++days;
            }
            if (days < 0 || days > 65535) overflow(v, type);
            out.u16(static_cast<uint16_t>(days));
            out.u16(static_cast<uint16_t>(minutes));
        } else {
            // datetime counts ticks of 1/300 second, rounded: 1 ms gives 0 ticks and 2 ms gives 1.
            // 25920000 is 86400 seconds times 300, one day's worth of ticks.
            int64_t ticks = (millis * 300 + 500) / 1000;
            if (ticks >= 25920000) {
                ticks -= 25920000;
                ++days;
            }
            // 1753-01-01 to 9999-12-31
            if (days < -53690 || days > 2958463) overflow(v, type);
            out.u32(static_cast<uint32_t>(static_cast<int32_t>(days)));
            out.u32(static_cast<uint32_t>(ticks));
        }
        break;
    }
    case ColumnKind::Char:
    case ColumnKind::VarChar:
        writeCharacters(out, type, textOf(v));
        break;
    case ColumnKind::Binary:
        writeCharacters(out, type, blobOf(v));
        break;
    case ColumnKind::Text:
    case ColumnKind::Image: {
        std::string data = type.kind == ColumnKind::Text ? textOf(v) : blobOf(v);
        // The pointer is the length byte followed by the row id and the column tag; then come
        // eight zero timestamp bytes, a 32-bit data length and the data.
        out.u8(TEXT_POINTER_SIZE);
        out.u64(static_cast<uint64_t>(pointer.rowid));
        out.u64(pointer.columnTag);
        out.u64(0);  // timestamp
        out.u32(static_cast<uint32_t>(data.size()));
        out.bytes(data);
        break;
    }
    }
}

}  // namespace repo
