/*
 * Checks that velloc::DataSum, fed a unit's data bytes through add() in pieces, ends with the same
 * value() that iotest::readUnits reports as that unit's data sum. The fixture file holds one byte
 * image per case after an empty primary unit. Each unit's data, fill included, is added as one
 * piece or cut into pieces of several size patterns, in file order or from the end. Data units are
 * whole 2880-byte blocks and every size used is a multiple of 4, so each piece begins on a 4-byte
 * boundary of its unit.
 */
#include "DataSum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FitsTestFile.h"
#include "FitsStatus.h"
#include "FitsUnits.h"
#include "ProcessRunner.h"

namespace {

using testsupport::TempDir;

struct DataCase {
    const char* name;
    std::vector<unsigned char> data;
    // CFITSIO's sum when the case pins it, -1 otherwise.
    long long knownSum;
};

std::vector<unsigned char> randomBytes(size_t count) {
    // A fixed seed gives the same bytes on every run. Both random cases use it, so the shorter one
    // is the start of the longer.
    std::mt19937 generator(20240607);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<unsigned char> bytes(count);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(byte(generator));
    return bytes;
}

// Every case as a byte image extension after an empty primary unit.
void writeImages(const std::string& path, const std::vector<DataCase>& cases) {
    fitstest::FitsFile file(fitstest::FitsFile::createEmptyImage(path));
    int status = 0;
    for (const DataCase& dataCase : cases) {
        // A one-dimensional image of the case's byte count. CFITSIO pads the data to whole
        // 2880-byte blocks, so the 5000-byte case ends with 760 zero bytes of fill.
        long naxes[1] = {static_cast<long>(dataCase.data.size())};
        fits_create_img(file.get(), BYTE_IMG, 1, naxes, &status);
        // This is a copy because fits_write_img_byt takes a non-const pointer.
        std::vector<unsigned char> pixels = dataCase.data;
        fits_write_img_byt(file.get(), 0, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    }
    // A single check after the loop works because CFITSIO skips every call once the status is
    // non-zero.
    testsupport::checkFits(status, "cannot write " + path);
    file.close();
}

// [start, length) pieces of a unit of length bytes, with the sizes taken in
// turn from sizes (all multiples of 4), in reverse order when asked.
std::vector<std::pair<size_t, size_t>> cutIntoPieces(size_t length, const std::vector<size_t>& sizes,
                                                     bool reversed) {
    std::vector<std::pair<size_t, size_t>> pieces;
    // sizes must not be empty. For length 5760 and sizes {4, 12, 2884, 40, 8, 1024} the pieces
    // start at 0, 4, 16, 2900, 2940, 2948, 3972 and 3976, and the last one starts at 3988 with
    // only 1772 bytes, which is cut by the min.
    for (size_t start = 0, turn = 0; start < length; ++turn) {
        const size_t size = std::min(sizes[turn % sizes.size()], length - start);
        pieces.emplace_back(start, size);
        start += size;
    }
    // Reversing changes only the order in which pieces are added; each piece keeps its start.
    if (reversed) std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

TEST(DataSumTest, EqualsCfitsioDataSumInAnyPieceOrder) {
    const std::vector<DataCase> cases = {
        {"random data with fill", randomBytes(5000), -1},
        {"random data over many blocks", randomBytes(40 * 2880 + 12), -1},
        {"all-zero data", std::vector<unsigned char>(3000, 0), 0},
        // Every word is the ones'-complement negative zero: the sum is never
        // folded to +0.
        {"all-0xFF data", std::vector<unsigned char>(2 * 2880, 0xFF), 0xFFFFFFFFLL},
    };
    const struct {
        const char* name;
        std::vector<size_t> sizes;
        bool reversed;
    } orders[] = {
        {"whole", {size_t(1) << 30}, false},
        {"blocks from the end", {2880}, true},
        {"uneven pieces", {4, 12, 2884, 40, 8, 1024}, false},
        {"uneven pieces from the end", {4, 12, 2884, 40, 8, 1024}, true},
    };

    TempDir dir;
    const std::string path = dir.file("sums.fits");
    writeImages(path, cases);
    const std::string fileBytes = testsupport::readFile(path);
    const std::vector<iotest::UnitFacts> units = iotest::readUnits(path);
    // There is one unit per case plus the empty primary unit.
    ASSERT_EQ(cases.size() + 1, units.size());

    for (size_t unitIndex = 0; unitIndex < units.size(); ++unitIndex) {
        const iotest::UnitFacts& unit = units[unitIndex];
        const std::string caseName = unitIndex == 0 ? "empty primary" : cases[unitIndex - 1].name;
        // The pinned sums check the reference values themselves first, so a wrong reference cannot
        // let DataSum pass unnoticed.
        if (unitIndex > 0 && cases[unitIndex - 1].knownSum >= 0) {
            EXPECT_EQ(static_cast<unsigned long>(cases[unitIndex - 1].knownSum), unit.dataSum) << caseName;
        }
        const auto* data = reinterpret_cast<const unsigned char*>(fileBytes.data()) + unit.dataStart;
        // The length runs to dataEnd, so the fill bytes are summed too.
        const size_t length = static_cast<size_t>(unit.dataEnd - unit.dataStart);
        for (const auto& order : orders) {
            // A new sum for each order, so nothing carries over between orders.
            velloc::DataSum sum;
            for (const auto& piece : cutIntoPieces(length, order.sizes, order.reversed)) {
                sum.add(data + piece.first, piece.second);
            }
            EXPECT_EQ(unit.dataSum, sum.value()) << caseName << ", " << order.name;
        }
    }
}

}  // namespace
