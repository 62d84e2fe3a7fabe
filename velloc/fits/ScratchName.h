#ifndef VELLOC_SCRATCHNAME_H
#define VELLOC_SCRATCHNAME_H

namespace velloc {

// The part of a scratch name that mkostemps and mkdtemp replace by random
// characters.
constexpr const char* RANDOM_PART = "XXXXXX";

}  // namespace velloc

#endif
