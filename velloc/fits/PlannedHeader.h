#ifndef VELLOC_PLANNEDHEADER_H
#define VELLOC_PLANNEDHEADER_H

#include <fitsio.h>

#include <string>

namespace velloc {

// The bytes that the current header of a scratch FITS file (one built in
// memory, card by card, as the rewrite builds a header) takes in a file
// where it holds headerBytes: its cards, END, and blanks. 0, or the CFITSIO
// status of a card that could not be read.
int plannedHeaderBytes(fitsfile* scratch, long long headerBytes, std::string& bytes);

// Writes DATASUM and CHECKSUM into the current header of scratch as CFITSIO's
// checksum update writes them into a file whose header holds headerBytes and
// whose data unit has the sum dataSum (the same cards, values and comments),
// and gives the header's final bytes. 0 or a CFITSIO status.
int finishChecksums(fitsfile* scratch, long long headerBytes, unsigned long dataSum, std::string& bytes);

// Gives every variable-length column (format P or Q) of the current header
// of scratch the form CFITSIO gives it when it closes a table with a heap,
// for instance 1PJ(15), where 15 is the longest array of the column in the
// table at the current HDU of file. 0 or a CFITSIO status.
int updateHeapForms(fitsfile* scratch, fitsfile* file);

}  // namespace velloc

#endif
