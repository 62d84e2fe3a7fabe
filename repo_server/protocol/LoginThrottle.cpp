/*
 * Computes how long to hold back the answer to a failed login. Each address keeps a failure count
 * and its last failure time, guarded by one mutex, and a successful login erases that record.
 */
#include "protocol/LoginThrottle.h"

#include <algorithm>

namespace repo {

constexpr std::chrono::milliseconds LoginThrottle::MAX_DELAY;

std::chrono::milliseconds LoginThrottle::failed(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new address arriving at a full map first evicts the address whose last failure is oldest,
    // found by a linear scan.
    if (records_.size() >= MAX_ADDRESSES && records_.find(address) == records_.end()) {
        auto oldest = std::min_element(records_.begin(), records_.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        records_.erase(oldest);
    }
    Record& record = records_[address];
    record.failures = std::min(record.failures + 1, 31);
    record.last = Clock::now();
    if (base_.count() <= 0) return std::chrono::milliseconds(0);
    long long delay = base_.count();
    // With a 100 ms base, the fourth failure doubles three times to 800 ms. The eighth reaches
    // 12800 ms, which is capped to 10000.
    for (int i = 1; i < record.failures && delay < MAX_DELAY.count(); ++i) delay *= 2;
    return std::chrono::milliseconds(std::min<long long>(delay, MAX_DELAY.count()));
}

void LoginThrottle::succeeded(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.erase(address);
}

}  // namespace repo
