// kill -9 at instants spread over a rewrite whose headers all grow, on a file
// of some tens of MB: after the next run (or --recover), the file is always
// either exactly the original or a complete, valid result.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FitsRewriteSupport.h"
#include "RecordingFileSystem.h"

namespace {

using namespace fitsrewrite;

const int EXTENSIONS = 8;
const int KILLS = 30;

// A primary image and EXTENSIONS int16 images of about 4 MB each.
void makeLargeFile(const std::string& path) {
    createFits(path, [](fitsfile* f) {
        makePrimaryImage(f);
        for (int i = 0; i < EXTENSIONS; ++i) makeImageExtension(f, 1400, 1400, "SCI" + std::to_string(i));
    });
}

// Starts velloc -f path in the background, output discarded.
pid_t startRewrite(const std::string& path, const std::string& home) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        unsetenv("VELLOC_DBALIAS");
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(VELLOC_BINARY, VELLOC_BINARY, "-f", path.c_str(), "-s", clitest::VellocEnv::ALIAS,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}


// Waits until the rewrite of path by pid has created its new copy, or has
// ended, or 10 s have passed.
void waitForCopy(const std::string& path, pid_t pid) {
    const std::string copy = path.substr(0, path.rfind('/') + 1) + "." + path.substr(path.rfind('/') + 1) +
                             ".velloc-new";
    for (int poll = 0; poll < 10000 && !testsupport::fileExists(copy); ++poll) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class KillDuringRewriteTest : public ServerSuite {
protected:
    // The product KILLED with every header grown, its file and its units.
    static void SetUpTestSuite() {
        ServerSuite::SetUpTestSuite();
        source_ = new std::string(env().work().file("KILLED.fits"));
        makeLargeFile(*source_);
        if (env().server().load({*source_}).exitStatus != 0) throw std::runtime_error("load KILLED.fits");
        for (int extId = 0; extId <= EXTENSIONS; ++extId) growRepositoryUnit(env().server(), "KILLED", extId, 120);
    }
    static void TearDownTestSuite() {
        delete source_;
        source_ = nullptr;
        ServerSuite::TearDownTestSuite();
    }

    // The wall time of one whole rewrite of a copy of the file at path.
    static double timeOneRun(const std::string& path) {
        testsupport::writeFile(path, fileBytes(*source_));
        const auto start = std::chrono::steady_clock::now();
        const testsupport::ProcessResult full = env().run({"-f", path});
        if (full.exitStatus != 0) throw std::runtime_error("rewrite: " + full.out + full.err);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Expects path to hold a complete result: the units of the original with
    // valid checksums and a verdict of fitsverify.
    static void expectCompleteResult(const std::string& path, const std::vector<Hdu>& originalUnits,
                                     const std::string& label) {
        const std::vector<Hdu> units = readHdus(path);
        ASSERT_EQ(units.size(), originalUnits.size()) << label;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_TRUE(units[i].data == originalUnits[i].data) << label << ", HDU " << i + 1;
        }
        EXPECT_EQ(checksumFailures(path), "") << label;
        EXPECT_EQ(fitsverifyVerdict(path), "verification OK") << label;
    }

    // A copy of the file at path in a directory of its own, timed over one
    // whole rewrite, to spread the interruptions over the whole of one.
    struct Scene {
        testsupport::TempDir dir;
        std::string name = "KILLED.fits";
        std::string path = dir.file(name);
        std::string original = fileBytes(*source_);
        std::vector<Hdu> originalUnits = readHdus(*source_);
        double seconds = timeOneRun(path);
    };

    inline static std::string* source_ = nullptr;
};

TEST_F(KillDuringRewriteTest, NoKillLeavesADamagedFile) {
    const Scene scene;
    const std::string& name = scene.name;
    const std::string& path = scene.path;
    const std::string& original = scene.original;
    const double seconds = scene.seconds;

    int originals = 0;
    int results = 0;
    int interrupted = 0;  // kills that left something for the recovery
    for (int kill = 0; kill < KILLS; ++kill) {
        const std::string label = "kill " + std::to_string(kill);
        testsupport::writeFile(path, original);
        const pid_t pid = startRewrite(path, env().home());
        if (kill % 3 == 0) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds * (kill + 0.5) / KILLS));
        } else {
            // Inside the copy, whatever the load of the machine: once the new
            // copy appears, a few milliseconds later.
            waitForCopy(path, pid);
            std::this_thread::sleep_for(std::chrono::milliseconds(kill % 10));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        // Every other time the next rewrite recovers, else --recover alone.
        const testsupport::ProcessResult next =
            kill % 2 == 0 ? env().run({"--recover", path}) : env().run({"-f", path});
        ASSERT_EQ(next.exitStatus, 0) << label << "\n" << next.out << next.err;
        if (next.err.find("interrupted rewrite") != std::string::npos) ++interrupted;
        EXPECT_EQ(rewritetest::directoryEntries(scene.dir.path()), std::vector<std::string>{name}) << label;
        if (kill % 2 == 0 && fileBytes(path) == original) {
            ++originals;
            continue;
        }
        ++results;
        expectCompleteResult(path, scene.originalUnits, label);
    }
    std::cout << KILLS << " kills over a run of " << seconds << " s: " << interrupted << " inside the rewrite, "
              << originals << " originals, " << results << " results\n";
    // Kills spread over a whole run must land inside the rewrite too.
    EXPECT_GT(interrupted, 0);
}

TEST_F(KillDuringRewriteTest, StopSignalsTakeEffectOnlyBetweenWholeStates) {
    const Scene scene;
    const std::string& name = scene.name;
    const std::string& path = scene.path;
    const std::string& original = scene.original;
    const double seconds = scene.seconds;
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    const int STOPS = 12;
    for (int stop = 0; stop < STOPS; ++stop) {
        const std::string label = "signal " + std::to_string(signals[stop % 3]) + " at stop " + std::to_string(stop);
        testsupport::writeFile(path, original);
        const pid_t pid = startRewrite(path, env().home());
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * (stop + 0.5) / STOPS));
        ::kill(pid, signals[stop % 3]);
        int status = 0;
        waitpid(pid, &status, 0);
        // No recovery: the file is whole as the run left it.
        EXPECT_EQ(rewritetest::directoryEntries(scene.dir.path()), std::vector<std::string>{name}) << label;
        if (fileBytes(path) != original) expectCompleteResult(path, scene.originalUnits, label);
    }
}

}  // namespace
