/*
 * Turns SQLite column values into the type descriptions and row bytes of the TDS protocol.
 * declaredType reads a declared SQL type such as "decimal(10,2)" into a ColumnType, and valueType
 * picks a type from a single value; writeTypeInfo sends that type in column metadata, and
 * writeValue sends each cell under it. SQLite values carry their own dynamic type, so each writer
 * first converts the value to the column's kind through integerOf, floatOf, scaledOf or
 * dateTimeOf. A value that cannot be converted, overflows, is too long, or is NULL in a NOT NULL
 * column throws ValueError with a number and a message.
 */
#include "protocol/ColumnCodec.h"

#include "store/TextCursor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace repo {

// Five bytes sent after the length of every char, varchar and text column in writeTypeInfo.
const unsigned char SERVER_COLLATION[5] = {0x09, 0x04, 0xd0, 0x00, 0x34};

namespace {

// Type codes sent as the first byte of a column's type info; a nullable scalar uses its N form
// (INTN, BITN, FLTN, MONEYN, DATETIMN), chosen by scalar(), and then needs a size byte before each
// value.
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

// Longest char, varchar or binary column; valueType sends longer text or blobs as text or image
// instead.
const uint32_t MAX_VARCHAR = 8000;
const uint32_t TEXT_MAX = 0x7fffffff;
// Length byte of the pointer in writeTextualValue: an 8-byte rowid followed by an 8-byte column
// tag.
const size_t TEXT_POINTER_SIZE = 16;

std::string lower(std::string s) {
    // tolower gets the byte as unsigned char, because a negative char argument is undefined
    // behaviour.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The wire code depends on nullability and the size does not: a nullable smallint goes out as INTN
// with size 2, a NOT NULL one as INT2.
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

// nullable stays at its default here; declaredType sets it afterwards.
ColumnType sized(ColumnKind kind, uint8_t wire, uint32_t size, const char* name) {
    ColumnType t;
    t.kind = kind;
    t.wireType = wire;
    t.size = size;
    t.typeName = name;
    return t;
}

// One sign byte plus 4, 8, 12 or 16 magnitude bytes; precision 18 gives 9, a sign and eight bytes.
uint8_t decimalBytes(uint8_t precision) {
    if (precision <= 9) return 5;
    if (precision <= 19) return 9;
    if (precision <= 28) return 13;
    return 17;
}

[[noreturn]] void conversionFailed(sqlite3_value* v, const ColumnType& t) {
    const unsigned char* text = sqlite3_value_text(v);
    std::string shown = text ? reinterpret_cast<const char*>(text) : "";
    // Long values are cut to 100 characters plus "..." so that the message stays short.
    if (shown.size() > 100) shown = shown.substr(0, 100) + "...";
    throw ValueError(245, "Conversion failed when converting the value '" + shown + "' to data type " +
                              t.typeName + ".");
}

[[noreturn]] void overflow(sqlite3_value* v, const ColumnType& t) {
    const unsigned char* text = sqlite3_value_text(v);
    throw ValueError(8115, std::string("Arithmetic overflow error converting value ") +
                               (text ? reinterpret_cast<const char*>(text) : "") + " to data type " +
                               t.typeName + ".");
}

// Strips only spaces and tabs, from both ends; null or all-blank input gives an empty string.
std::string trimmed(const char* s) {
    std::string r = s ? s : "";
    size_t b = r.find_first_not_of(" \t");
    size_t e = r.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : r.substr(b, e - b + 1);
}

// Integers pass through, floats are truncated toward zero (-2.7 becomes -2), and any other value
// is read as trimmed base-10 text, where "1.5" or "" is a conversion failure and a number beyond
// 64 bits is an overflow.
int64_t integerOf(sqlite3_value* v, const ColumnType& t) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return sqlite3_value_int64(v);
    case SQLITE_FLOAT: {
        double d = std::trunc(sqlite3_value_double(v));
        // The bounds are -2^63 and 2^63, and the upper one is excluded because 2^63 itself does
        // not fit; NaN fails both comparisons and so counts as an overflow too.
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

double floatOf(sqlite3_value* v, const ColumnType& t) {
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT)
        return sqlite3_value_double(v);
    std::string s = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // strtod on "" stops at the terminating NUL, so empty text has to be refused separately.
    if (s.empty() || *end != '\0') conversionFailed(v, t);
    return d;
}

// A decimal number as text: [+-]digits[.digits][e[+-]ddd], at least one digit.
struct DecimalText {
    bool negative = false;
    std::string integerDigits;
    std::string fractionDigits;
    int exponent = 0;
};

// Either digit run may be empty but not both, so "5." and ".5" pass and "." fails; the exponent
// takes one to three digits, and any text left over refuses the whole number.
bool scanDecimalText(const std::string& text, DecimalText& number) {
    TextCursor in(text);
    number.negative = in.literal('-');
    if (!number.negative) in.literal('+');
    in.digits(0, text.size(), number.integerDigits);
    if (in.literal('.')) in.digits(0, text.size(), number.fractionDigits);
    if (number.integerDigits.empty() && number.fractionDigits.empty()) return false;
    if (in.literal('e') || in.literal('E')) {
        bool negativeExponent = in.literal('-');
        if (!negativeExponent) in.literal('+');
        std::string exponent;
        if (!in.digits(1, 3, exponent)) return false;
        number.exponent = std::atoi(exponent.c_str()) * (negativeExponent ? -1 : 1);
    }
    return in.atEnd();
}

// A date with an optional time: YYYY-MM-DD[( |T)HH:MM[:SS[.fraction]]][Z].
struct CalendarText {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    int millis = 0;  // the first three digits of the fraction
};

// The year has exactly four digits, month, day and hour one or two, and minutes and seconds two;
// seconds come only after minutes, a fraction only after seconds, a trailing Z is accepted and
// ignored, and range checks are left to dateTimeOf.
bool scanCalendarText(const std::string& text, CalendarText& when) {
    TextCursor in(text);
    std::string y, mo, d, h, mi, sec, fraction;
    if (!in.digits(4, 4, y) || !in.literal('-') || !in.digits(1, 2, mo) || !in.literal('-') || !in.digits(1, 2, d))
        return false;
    if (in.literal(' ') || in.literal('T')) {
        if (!in.digits(1, 2, h) || !in.literal(':') || !in.digits(2, 2, mi)) return false;
        if (in.literal(':')) {
            if (!in.digits(2, 2, sec)) return false;
            if (in.literal('.') && !in.digits(1, 9, fraction)) return false;
        }
    }
    in.literal('Z');
    if (!in.atEnd()) return false;
    when.year = std::atoi(y.c_str());
    when.month = std::atoi(mo.c_str());
    when.day = std::atoi(d.c_str());
    when.hour = h.empty() ? 0 : std::atoi(h.c_str());
    when.minute = mi.empty() ? 0 : std::atoi(mi.c_str());
    when.second = sec.empty() ? 0 : std::atoi(sec.c_str());
    // Pads the fraction before cutting it, without rounding: ".5" gives 500 ms, ".123456" gives
    // 123, and no fraction gives 0.
    when.millis = std::atoi((fraction + "000").substr(0, 3).c_str());
    return true;
}

// A declared column type in lower case: name[(length|max[, scale])], the name
// letters and inner blanks (as in "double precision").
struct DeclarationText {
    std::string name;
    bool hasLength = false;
    long length = -1;  // -1 for max or none
    long scale = -1;
};

// Expects lower-case text, as declaredType supplies. The name ends at the first character that is
// neither a letter nor a blank, so "int8" leaves "8" unread and fails; "decimal(10, 2)" gives
// length 10 and scale 2, and "varchar(max)" sets hasLength with length -1.
bool scanDeclarationText(const std::string& text, DeclarationText& form) {
    // Nine digits keep each length and scale below 10^9, well within what atol returns.
    const size_t MAX_NUMBER_DIGITS = 9;
    TextCursor in(text);
    in.skipSpace();
    while (!in.atEnd() && ((in.peek() >= 'a' && in.peek() <= 'z') || in.peek() == ' ')) {
        form.name += in.peek();
        in.literal(in.peek());
    }
    // Drops the blanks before the parenthesis; a name of blanks only becomes empty (npos + 1 is 0)
    // and is refused.
    form.name.erase(form.name.find_last_not_of(' ') + 1);
    if (form.name.empty() || form.name[0] == ' ') return false;
    in.skipSpace();
    if (in.literal('(')) {
        in.skipSpace();
        std::string number;
        form.hasLength = true;
        if (in.digits(1, MAX_NUMBER_DIGITS, number)) {
            form.length = std::atol(number.c_str());
        } else if (!in.word("max")) {
            return false;
        }
        in.skipSpace();
        if (in.literal(',')) {
            in.skipSpace();
            if (!in.digits(1, MAX_NUMBER_DIGITS, number)) return false;
            form.scale = std::atol(number.c_str());
            in.skipSpace();
        }
        if (!in.literal(')')) return false;
        in.skipSpace();
    }
    return in.atEnd();
}

// The value scaled by 10^scale and rounded half away from zero, as an exact
// integer; decimal text keeps every digit.
__int128 scaledOf(sqlite3_value* v, const ColumnType& t, int scale, int maxDigits) {
    std::string text;
    if (sqlite3_value_type(v) == SQLITE_INTEGER) {
        text = std::to_string(sqlite3_value_int64(v));
    } else if (sqlite3_value_type(v) == SQLITE_FLOAT) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", scale, sqlite3_value_double(v));
        text = buf;
    } else {
        text = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    }
    DecimalText number;
    if (!scanDecimalText(text, number)) conversionFailed(v, t);
    std::string digits = number.integerDigits + number.fractionDigits;
    int pointPos = static_cast<int>(number.integerDigits.size()) + number.exponent;  // digits before the point
    // Shift so that exactly `scale` digits follow the point, remembering the first dropped digit.
    int want = pointPos + scale;
    int roundDigit = 0;
    // For example "-0.125" with scale 2 has digits "0125" and pointPos 1, so want is 3, the
    // dropped digit is 5, digits become "012", and the result is -13; for "5e-9" want is negative
    // and the result is 0.
    if (want < 0) {
        digits = "0";
    } else if (want <= static_cast<int>(digits.size())) {
        if (want < static_cast<int>(digits.size())) roundDigit = digits[want] - '0';
        digits = digits.substr(0, want);
    } else {
        digits.append(want - digits.size(), '0');
    }
    size_t firstNonZero = digits.find_first_not_of('0');
    digits = firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
    // Checking the digit count before accumulating keeps r below 10^38 for the precisions
    // declaredType allows (at most 38), which __int128 holds.
    if (static_cast<int>(digits.size()) > maxDigits) overflow(v, t);
    __int128 r = 0;
    for (char c : digits) r = r * 10 + (c - '0');
    if (roundDigit >= 5) ++r;
    __int128 limit = 1;
    for (int i = 0; i < maxDigits; ++i) limit *= 10;
    // Rounding can carry one digit further: "99.6" with scale 0 and two digits gives 99, which
    // rounds to 100 and is refused.
    if (r >= limit) overflow(v, t);
    return number.negative ? -r : r;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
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
        // Rounding within half a millisecond of midnight reaches a full day, which is carried into
        // days.
        if (millis >= 86400000) {
            millis -= 86400000;
            ++days;
        }
        return;
    }
    std::string s = trimmed(reinterpret_cast<const char*>(sqlite3_value_text(v)));
    CalendarText when;
    if (!scanCalendarText(s, when)) conversionFailed(v, t);
    int year = when.year, month = when.month, day = when.day;
    // February allows 29 here; the leap-year test below refuses day 29 of month 2 in other years.
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1]) conversionFailed(v, t);
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) conversionFailed(v, t);
    int hour = when.hour, minute = when.minute, second = when.second;
    // The fields are parsed as unsigned digits, so only upper bounds need checking; a year outside
    // the wire range passes here and is refused by writeDateTimeValue.
    if (hour > 23 || minute > 59 || second > 59) conversionFailed(v, t);
    days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - DAYS_1900;
    millis = ((hour * 60 + minute) * 60 + second) * 1000LL + when.millis;
}

std::string textOf(sqlite3_value* v) {
    const unsigned char* p = sqlite3_value_text(v);
    // sqlite3_value_bytes is read after sqlite3_value_text, so it counts the text form, and
    // embedded NUL bytes are kept.
    return utf8ToLatin1(std::string(reinterpret_cast<const char*>(p), sqlite3_value_bytes(v)));
}

std::string blobOf(sqlite3_value* v) {
    const void* p = sqlite3_value_blob(v);
    // A zero-length blob may give a null pointer, which becomes an empty string.
    return p ? std::string(static_cast<const char*>(p), sqlite3_value_bytes(v)) : std::string();
}

// The caller has already range-checked the value; any size other than 1, 2 or 4 writes 8 bytes.
void writeInteger(TdsWriter& out, int64_t value, uint32_t size) {
    switch (size) {
    case 1: out.u8(static_cast<uint8_t>(value)); break;
    case 2: out.u16(static_cast<uint16_t>(value)); break;
    case 4: out.u32(static_cast<uint32_t>(value)); break;
    default: out.u64(static_cast<uint64_t>(value)); break;
    }
}

void writeCharacters(TdsWriter& out, const ColumnType& type, std::string data) {
    // Only char is padded with blanks to its declared length, so char(5) holding "ab" goes out as
    // "ab" and three blanks. Lengths are counted after the Latin-1 conversion, and a longer value
    // throws; it is never cut.
    if (type.kind == ColumnKind::Char && data.size() < type.size) data.append(type.size - data.size(), ' ');
    if (data.size() > type.size)
        throw ValueError(8152, "String or binary data would be truncated: a value of " +
                                   std::to_string(data.size()) + " bytes in a column of type " +
                                   type.typeName + ".");
    out.u16(static_cast<uint16_t>(data.size()));
    out.bytes(data);
}

// These kinds carry a two-byte length, where 0xffff marks NULL.
bool isVariableLength(const ColumnType& type) {
    return type.kind == ColumnKind::Char || type.kind == ColumnKind::VarChar || type.kind == ColumnKind::Binary;
}

bool isTextual(const ColumnType& type) { return type.kind == ColumnKind::Text || type.kind == ColumnKind::Image; }

// Text and image, and nullable fixed types, mark NULL with a zero byte; a NOT NULL fixed type
// throws instead.
void writeNull(TdsWriter& out, const ColumnType& type) {
    if (isVariableLength(type)) {
        out.u16(0xffff);
    } else if (isTextual(type) || type.nullable) {
        out.u8(0);
    } else {
        throw ValueError(515, "NULL value in a column of type " + type.typeName + " NOT NULL.");
    }
}

void writeIntegerValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v, bool prefixed) {
    int64_t value = integerOf(v, type);
    // tinyint is unsigned, 0 to 255; an 8-byte column always fits, because integerOf already
    // refuses anything beyond 64 bits.
    bool fits = type.size == 8 || (type.size == 4 && value >= INT32_MIN && value <= INT32_MAX) ||
                (type.size == 2 && value >= INT16_MIN && value <= INT16_MAX) ||
                (type.size == 1 && value >= 0 && value <= 255);
    if (!fits) overflow(v, type);
    if (prefixed) out.u8(static_cast<uint8_t>(type.size));
    writeInteger(out, value, type.size);
}

void writeBitValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v, bool prefixed) {
    if (prefixed) out.u8(1);
    // Any non-zero number gives 1; text is read as a float, so "0.0" gives 0 and "abc" is a
    // conversion failure.
    out.u8(floatOf(v, type) != 0.0 ? 1 : 0);
}

void writeFloatValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v, bool prefixed) {
    double d = floatOf(v, type);
    if (prefixed) out.u8(static_cast<uint8_t>(type.size));
    // real narrows the double, and memcpy sends the IEEE bit pattern without aliasing the float as
    // an integer.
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
}

// Decimal and numeric: always length-prefixed, a sign byte, then the magnitude little-endian.
void writeDecimalValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v) {
    // Scale and precision come from the declaration, so decimal(5,2) holding 123.456 gives 12346,
    // and a value that needs six or more digits after scaling overflows.
    __int128 scaled = scaledOf(v, type, type.scale, type.precision);
    out.u8(static_cast<uint8_t>(type.size));
    out.u8(scaled < 0 ? 0 : 1);
    unsigned __int128 magnitude = static_cast<unsigned __int128>(scaled < 0 ? -scaled : scaled);
    // Size 5 writes four magnitude bytes, lowest first, after the sign byte, which is 1 for zero
    // and for positive values.
    for (uint32_t i = 1; i < type.size; ++i) {
        out.u8(static_cast<uint8_t>(magnitude & 0xff));
        magnitude >>= 8;
    }
}

// Money: ten-thousandths; the 8-byte form sends its high half first.
void writeMoneyValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v, bool prefixed) {
    // Four decimals, so 1.5 goes out as 15000; ten digits can still exceed the 32-bit range of
    // smallmoney, hence the second check.
    __int128 scaled = scaledOf(v, type, 4, type.size == 4 ? 10 : 19);
    if ((type.size == 4 && (scaled < INT32_MIN || scaled > INT32_MAX)) ||
        (type.size == 8 && (scaled < INT64_MIN || scaled > INT64_MAX)))
        overflow(v, type);
    if (prefixed) out.u8(static_cast<uint8_t>(type.size));
    if (type.size == 4) {
        out.u32(static_cast<uint32_t>(static_cast<int32_t>(scaled)));
    } else {
        uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(scaled));
        out.u32(static_cast<uint32_t>(bits >> 32));
        out.u32(static_cast<uint32_t>(bits & 0xffffffffu));
    }
}

// smalldatetime: days since 1900 and minutes; datetime: days and 1/300 s ticks.
void writeDateTimeValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v, bool prefixed) {
    int64_t days = 0, millis = 0;
    dateTimeOf(v, type, days, millis);
    if (prefixed) out.u8(static_cast<uint8_t>(type.size));
    if (type.size == 4) {
        // Rounds to the nearest minute: 23:59:45 is 86,385,000 ms, which rounds to minute 1440 and
        // so wraps to minute 0 of the next day.
        int64_t minutes = (millis + 30000) / 60000;
        if (minutes >= 1440) {
            minutes -= 1440;
            ++days;
        }
        if (days < 0 || days > 65535) overflow(v, type);
        out.u16(static_cast<uint16_t>(days));
        out.u16(static_cast<uint16_t>(minutes));
    } else {
        // 300 ticks per second, rounded: 1 ms gives 0 ticks and 2 ms gives 1; a whole day is
        // 25,920,000 ticks.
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
}

// Sends the pointer length, the rowid and column tag, a zero timestamp, a 4-byte length and the
// bytes; text is converted like char data, and image goes out raw.
void writeTextualValue(TdsWriter& out, const ColumnType& type, sqlite3_value* v, const TextPointer& pointer) {
    std::string data = type.kind == ColumnKind::Text ? textOf(v) : blobOf(v);
    out.u8(TEXT_POINTER_SIZE);
    out.u64(static_cast<uint64_t>(pointer.rowid));
    out.u64(pointer.columnTag);
    out.u64(0);  // timestamp
    out.u32(static_cast<uint32_t>(data.size()));
    out.bytes(data);
}

}  // namespace

// Returns false, leaving type untouched, for an unknown name, a malformed declaration or a length
// out of range. A length on a plain scalar is ignored, so "int(11)" is int; float(1) to float(24)
// is real, and any other float takes 8 bytes.
bool declaredType(const std::string& declaration, bool nullable, ColumnType& type) {
    DeclarationText form;
    if (!scanDeclarationText(lower(declaration), form)) return false;
    const std::string& name = form.name;
    long length = form.length;
    long second = form.scale;
    bool hasLength = form.hasLength;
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
        // Missing precision defaults to 18 and missing scale to 0; a scale above the precision is
        // refused.
        long precision = length < 0 ? 18 : length;
        long scale = second < 0 ? 0 : second;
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
        // A bare varchar holds one character and varchar(max) holds 8000; binary and varbinary
        // below follow the same rule.
        long n = length < 0 ? (hasLength ? static_cast<long>(MAX_VARCHAR) : 1) : length;
        if (n < 1 || n > static_cast<long>(MAX_VARCHAR)) return false;
        type = sized(ColumnKind::VarChar, BIGVARCHAR, static_cast<uint32_t>(n), "varchar");
    } else if (name == "text" || name == "ntext" || name == "clob") {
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
    // Set after every branch because sized() leaves it at its default.
    type.nullable = nullable;
    return true;
}

// Integers that fit in 32 bits become int and larger ones bigint, floats become float, and blobs
// and text over 8000 bytes become image and text; shorter ones become varbinary(8000) and
// varchar(8000), and NULL or a null pointer also gives varchar(8000).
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

// Writes the wire code, then what that code needs: a size byte for the N types; size, precision
// and scale for decimals; a two-byte length, with collation for characters; or, for text and
// image, a four-byte size, collation for text, one extra byte when tds72 is set, and the table
// name.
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

// NULL is handled before any conversion, so it never reaches the typed writers. Otherwise the size
// prefix goes only on nullable fixed types, while decimal writes its own prefix in every case, and
// the pointer is used only for text and image.
void writeValue(TdsWriter& out, const ColumnType& type, sqlite3_stmt* stmt, int col,
                const TextPointer& pointer) {
    sqlite3_value* v = sqlite3_column_value(stmt, col);
    if (sqlite3_value_type(v) == SQLITE_NULL) {
        writeNull(out, type);
        return;
    }
    // Nullable fixed-size types carry their size before the value.
    bool prefixed = type.nullable && !isVariableLength(type) && !isTextual(type);
    switch (type.kind) {
    case ColumnKind::Integer: writeIntegerValue(out, type, v, prefixed); break;
    case ColumnKind::Bit: writeBitValue(out, type, v, prefixed); break;
    case ColumnKind::Float: writeFloatValue(out, type, v, prefixed); break;
    case ColumnKind::Decimal: writeDecimalValue(out, type, v); break;
    case ColumnKind::Money: writeMoneyValue(out, type, v, prefixed); break;
    case ColumnKind::DateTime: writeDateTimeValue(out, type, v, prefixed); break;
    case ColumnKind::Char:
    case ColumnKind::VarChar: writeCharacters(out, type, textOf(v)); break;
    case ColumnKind::Binary: writeCharacters(out, type, blobOf(v)); break;
    case ColumnKind::Text:
    case ColumnKind::Image: writeTextualValue(out, type, v, pointer); break;
    }
}

}  // namespace repo
