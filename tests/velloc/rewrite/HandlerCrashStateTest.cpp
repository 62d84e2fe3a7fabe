// Every state a crash can leave while FitsHandler applies a real planned
// rewrite (headers that fit, headers that grow, the primary header only),
// recorded through the file-system interface the handler is given: after
// the recovery the next run makes, each is the file as it was or the
// complete result.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "FitsHandler.h"
#include "FitsRewriteSupport.h"
#include "RecordingFileSystem.h"
#include "RewriteJournal.h"

namespace {

using namespace fitsrewrite;
using testsupport::readFile;
using testsupport::TempDir;

// Runs FitsHandler's substituteExtHeader on three loaded files, each after a different change to
// its repository entry, with a RecordingFileSystem between the handler and the disk. The recorded
// operations, with writes split into 512-byte pieces, go to forEachCrashState. It builds each
// state a crash could leave at each point, from the synced operations plus chosen subsets of the
// unsynced ones. Each state is written into an empty directory and recoverInterruptedRewrite is
// run on it. Recovery must succeed and leave only the product's file, byte-equal to the original
// or to the finished result.
class HandlerCrashStateTest : public LoadedFileSuite {};

TEST_F(HandlerCrashStateTest, EveryCrashStateOfARealRewriteRecovers) {
    using Repository = testsupport::LocalRepoServer;
    const struct {
        const char* name;
        const char* file;
        bool onlyPrimary;
        std::function<void(Repository&, const std::string&)> changeRepository;
    } cases[] = {
        {"headers that fit", "H_FIT.fits", false,
         [](Repository& server, const std::string& id) {
             server.execSql("update keywords_repository set kw_value = 'renamed' where dp_id='" + id +
                            "' and kw_name='OBJECT'");
         }},
        {"headers that grow", "H_GROW.fits", false,
         [](Repository& server, const std::string& id) {
             growRepositoryUnit(server, id, 1, 50);
             growRepositoryUnit(server, id, 3, 50);
         }},
        {"the primary header only, growing", "H_PRIM.fits", true,
         [](Repository& server, const std::string& id) { growRepositoryUnit(server, id, 0, 50); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.file;
        const std::string source = loadedFile(name);
        // The repository key is the file name up to its first dot, e.g. H_GROW for H_GROW.fits.
        c.changeRepository(env().server(), name.substr(0, name.find('.')));
        alterHeaders(source);
        const std::string original = fileBytes(source);

        TempDir dir;
        const std::string path = dir.file(name);
        testsupport::writeFile(path, original);
        // Seeded with the file just written, so initial() holds those bytes as file 0 before any
        // operation is recorded.
        rewritetest::RecordingFileSystem recorder(dir.path(), {name});
        velloc::FitsRewriteOptions options;
        options.fileSystem = &recorder;
        {
            // Scoped so the handler is destroyed before the result is read back.
            velloc::FitsHandler handler(path, env().server().address(), env().server().user(),
                                        env().server().password(), c.onlyPrimary, false, options);
            ASSERT_EQ(handler.substituteExtHeader(), 0);
        }
        const std::string result = readFile(path);
        ASSERT_NE(result, original);
        // A primary-only rewrite is expected to leave checksum failures, the other cases none; the
        // failures are printed on a mismatch.
        EXPECT_EQ(checksumFailures(path).empty(), !c.onlyPrimary) << checksumFailures(path);

        int states = 0;
        TempDir crashed;
        // Up to 6 unsynced operations, all 64 subsets are tried; beyond that, the empty set, the
        // full set and 24 random subsets.
        rewritetest::forEachCrashState(
            recorder.initial(), rewritetest::inPieces(recorder.ops(), 512), 6, 24,
            [&](const rewritetest::DiskState& state, const std::string& label) {
                ++states;
                // One directory serves every state and materialize needs it empty, so the previous
                // state's files are removed first.
                for (const std::string& leftover : rewritetest::directoryEntries(crashed.path())) {
                    ::unlink(crashed.file(leftover).c_str());
                }
                state.materialize(crashed.path());
                std::vector<std::string> notes;
                std::string error;
                // Recovery uses the plain POSIX file system, since the crash state is already on
                // disk.
                ASSERT_EQ(velloc::recoverInterruptedRewrite(velloc::FileSystem::posix(), crashed.file(name), name,
                                                            false, notes, error),
                          0)
                    << label << ": " << error;
                const std::string after = readFile(crashed.file(name));
                EXPECT_TRUE(after == original || after == result) << label << ": a damaged file";
                // Any other name the state held must be gone after recovery.
                EXPECT_EQ(rewritetest::directoryEntries(crashed.path()), std::vector<std::string>{name}) << label;
            });
        // The operation count is taken before writes are split into pieces.
        std::cout << c.name << ": " << recorder.ops().size() << " operations, " << states << " crash states\n";
    }
}

}  // namespace
