#ifndef VELLOC_BATCHRUNNER_H
#define VELLOC_BATCHRUNNER_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velloc {

// Runs the items of a batch one after the other and combines their statuses.
class BatchRunner {
public:
    // Handles one name as a single run would and returns its status
    // (0, 1, 2 or -1); it must not throw.
    typedef std::function<int(const std::string&)> Item;

    // progress, when not null, receives a progress line (items done of
    // total, rate, failures) that is redrawn after each item and erased
    // before the next one starts, so other lines never mix into it.
    BatchRunner(Item item, std::ostream* progress);

    // Runs every name, whatever the earlier ones gave, and returns the
    // worst status.
    int run(const std::vector<std::string>& names);

    // The worse of two run statuses: -1 (failure) over 2 (differs) over 1
    // (nothing in the repository) over 0; any other value counts as failure.
    static int worse(int first, int second);

private:
    void drawProgress(std::size_t done, std::size_t total, double seconds) const;
    void eraseProgress() const;

    Item item_;
    std::ostream* progress_;
    std::size_t failures_ = 0;
};

}  // namespace velloc

#endif
