#ifndef VELLOC_FITSFORMAT_H
#define VELLOC_FITSFORMAT_H

namespace velloc {

// The fixed sizes and names of the FITS file format.
constexpr long long FITS_BLOCK_BYTES = 2880;
constexpr long long FITS_CARD_BYTES = 80;
constexpr long long FITS_CARDS_PER_BLOCK = FITS_BLOCK_BYTES / FITS_CARD_BYTES;
// Longest keyword name of a card without the HIERARCH convention.
constexpr unsigned FITS_MAX_KEYWORD_NAME_LENGTH = 8;
// The name of the card that closes a header, and the repository record that
// stands for it.
constexpr const char* FITS_END_KEYWORD = "END";

}  // namespace velloc

#endif
