/*
 * Tests DataUnitMover::prepare, which takes one placement per unit of a FITS file, moves the units
 * in place so each header gets the size asked for, and returns a data sum per unit. A four-unit
 * file is written with CFITSIO and described by iotest::readUnits. plan turns those facts and a
 * growth in blocks per unit into placements, and prepare runs the mover over a file system passed
 * to it. The tests check that cards and data survive at their new offsets, that a write failing at
 * any point leaves the file byte for byte as it was, and that a unit whose fill CFITSIO would
 * rewrite gets no known sum.
 */
#include "DataUnitMover.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "FitsTestFile.h"
#include "FitsStatus.h"
#include "FitsUnits.h"
#include "ProcessRunner.h"

namespace {

// The real file system, but the write with the given index (counted from 0)
// writes half its bytes and fails, as a failing disk does.
class FailingWriteFileSystem : public velloc::FileSystem {
public:
    // Every writeAt call through this object is counted from 0. The value -1 never equals a count,
    // so it makes no write fail.
    explicit FailingWriteFileSystem(long long failingWrite) : failingWrite_(failingWrite) {}
    int open(const std::string& path, int flags, int& fd) override { return real().open(path, flags, fd); }
    int close(int fd) override { return real().close(fd); }
    int size(int fd, long long& bytes) override { return real().size(fd, bytes); }
    int readAt(int fd, unsigned char* buffer, long long length, long long offset) override {
        return real().readAt(fd, buffer, length, offset);
    }
    int writeAt(int fd, const unsigned char* buffer, long long length, long long offset) override {
        // The count is compared before it is incremented. With failingWrite 2, writes 0 and 1
        // pass, write 2 fails, and writes 3 onward pass again.
        if (writes_++ != failingWrite_) return real().writeAt(fd, buffer, length, offset);
        // The half write's own result is ignored. It leaves torn bytes on disk that the mover has
        // to undo.
        real().writeAt(fd, buffer, length / 2, offset);
        return EIO;
    }
    int sync(int fd) override { return real().sync(fd); }
    int truncate(int fd, long long bytes) override { return real().truncate(fd, bytes); }
    int allocate(int fd, long long offset, long long length) override {
        return real().allocate(fd, offset, length);
    }
    int rename(const std::string& from, const std::string& to) override { return real().rename(from, to); }
    int unlink(const std::string& path) override { return real().unlink(path); }

private:
    // Every operation except writeAt goes to the POSIX file system unchanged.
    static velloc::FileSystem& real() { return velloc::FileSystem::posix(); }
    long long failingWrite_;
    long long writes_ = 0;
};

using iotest::UnitFacts;
using testsupport::readFile;
using testsupport::TempDir;
using velloc::DataUnitMover;
using velloc::UnitDataSum;
using velloc::UnitPlacement;

// FITS files are made of 2880-byte blocks, and header growth is counted in them.
const long long BLOCK_BYTES = 2880;
const long SMALL_IMAGE_ROWS = 40;
// Rows of 30 floats that make the image extension longer than two reads of
// the mover, so that a unit can fail halfway through its move.
const long LARGE_IMAGE_ROWS = 26000;

// A primary image, an image extension, a binary table and an ASCII table with
// a few cards of their own and a few KB of data each (the image extension
// holds imageRows rows of 30 floats).
void writeFourUnits(const std::string& path, long imageRows) {
    fitsfile* fptr = nullptr;
    int status = 0;
    fits_create_diskfile(&fptr, path.c_str(), &status);
    fitstest::FitsFile file(fptr);

    long primaryAxes[2] = {50, 40};
    fits_create_img(fptr, SHORT_IMG, 2, primaryAxes, &status);
    fits_write_key_str(fptr, "OBJECT", "NGC 253", "target", &status);
    fits_write_key_dbl(fptr, "EXPTIME", 300.5, 6, "seconds", &status);
    std::vector<short> shorts(50 * 40);
    // i × 37 mod 60000 minus 30000 lies between -30000 and 29999, inside the range of a short; for
    // i = 1000 the value is 7000.
    for (size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<short>(static_cast<long>(i * 37 % 60000) - 30000);
    fits_write_img_sht(fptr, 0, 1, static_cast<LONGLONG>(shorts.size()), shorts.data(), &status);

    // 30 columns (NAXIS1) by imageRows rows (NAXIS2).
    long imageAxes[2] = {30, imageRows};
    fits_create_img(fptr, FLOAT_IMG, 2, imageAxes, &status);
    fits_write_key_str(fptr, "EXTNAME", "SCI", nullptr, &status);
    std::vector<float> floats(static_cast<size_t>(30 * imageRows));
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(i) * 0.25f - 99.5f;
    fits_write_img_flt(fptr, 0, 1, static_cast<LONGLONG>(floats.size()), floats.data(), &status);

    char id[] = "ID";
    char flux[] = "FLUX";
    char name[] = "NAME";
    char intForm[] = "J";
    char doubleForm[] = "D";
    char textForm[] = "8A";
    char* binaryNames[] = {id, flux, name};
    char* binaryForms[] = {intForm, doubleForm, textForm};
    const int BINARY_ROWS = 150;
    const int ASCII_ROWS = 250;
    // The binary table CATALOG has 150 rows, each a 32-bit integer, a double and 8 characters.
    fits_create_tbl(fptr, BINARY_TBL, BINARY_ROWS, 3, binaryNames, binaryForms, nullptr, "CATALOG", &status);
    // ids is sized for the larger table (250 rows) so that both tables can write from it; the
    // binary table takes its first 150 values: 1, 8, 15 and so on.
    std::vector<int> ids(std::max(BINARY_ROWS, ASCII_ROWS));
    for (size_t row = 0; row < ids.size(); ++row) ids[row] = static_cast<int>(row) * 7 + 1;
    std::vector<double> fluxes(BINARY_ROWS);
    for (size_t row = 0; row < fluxes.size(); ++row) fluxes[row] = static_cast<double>(row) * 1.5e-3;
    fits_write_col_int(fptr, 1, 1, 1, BINARY_ROWS, ids.data(), &status);
    fits_write_col_dbl(fptr, 2, 1, 1, BINARY_ROWS, fluxes.data(), &status);
    char star[] = "star";
    char* names[] = {star};
    // names has one element, so each call writes "star" into a single row.
    for (int row = 1; row <= BINARY_ROWS; ++row) fits_write_col_str(fptr, 3, row, 1, 1, names, &status);

    char value[] = "VALUE";
    char asciiIntForm[] = "I6";
    char asciiDoubleForm[] = "F10.3";
    char* asciiNames[] = {id, value};
    char* asciiForms[] = {asciiIntForm, asciiDoubleForm};
    // The ASCII table LINES is the last unit, which UnitWithForeignFillHasNoKnownSum relies on.
    fits_create_tbl(fptr, ASCII_TBL, ASCII_ROWS, 2, asciiNames, asciiForms, nullptr, "LINES", &status);
    std::vector<double> values(ASCII_ROWS);
    for (int row = 0; row < ASCII_ROWS; ++row) values[static_cast<size_t>(row)] = row * 3.125 - 40;
    fits_write_col_int(fptr, 1, 1, 1, ASCII_ROWS, ids.data(), &status);
    fits_write_col_dbl(fptr, 2, 1, 1, ASCII_ROWS, values.data(), &status);

    // A single check works because CFITSIO skips every call once the status is non-zero.
    testsupport::checkFits(status, "cannot write " + path);
    file.close();
}

// Every unit grows by its number of blocks; every data sum is wanted.
std::vector<UnitPlacement> plan(const std::vector<UnitFacts>& units, const std::vector<int>& growthBlocks) {
    std::vector<UnitPlacement> placements;
    for (size_t i = 0; i < units.size(); ++i) {
        UnitPlacement placement;
        placement.headStart = units[i].headStart;
        placement.dataStart = units[i].dataStart;
        placement.dataEnd = units[i].dataEnd;
        placement.newHeaderBytes = units[i].dataStart - units[i].headStart + growthBlocks.at(i) * BLOCK_BYTES;
        placement.dataLength = units[i].dataLength;
        // The fill after the data is blanks for an ASCII table and zeros otherwise, as FITS asks.
        placement.fillByte = units[i].hduType == ASCII_TBL ? ' ' : 0;
        placement.sumWanted = true;
        placements.push_back(placement);
    }
    return placements;
}

// A four-unit file of its own, with its bytes and units as written.
struct FourUnitFile {
    // dir is declared first, so it is already built when path is made from it here. Declaring it
    // after path would call file() on an object not yet constructed.
    explicit FourUnitFile(long imageRows) : path(dir.file("units.fits")) {
        writeFourUnits(path, imageRows);
        bytes = readFile(path);
        units = iotest::readUnits(path);
    }
    TempDir dir;
    std::string path;
    std::string bytes;
    std::vector<UnitFacts> units;
};

// failingMoveWrite: the write of the move that fails halfway, -1 for none.
int prepare(const std::string& path, const std::vector<UnitPlacement>& placements, std::vector<UnitDataSum>& sums,
            std::string& error, long long failingMoveWrite = -1) {
    // A new file system is made for each call, so write numbering starts at 0 for every prepare.
    FailingWriteFileSystem fileSystem(failingMoveWrite);
    DataUnitMover mover(path, "units.fits", fileSystem);
    return mover.prepare(placements, sums, error);
}

// The slice runs to dataEnd, so the fill is compared too.
std::string dataUnit(const std::string& fileBytes, const UnitFacts& unit) {
    return fileBytes.substr(static_cast<size_t>(unit.dataStart), static_cast<size_t>(unit.dataEnd - unit.dataStart));
}

struct GrowthCase {
    const char* name;
    std::vector<int> growthBlocks;  // per unit, in file order
    long imageRows;
};

bool anyUnitGrows(const GrowthCase& growthCase) {
    return std::any_of(growthCase.growthBlocks.begin(), growthCase.growthBlocks.end(),
                       [](int blocks) { return blocks > 0; });
}

const GrowthCase GROWTH_CASES[] = {
    {"no unit grows", {0, 0, 0, 0}, SMALL_IMAGE_ROWS},
    {"the first unit grows", {1, 0, 0, 0}, SMALL_IMAGE_ROWS},
    {"a middle unit grows", {0, 0, 1, 0}, SMALL_IMAGE_ROWS},
    {"several units grow by several blocks", {2, 0, 3, 1}, SMALL_IMAGE_ROWS},
    {"a unit longer than two reads grows", {0, 1, 0, 1}, LARGE_IMAGE_ROWS},
};

TEST(DataUnitMoverTest, UnitsKeepTheirCardsAndDataAtTheirNewPlaces) {
    for (const GrowthCase& growthCase : GROWTH_CASES) {
        const FourUnitFile file(growthCase.imageRows);
        const std::vector<UnitFacts>& before = file.units;
        const std::vector<UnitPlacement> placements = plan(before, growthCase.growthBlocks);
        std::vector<UnitDataSum> sums;
        std::string error;
        ASSERT_EQ(0, prepare(file.path, placements, sums, error)) << growthCase.name << ": " << error;

        const std::string movedBytes = readFile(file.path);
        const std::vector<UnitFacts> after = iotest::readUnits(file.path);
        ASSERT_EQ(before.size(), after.size()) << growthCase.name;
        ASSERT_EQ(before.size(), sums.size()) << growthCase.name;
        for (size_t i = 0; i < before.size(); ++i) {
            const std::string unitName = std::string(growthCase.name) + ", unit " + std::to_string(i);
            // The new header must have exactly the planned size.
            EXPECT_EQ(placements[i].newHeaderBytes, after[i].dataStart - after[i].headStart) << unitName;
            // The old cards must come first, in order, and every card after them must read as
            // empty, so only blank cards were added.
            ASSERT_LE(before[i].cards.size(), after[i].cards.size()) << unitName;
            EXPECT_TRUE(std::equal(before[i].cards.begin(), before[i].cards.end(), after[i].cards.begin()))
                << unitName;
            EXPECT_TRUE(std::all_of(after[i].cards.begin() + static_cast<long>(before[i].cards.size()),
                                    after[i].cards.end(), [](const std::string& card) { return card.empty(); }))
                << unitName;
            if (growthCase.growthBlocks[i] > 0) {
                // Where CFITSIO itself puts END after inserting blocks into a header.
                const size_t lastBlock = static_cast<size_t>(after[i].dataStart - BLOCK_BYTES);
                EXPECT_EQ("END" + std::string(77, ' '), movedBytes.substr(lastBlock, 80)) << unitName;
            }
            // The data, fill included, must match byte for byte at its new place.
            EXPECT_TRUE(dataUnit(file.bytes, before[i]) == dataUnit(movedBytes, after[i])) << unitName;
            EXPECT_TRUE(sums[i].known) << unitName;
            // The sum returned must equal the one the reference reader found before the move.
            EXPECT_EQ(before[i].dataSum, sums[i].value) << unitName;
        }
        if (!anyUnitGrows(growthCase)) {
            // Without growth, the whole file must be left unchanged.
            EXPECT_TRUE(file.bytes == movedBytes) << growthCase.name;
        }
    }
}

TEST(DataUnitMoverTest, FailedWriteAnywhereInTheMoveLeavesTheFileAsItWas) {
    for (const GrowthCase& growthCase : GROWTH_CASES) {
        const FourUnitFile file(growthCase.imageRows);
        const std::vector<UnitPlacement> placements = plan(file.units, growthCase.growthBlocks);

        // Past the last write of the move the failure is never reached and
        // the move succeeds; a move without growth writes nothing.
        const long long WRITE_LIMIT = 1000;
        long long failingWrite = 0;
        // Each pass first restores the original bytes, then makes the next write fail, counting
        // upward from write 0.
        for (; failingWrite < WRITE_LIMIT; ++failingWrite) {
            testsupport::writeFile(file.path, file.bytes);
            std::vector<UnitDataSum> sums;
            std::string error;
            // Success means no write failed, so failingWrite then equals the number of writes the
            // move made.
            if (prepare(file.path, placements, sums, error, failingWrite) == 0) break;
            const std::string caseName = std::string(growthCase.name) + ", write " + std::to_string(failingWrite);
            const std::string UNCHANGED = "; the file is unchanged";
            // The message must end with the promise that the file is unchanged, and the next check
            // holds it to that.
            EXPECT_TRUE(error.size() >= UNCHANGED.size() &&
                        error.compare(error.size() - UNCHANGED.size(), UNCHANGED.size(), UNCHANGED) == 0)
                << caseName << ": " << error;
            EXPECT_TRUE(file.bytes == readFile(file.path)) << caseName;
        }
        EXPECT_LT(failingWrite, WRITE_LIMIT) << growthCase.name;
        // A move with growth writes at least once, so it first succeeds only after write 0 has
        // failed; a move without growth succeeds at 0.
        EXPECT_EQ(anyUnitGrows(growthCase), failingWrite > 0) << growthCase.name;
    }
}

TEST(DataUnitMoverTest, UnitWithForeignFillHasNoKnownSum) {
    // An ASCII table filled with zeros, as some writers leave it: CFITSIO
    // would rewrite that fill with blanks, so the sum taken now would not
    // hold after the rewrite.
    const GrowthCase cases[] = {
        {"the table stays", {0, 0, 0, 0}, SMALL_IMAGE_ROWS},
        {"the table moves", {1, 0, 0, 0}, SMALL_IMAGE_ROWS},
    };
    for (const GrowthCase& growthCase : cases) {
        const FourUnitFile file(growthCase.imageRows);
        // The ASCII table is the last unit.
        const UnitFacts& table = file.units.back();
        ASSERT_EQ(ASCII_TBL, table.hduType);
        // Fill must follow the table's rows so that the zeros written below replace something.
        ASSERT_LT(table.dataStart + table.dataLength, table.dataEnd) << "the fixture needs fill";
        std::string bytes = file.bytes;
        // Bytes from the end of the rows to the end of the data unit become zeros.
        std::fill(bytes.begin() + table.dataStart + table.dataLength, bytes.begin() + table.dataEnd, '\0');
        testsupport::writeFile(file.path, bytes);

        std::vector<UnitDataSum> sums;
        std::string error;
        ASSERT_EQ(0, prepare(file.path, plan(file.units, growthCase.growthBlocks), sums, error))
            << growthCase.name << ": " << error;
        ASSERT_EQ(file.units.size(), sums.size()) << growthCase.name;
        for (size_t i = 0; i < file.units.size(); ++i) {
            // Only the last unit, the table, lacks a known sum; every other unit keeps its own.
            EXPECT_EQ(i + 1 < file.units.size(), sums[i].known) << growthCase.name << ", unit " << i;
        }
    }
}

}  // namespace
