#ifndef VELLOC_HANDLERS_IRAFTIMETEXT_H
#define VELLOC_HANDLERS_IRAFTIMETEXT_H

#include <string>

namespace velloc {

// The IRAF time text HH:MM:SS.mmm of the time a UTC or LST value states:
// either a number of seconds (digits with an optional fraction and
// exponent), rounded to the nearest millisecond from its decimal digits,
// halves up, or a sexagesimal text H:M:S with an optional fraction of a
// second, minutes and seconds below 60. Hours are not taken modulo 24.
// False, with timeText unchanged, for anything else (negative or
// not-a-number values among them).
bool irafTimeText(const std::string& value, std::string& timeText);

}  // namespace velloc

#endif
