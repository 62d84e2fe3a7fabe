#include "DataSum.h"

#include <cstring>

namespace velloc {

namespace {

// Sums the big-endian 32-bit words of bytes (a multiple of 4 of them) into a
// 64-bit total. A piece of at most 2^32 words cannot overflow it, which holds
// for any piece the callers pass. Compiled for AVX2 as well where the CPU has
// it: the loop is the whole cost of a checksum and vectorises well.
__attribute__((target_clones("avx2", "default"))) std::uint64_t
sumBigEndianWords(const unsigned char* bytes, std::size_t wordCount) {
    std::uint64_t sum0 = 0;
    std::uint64_t sum1 = 0;
    std::size_t word = 0;
    for (; word + 2 <= wordCount; word += 2) {
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        std::memcpy(&first, bytes + 4 * word, 4);
        std::memcpy(&second, bytes + 4 * word + 4, 4);
        sum0 += __builtin_bswap32(first);
        sum1 += __builtin_bswap32(second);
    }
    if (word < wordCount) {
        std::uint32_t last = 0;
        std::memcpy(&last, bytes + 4 * word, 4);
        sum0 += __builtin_bswap32(last);
    }
    return sum0 + sum1;
}

// Ones'-complement folding: 2^32 is worth 1, so the high part is added back
// into the low part. The result is 0 only when the total was 0.
std::uint64_t fold(std::uint64_t total) {
    while ((total >> 32) != 0) total = (total & 0xFFFFFFFFu) + (total >> 32);
    return total;
}

}  // namespace

void DataSum::add(const unsigned char* bytes, std::size_t length) {
    const std::size_t MAX_WORDS_PER_STEP = std::size_t(1) << 30;
    std::size_t words = length / 4;
    while (words > 0) {
        const std::size_t step = words < MAX_WORDS_PER_STEP ? words : MAX_WORDS_PER_STEP;
        total_ = fold(total_ + fold(sumBigEndianWords(bytes, step)));
        bytes += 4 * step;
        words -= step;
    }
}

unsigned long DataSum::value() const {
    return static_cast<unsigned long>(fold(total_));
}

}  // namespace velloc
