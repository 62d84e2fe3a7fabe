#ifndef VELLOC_HEADERCARDS_H
#define VELLOC_HEADERCARDS_H

#include <fitsio.h>

#include <string>
#include <vector>

namespace velloc {

// The cards of the current header of fptr in order, END excluded, as
// CFITSIO returns them. 0, or the CFITSIO status of the read that failed
// (cards then holds those read before it).
int readHeaderCards(fitsfile* fptr, std::vector<std::string>& cards);

}  // namespace velloc

#endif
