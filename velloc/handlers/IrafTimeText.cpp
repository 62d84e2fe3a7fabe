/*
 * Turns a UTC or LST header value into HH:MM:SS.mmm by reducing it to a whole number of
 * milliseconds and formatting that. Numbers are handled as digit strings rather than floating
 * point: the decimal point is shifted by the exponent, leading zeros are dropped, and rounding
 * looks only at the fourth fraction digit, so decimal inputs round exactly.
 */
#include "IrafTimeText.h"

#include <cstdio>
#include <regex>

namespace velloc {

namespace {

// More integer digits of seconds than this make a time no header carries.
const std::string::size_type MAX_SECOND_DIGITS = 12;

// Callers pass only digit runs matched by the patterns below; an empty run gives 0.
unsigned long long digitsValue(const std::string& digits) {
    unsigned long long value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned long long>(c - '0');
    return value;
}

// Milliseconds of a decimal fraction given by its digits, rounded half up;
// 1000 when the rounding reaches the next second.
unsigned long long roundedMilliseconds(const std::string& fraction) {
    // Pads or cuts to three digits: "5" reads as 500 ms, and "6789" reads as 678, then 679 because
    // its fourth digit is 9.
    std::string first = fraction.substr(0, 3);
    first.resize(3, '0');
    unsigned long long ms = digitsValue(first);
    if (fraction.size() > 3 && fraction[3] >= '5') ++ms;
    return ms;
}

// Total milliseconds of a non-negative decimal number of seconds written as
// integer digits, fraction digits and a power of ten.
bool secondsToMilliseconds(std::string integer, std::string fraction, long exponent,
                           unsigned long long& totalMs) {
    std::string digits = integer + fraction;
    // Where the point falls in integer+fraction once the exponent is applied: "1.5E2" gives digits
    // "15" and point 3, padded to "150" seconds; "5E-3" gives point -2, so two zeros are prefixed
    // and all of "005" is fraction, which is 5 ms.
    long point = static_cast<long>(integer.size()) + exponent;
    if (point < 0) {
        digits.insert(0, static_cast<std::string::size_type>(-point), '0');
        point = 0;
    }
    if (static_cast<std::string::size_type>(point) > digits.size()) digits.resize(static_cast<std::string::size_type>(point), '0');
    integer = digits.substr(0, static_cast<std::string::size_type>(point));
    fraction = digits.substr(static_cast<std::string::size_type>(point));
    integer.erase(0, integer.find_first_not_of('0') == std::string::npos ? integer.size()
                                                                         : integer.find_first_not_of('0'));
    // Twelve digits keep digitsValue times 1000 well inside unsigned long long.
    if (integer.size() > MAX_SECOND_DIGITS) return false;
    totalMs = digitsValue(integer) * 1000 + roundedMilliseconds(fraction);
    return true;
}

}  // namespace

bool irafTimeText(const std::string& value, std::string& timeText) {
    static const std::regex SECONDS(" *\\+?([0-9]*)(\\.([0-9]*))?([EeDd]([+-]?[0-9]{1,4}))? *");
    static const std::regex SEXAGESIMAL(" *([0-9]{1,3}):([0-9]{1,2}):([0-9]{1,2})(\\.([0-9]*))? *");
    std::smatch parts;
    unsigned long long totalMs = 0;
    // Tried first, and an H:M:S text cannot match SECONDS anyway; "12:30:45.6789" gives 45045 s
    // and 679 ms.
    if (std::regex_match(value, parts, SEXAGESIMAL)) {
        const unsigned long long minutes = digitsValue(parts[2]);
        const unsigned long long seconds = digitsValue(parts[3]);
        if (minutes >= 60 || seconds >= 60) return false;
        totalMs = ((digitsValue(parts[1]) * 60 + minutes) * 60 + seconds) * 1000 + roundedMilliseconds(parts[5]);
    } else if (std::regex_match(value, parts, SECONDS) && (parts[1].length() > 0 || parts[3].length() > 0)) {
        const long exponent = parts[5].matched ? std::stol(parts[5]) : 0;
        if (!secondsToMilliseconds(parts[1], parts[3], exponent, totalMs)) return false;
    } else {
        return false;
    }
    char text[64] = {};
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", totalMs / 3600000, totalMs / 60000 % 60,
                  totalMs / 1000 % 60, totalMs % 1000);
    timeText = text;
    return true;
}

}  // namespace velloc
