/*
 * Runs a batch of names through one callback in order. It keeps the worst status and a count of
 * failures, and shows a progress line on a terminal stream. That line is erased before each item
 * and redrawn after it.
 */
#include "BatchRunner.h"

#include <chrono>
#include <cstdio>
#include <utility>

namespace velloc {

namespace {

const int FAILED = -1;

// Orders statuses by severity; every value other than 0, 1 or 2 ranks as failure.
int rank(int status) {
    switch (status) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 2;
        default:
            return 3;
    }
}

}  // namespace

BatchRunner::BatchRunner(Item item, std::ostream* progress) : item_(std::move(item)), progress_(progress) {}

int BatchRunner::worse(int first, int second) {
    const int worst = rank(first) >= rank(second) ? first : second;
    // Ties keep first; worse(2, -1) ranks 2 against 3 and gives -1, and worse(0, 7) gives -1 too,
    // so any failure comes back as -1.
    return rank(worst) == 3 ? FAILED : worst;
}

int BatchRunner::run(const std::vector<std::string>& names) {
    const auto start = std::chrono::steady_clock::now();
    int worst = 0;
    // Counted anew on each run, so drawProgress shows only this batch.
    failures_ = 0;
    for (std::size_t done = 0; done < names.size(); ++done) {
        eraseProgress();
        const int status = item_(names[done]);
        if (rank(status) == 3) ++failures_;
        worst = worse(worst, status);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        drawProgress(done + 1, names.size(), elapsed.count());
    }
    if (progress_ != nullptr && !names.empty()) *progress_ << std::endl;
    return worst;
}

void BatchRunner::drawProgress(std::size_t done, std::size_t total, double seconds) const {
    if (progress_ == nullptr) return;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    *progress_ << "\r" << done << "/" << total << " done, " << rate << " per second, " << failures_ << " failed"
               << std::flush;
}

void BatchRunner::eraseProgress() const {
    // Carriage return, then erase to the end of the line.
    if (progress_ != nullptr) *progress_ << "\r\033[K" << std::flush;
}

}  // namespace velloc
