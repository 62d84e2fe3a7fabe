#ifndef VELLOC_DATASUM_H
#define VELLOC_DATASUM_H

#include <cstddef>
#include <cstdint>

namespace velloc {

// The 32-bit ones'-complement sum of the FITS checksum convention (the sum
// behind DATASUM and CHECKSUM), accumulated over pieces of a data unit in any
// order: the sum is commutative, so a unit may be read from its end back.
// Every piece must start at a multiple of 4 bytes from the start of the unit
// and hold a multiple of 4 bytes.
class DataSum {
public:
    void add(const unsigned char* bytes, std::size_t length);
    // The value CFITSIO's checksum routines give for the same bytes.
    unsigned long value() const;

private:
    // Kept below 2^33 between pieces; folded into 32 bits by value().
    std::uint64_t total_ = 0;
};

}  // namespace velloc

#endif
