/*
 * Sets TZ for the guard's lifetime and calls tzset, so the C library's local-time conversions use
 * the new zone at once. The destructor puts back the earlier value, or unsets TZ when there was
 * none, and calls tzset again. Copying is deleted so the restore runs only once.
 */
#ifndef SYBCONN_TEST_TIMEZONEGUARD_H
#define SYBCONN_TEST_TIMEZONEGUARD_H

#include <cstdlib>
#include <ctime>
#include <string>

// Sets TZ for the lifetime of the guard and puts the previous value back.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const std::string& zone) {
        const char* previous = std::getenv("TZ");
        hadPrevious_ = previous != nullptr;
        if (hadPrevious_) {
            previous_ = previous;
        }
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TimeZoneGuard() {
        if (hadPrevious_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    bool hadPrevious_ = false;
    std::string previous_;
};

#endif
