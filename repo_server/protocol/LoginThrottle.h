#ifndef VELLOC_REPO_LOGINTHROTTLE_H
#define VELLOC_REPO_LOGINTHROTTLE_H

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace repo {

// Slows down password guessing: the answer to a failed login from an address
// waits base, 2 x base, 4 x base... (at most MAX_DELAY) for consecutive
// failures, until a login from that address succeeds. Remembers a bounded
// number of addresses, forgetting the longest quiet first. Thread-safe.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MAX_DELAY{10000};
    static const size_t MAX_ADDRESSES = 4096;

    explicit LoginThrottle(std::chrono::milliseconds base) : base_(base) {}

    // Records a failure; how long to wait before answering it.
    std::chrono::milliseconds failed(const std::string& address);
    void succeeded(const std::string& address);

private:
    struct Record {
        int failures = 0;
        Clock::time_point last;
    };
    std::chrono::milliseconds base_;
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace repo

#endif
