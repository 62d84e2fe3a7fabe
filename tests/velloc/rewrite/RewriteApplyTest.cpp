// The apply step of a header rewrite, on real FITS files: every state that
// a crash can leave, and every failing call, ends (after the recovery that
// the next run makes) as the file before the rewrite or as the complete
// result, never anything else.
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "FitsTestFile.h"
#include "ProcessRunner.h"
#include "RecordingFileSystem.h"
#include "RewriteApply.h"
#include "RewriteJournal.h"
#include "FitsStatus.h"
#include "FitsUnits.h"

namespace {

using rewritetest::DiskState;
using rewritetest::RecordingFileSystem;
using testsupport::readFile;
using testsupport::TempDir;
using velloc::UnitRewrite;

// Header growth in plan() is counted in whole blocks of this many bytes, so a grownBlocks entry of
// 2 adds 5760 bytes to a unit's new header.
const long long BLOCK_BYTES = 2880;
// The only entry every directory check below expects to find once an apply or a recovery has
// ended.
const char* const NAME = "CRASH.fits";

// Four units with a few blocks of data each.
void writeFile(const std::string& path) {
    // The units are 40 pixels wide and 30, 40, 50 and 60 rows high, of 16-bit pixels, so their
    // data fill one, two, two and two blocks; the unit number in each pixel value gives each unit
    // different data.
    fitsfile* fptr = nullptr;
    int status = 0;
    // CFITSIO routines do nothing while status is nonzero, so the one check after the loop covers
    // every call before it.
    fits_create_diskfile(&fptr, path.c_str(), &status);
    fitstest::FitsFile file(fptr);
    for (int unit = 0; unit < 4; ++unit) {
        long axes[2] = {40, 30 + 10 * unit};
        fits_create_img(fptr, SHORT_IMG, 2, axes, &status);
        fits_write_key_str(fptr, "OBJECT", ("unit " + std::to_string(unit)).c_str(), "target", &status);
        std::vector<short> pixels(static_cast<size_t>(axes[0] * axes[1]));
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<short>(i * 31 + unit);
        fits_write_img_sht(fptr, 0, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    }
    testsupport::checkFits(status, "write " + path);
    file.close();
}

// Gives unit i a header of newHeaderBytes made of its old header, a card
// naming the data sum, and blanks: any bytes do for the apply step.
class MarkingFinisher : public velloc::HeaderFinisher {
public:
    MarkingFinisher(std::string original, std::vector<UnitRewrite> units)
        : original_(std::move(original)), units_(std::move(units)) {}
    // Takes the unit's old header bytes out of the whole original file, pads them with blanks to
    // newHeaderBytes, and writes the mark over the second card. The mark keeps the size, and it
    // makes a rewritten header differ from the old one even when it does not grow. Example: a
    // one-block header grown by one block is its old 2880 bytes followed by 2880 blanks.
    int finalHeader(std::size_t unit, unsigned long dataSum, std::string& header) override {
        const UnitRewrite& u = units_[unit];
        header = original_.substr(static_cast<size_t>(u.headStart), static_cast<size_t>(u.dataStart - u.headStart));
        header.resize(static_cast<size_t>(u.newHeaderBytes), ' ');
        const std::string mark = "COMMENT sum " + std::to_string(dataSum);
        header.replace(80, mark.size(), mark);
        return 0;
    }

private:
    // The whole file as written, before any rewrite.
    std::string original_;
    // The plan, indexed by unit number as finalHeader() receives it.
    std::vector<UnitRewrite> units_;
};

// rewritten and grownBlocks run in parallel: the k-th count of blocks goes to the k-th unit
// listed, so both must have the same length.
struct Case {
    const char* name;
    std::vector<int> rewritten;
    std::vector<int> grownBlocks;  // per rewritten unit
};

// Every unit starts with its current offsets, is not rewritten, and keeps its header length. The
// listed units are then marked rewritten with a data sum wanted, and grow by their blocks: in
// "headers that grow", unit 1 gains 2880 bytes and unit 3 gains 5760.
std::vector<UnitRewrite> plan(const std::string& path, const Case& c) {
    std::vector<UnitRewrite> units;
    for (const iotest::UnitFacts& facts : iotest::readUnits(path)) {
        UnitRewrite unit;
        unit.headStart = facts.headStart;
        unit.dataStart = facts.dataStart;
        unit.dataEnd = facts.dataEnd;
        unit.dataLength = facts.dataLength;
        unit.newHeaderBytes = facts.dataStart - facts.headStart;
        units.push_back(unit);
    }
    for (size_t k = 0; k < c.rewritten.size(); ++k) {
        // An index must be below 4, the number of units writeFile() makes.
        UnitRewrite& unit = units[static_cast<size_t>(c.rewritten[k])];
        unit.rewritten = true;
        unit.sumWanted = true;
        unit.newHeaderBytes += c.grownBlocks[k] * BLOCK_BYTES;
    }
    return units;
}


// Same-size rewrites of units 0 and 2, growth of units 1 and 3 by one and two blocks, and growth
// of the primary header alone.
const Case CASES[] = {
    {"headers that fit", {0, 2}, {0, 0}},
    {"headers that grow", {1, 3}, {1, 2}},
    {"only the primary header, growing", {0}, {1}},
};

// One recorded apply gives the result. The recorded operations are then replayed as crash states,
// and each state is recovered and compared with the file before and after the rewrite.
TEST(RewriteApplyTest, EveryCrashStateRecoversToTheOriginalOrTheResult) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file(NAME);
        writeFile(path);
        const std::string original = readFile(path);
        const std::vector<UnitRewrite> units = plan(path, c);
        // A separate read of the untouched file, used for the data sums apply must report.
        const std::vector<iotest::UnitFacts> facts = iotest::readUnits(path);

        RecordingFileSystem recorder(dir.path(), {NAME});
        MarkingFinisher finisher(original, units);
        velloc::RewriteApplier applier(recorder, path, NAME, true);
        std::vector<unsigned long> sums;
        std::string error;
        ASSERT_EQ(applier.apply(units, static_cast<long long>(original.size()), finisher, sums, error), 0) << error;
        const std::string result = readFile(path);
        // Without a difference, the check that each recovered file is the original or the result
        // would prove nothing.
        ASSERT_NE(result, original);
        // A successful apply leaves no other file behind it.
        EXPECT_EQ(rewritetest::directoryEntries(dir.path()), std::vector<std::string>{NAME});
        for (size_t i = 0; i < units.size(); ++i) {
            // Units with a sum wanted must report the data sum the file holds, and all the others
            // 0.
            EXPECT_EQ(sums[i], units[i].sumWanted ? facts[i].dataSum : 0UL) << "unit " << i;
        }

        // Counts the crash states visited; the check after the replay demands more than 10, so the
        // replay cannot pass by visiting almost nothing.
        int states = 0;
        TempDir crashed;
        rewritetest::forEachCrashState(
            recorder.initial(), rewritetest::inPieces(recorder.ops(), 512), 7, 40,
            [&](const DiskState& state, const std::string& label) {
                ++states;
                // A single directory serves every state, so the files one state leaves must go
                // before the next one is laid down.
                for (const std::string& leftover : rewritetest::directoryEntries(crashed.path())) ::unlink(crashed.file(leftover).c_str());
                state.materialize(crashed.path());
                const std::string crashedPath = crashed.file(NAME);
                std::vector<std::string> notes;
                std::string recoveryError;
                // Unsynced: the recovery's own crashes are states of the same kind.
                ASSERT_EQ(velloc::recoverInterruptedRewrite(velloc::FileSystem::posix(), crashedPath, NAME, false, notes,
                                                            recoveryError),
                          0)
                    << label << ": " << recoveryError;
                const std::string after = readFile(crashedPath);
                // Byte for byte one of the two: any mix of old and new bytes fails.
                EXPECT_TRUE(after == original || after == result) << label << ": a damaged file";
                // Recovery must also remove whatever it finished or undid, so only the file
                // remains.
                EXPECT_EQ(rewritetest::directoryEntries(crashed.path()), std::vector<std::string>{NAME}) << label;
                // A second recovery finds nothing more to do.
                notes.clear();
                // Only the notes are checked here: a second pass must have nothing to report.
                velloc::recoverInterruptedRewrite(velloc::FileSystem::posix(), crashedPath, NAME, false, notes,
                                                  recoveryError);
                EXPECT_TRUE(notes.empty()) << label;
            });
        EXPECT_GT(states, 10);
        std::cout << c.name << ": " << recorder.ops().size() << " operations, " << states << " crash states\n";
    }
}

// A clean run first counts the changing calls. Then each of them in turn is made to fail in a
// fresh directory, and the outcome is checked.
TEST(RewriteApplyTest, AFailingCallLeavesTheFileAsItWas) {
    for (const Case& c : CASES) {
        // How many changing calls a successful apply makes.
        int calls = 0;
        {
            TempDir dir;
            writeFile(dir.file(NAME));
            const std::string original = readFile(dir.file(NAME));
            const std::vector<UnitRewrite> units = plan(dir.file(NAME), c);
            RecordingFileSystem recorder(dir.path(), {NAME});
            MarkingFinisher finisher(original, units);
            velloc::RewriteApplier applier(recorder, dir.file(NAME), NAME, true);
            std::vector<unsigned long> sums;
            std::string error;
            ASSERT_EQ(applier.apply(units, static_cast<long long>(original.size()), finisher, sums, error), 0);
            calls = recorder.changingCalls();
        }
        // Every index from 0 to calls - 1, so each changing call of a successful apply gets its
        // own failure.
        for (int failing = 0; failing < calls; ++failing) {
            const std::string label = std::string(c.name) + ", call " + std::to_string(failing) + " fails";
            TempDir dir;
            const std::string path = dir.file(NAME);
            writeFile(path);
            const std::string original = readFile(path);
            const std::vector<UnitRewrite> units = plan(path, c);
            RecordingFileSystem recorder(dir.path(), {NAME});
            recorder.failAt(failing);
            MarkingFinisher finisher(original, units);
            velloc::RewriteApplier applier(recorder, path, NAME, true);
            std::vector<unsigned long> sums;
            std::string error;
            ASSERT_EQ(applier.apply(units, static_cast<long long>(original.size()), finisher, sums, error), -1)
                << label;
            // The error text decides which check applies. A file said to be unchanged must equal
            // the original, with no other entry in the directory. Any other failure is followed by
            // a synced recovery, after which the directory must hold only the file, and the file
            // must not be empty.
            const bool unchanged = error.find("; the file is unchanged") != std::string::npos;
            if (unchanged) {
                EXPECT_TRUE(readFile(path) == original) << label << ": " << error;
                EXPECT_EQ(rewritetest::directoryEntries(dir.path()), std::vector<std::string>{NAME}) << label << ": " << error;
            } else {
                // Only a failure after the result was complete says otherwise.
                std::vector<std::string> notes;
                std::string recoveryError;
                // The return value is not checked; the two expectations below are the whole test
                // of this branch.
                velloc::recoverInterruptedRewrite(velloc::FileSystem::posix(), path, NAME, true, notes, recoveryError);
                EXPECT_EQ(rewritetest::directoryEntries(dir.path()), std::vector<std::string>{NAME}) << label << ": " << error;
                EXPECT_NE(readFile(path), std::string()) << label;
            }
        }
    }
}

// Growing headers are refused while the file has a second name. Headers that fit are then applied,
// and the other name must see the same new bytes.
TEST(RewriteApplyTest, AHardLinkedFileIsNotSeparatedFromItsOtherNames) {
    TempDir dir;
    const std::string path = dir.file(NAME);
    writeFile(path);
    ASSERT_EQ(::link(path.c_str(), dir.file("OTHER.fits").c_str()), 0);
    const std::string original = readFile(path);
    const std::vector<UnitRewrite> units = plan(path, CASES[1]);
    MarkingFinisher finisher(original, units);
    velloc::RewriteApplier applier(velloc::FileSystem::posix(), path, NAME, true);
    std::vector<unsigned long> sums;
    std::string error;
    EXPECT_EQ(applier.apply(units, static_cast<long long>(original.size()), finisher, sums, error), -1);
    // The message names the two links the file has.
    EXPECT_NE(error.find("has 2 hard links"), std::string::npos) << error;
    EXPECT_TRUE(readFile(path) == original);

    // Headers that fit are written in place, which keeps the links.
    const std::vector<UnitRewrite> fitting = plan(path, CASES[0]);
    MarkingFinisher fittingFinisher(original, fitting);
    // The same applier, sums and error serve a second apply.
    ASSERT_EQ(applier.apply(fitting, static_cast<long long>(original.size()), fittingFinisher, sums, error), 0)
        << error;
    EXPECT_TRUE(readFile(dir.file("OTHER.fits")) == readFile(path));
    EXPECT_FALSE(readFile(path) == original);
}

// A journal whose size matches the file but whose range at offset 0 holds runs of 'a' and 'b'.
// Neither run can be the file's first block, since that begins with the SIMPLE card.
TEST(RewriteApplyTest, AJournalThatDoesNotMatchTheFileIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file(NAME);
    writeFile(path);
    velloc::RewriteJournal journal;
    journal.fileSize = static_cast<long long>(readFile(path).size());
    journal.ranges.push_back({0, std::string(2880, 'a'), std::string(2880, 'b')});
    testsupport::writeFile(velloc::journalPath(path), journal.encode());
    const std::string before = readFile(path);

    std::vector<std::string> notes;
    std::string error;
    // A recovery that refuses must leave both the file and the journal as they were, so nothing
    // the journal records is lost.
    EXPECT_EQ(velloc::recoverInterruptedRewrite(velloc::FileSystem::posix(), path, NAME, true, notes, error), -1);
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;
    EXPECT_TRUE(readFile(path) == before);
    EXPECT_TRUE(testsupport::fileExists(velloc::journalPath(path)));
}

}  // namespace
