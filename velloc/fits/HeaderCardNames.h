#ifndef VELLOC_HEADERCARDNAMES_H
#define VELLOC_HEADERCARDNAMES_H

#include <fitsio.h>

#include <string>
#include <unordered_set>

namespace velloc {

// The names of the cards of a header that was emptied, kept so that a card
// whose name the header does not hold yet is appended directly. CFITSIO's
// update routines first search every card of the header for the name, which
// makes writing a header of n cards cost n^2 card reads.
//
// The cards appended this way are the ones the update routine would append,
// and CFITSIO's position for the next search is left where the update's
// unsuccessful search leaves it, so every later update finds the same card.
// Names are compared without case, blanks and a HIERARCH prefix, which
// groups together at least all the names CFITSIO's search takes as equal.
class HeaderCardNames {
public:
    // True when appendCard() may stand in for the update of a card of this
    // name: the name holds no wildcard and no card of the header can match
    // it. Also prepares the search position as the update's search would.
    bool canAppend(fitsfile* fptr, const std::string& name) const;
    // Records the names of the cards that the header has gained since
    // cardsBefore, leaving CFITSIO's search position where it was.
    void recordNewCards(fitsfile* fptr, int cardsBefore);
    // Cards were written that recordNewCards() did not see: from now on no
    // name is known to be absent.
    void markUnknownCards() { unknownCards_ = true; }
    void clear();

private:
    static std::string comparable(const std::string& name);

    std::unordered_set<std::string> names_;
    bool unknownCards_ = false;
};

}  // namespace velloc

#endif
