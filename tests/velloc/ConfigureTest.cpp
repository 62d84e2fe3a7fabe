/*
 * Calls the frame handler's configure lookup through FrameHandlerTestAccess, with HOME pointed at
 * a temporary directory. Each case writes .dbrc with given contents and mode, or replaces it with
 * a directory or FIFO, then checks the return status, the three outputs and standard error. lookUp
 * fills the outputs with "stale" first, so the failure cases, which expect all three empty, show
 * that configure clears them. The fixture saves HOME and puts it back, since the lookup finds
 * .dbrc through it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "FrameHandlerTestAccess.h"
#include "ProcessRunner.h"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;
using velloc::FrameHandlerTestAccess;

// Points HOME at a temporary directory for the test and restores it after.
class ConfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        // HOME may be unset, so whether it was set is kept apart from its value and TearDown can
        // unset it again.
        hadHome_ = home != nullptr;
        if (hadHome_) savedHome_ = home;
        setenv("HOME", home_.path().c_str(), 1);
    }
    void TearDown() override {
        if (hadHome_) {
            setenv("HOME", savedHome_.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

    struct Outcome {
        int status;
        std::string server, user, password, err;
    };

    Outcome lookUp(const std::string& alias) {
        Outcome o;
        o.server = o.user = o.password = "stale";
        // Standard error is captured around the single call, so each Outcome holds only that
        // lookup's messages.
        testing::internal::CaptureStderr();
        o.status = FrameHandlerTestAccess::configure(alias, o.server, o.user, o.password);
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    std::string dbrcPath() const { return home_.file(".dbrc"); }

    // Writes .dbrc readable by its owner only, as it should be kept.
    void writeDbrc(const std::string& content, mode_t mode = 0600) const {
        // ASSERT_EQ in a void helper returns only from the helper, so a failed chmod is reported
        // but the calling test goes on.
        writeFile(dbrcPath(), content);
        ASSERT_EQ(chmod(dbrcPath().c_str(), mode), 0);
    }

    TempDir home_;
    bool hadHome_ = false;
    std::string savedHome_;
};

// The cases show the parse rules. Words are split on blanks and tabs, and an entry needs at least
// five. The alias is matched against the fifth word only, exactly and with case. A line whose
// first word starts with '#' is skipped even when indented, while '#' inside other words is kept.
// A trailing CR is dropped, and the last matching line wins, so "S1 … prod" then "S2 … prod" gives
// S2, u2, p2.
TEST_F(ConfigureTest, FindsTheEntryOfTheAlias) {
    const struct {
        const char* name;
        std::string dbrc;
        std::string alias;
        std::string server, user, password;  // empty server: no entry expected
    } cases[] = {
        {"single entry", "SRV db usr pw prod\n", "prod", "SRV", "usr", "pw"},
        {"tabs and runs of blanks", "  SRV\tdb \t usr   pw\tprod  \n", "prod", "SRV", "usr", "pw"},
        {"last line without newline", "A a a a other\nSRV db usr pw prod", "prod", "SRV", "usr", "pw"},
        {"later entry wins", "S1 db u1 p1 prod\nS2 db u2 p2 prod\n", "prod", "S2", "u2", "p2"},
        {"sixth word ignored", "SRV db usr pw prod extra words\n", "prod", "SRV", "usr", "pw"},
        {"comment entry ignored", "#SRV db usr pw prod\nS2 db u2 p2 prod\n", "prod", "S2", "u2", "p2"},
        {"indented comment ignored", "   #SRV db usr pw prod\n", "prod", "", "", ""},
        {"hash inside a word has no meaning", "SRV# db us#r p#w prod\n", "prod", "SRV#", "us#r", "p#w"},
        {"four words ignored", "SRV db usr prod\n", "prod", "", "", ""},
        {"case differs", "SRV db usr pw Prod\n", "prod", "", "", ""},
        {"alias only as sixth word", "SRV db usr pw other prod\n", "prod", "", "", ""},
        {"alias prefix does not match", "SRV db usr pw production\n", "prod", "", "", ""},
        {"empty file", "", "prod", "", "", ""},
        {"CRLF line ends", "SRV db usr pw prod\r\n", "prod", "SRV", "usr", "pw"},
    };
    for (const auto& c : cases) {
        writeDbrc(c.dbrc);
        const Outcome o = lookUp(c.alias);
        // No match gives -1, one "missing" line and three cleared outputs.
        if (c.server.empty()) {
            EXPECT_EQ(o.status, -1) << c.name;
            EXPECT_EQ(o.err, "Some database parameters are missing\n") << c.name;
            EXPECT_EQ(o.server + o.user + o.password, "") << c.name;
        } else {
            EXPECT_EQ(o.status, 0) << c.name;
            EXPECT_EQ(o.err, "") << c.name;
            EXPECT_EQ(o.server, c.server) << c.name;
            EXPECT_EQ(o.user, c.user) << c.name;
            EXPECT_EQ(o.password, c.password) << c.name;
        }
    }
}

TEST_F(ConfigureTest, MissingOrUnreadableFileFailsWithItsPath) {
    // No .dbrc exists yet at this point, so the first lookup fails to open it.
    Outcome o = lookUp("prod");
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err, "Could not open " + dbrcPath() + "\n");
    EXPECT_EQ(o.server + o.user + o.password, "");

    if (geteuid() != 0) {  // root reads any file
        writeDbrc("SRV db usr pw prod\n", 0);
        o = lookUp("prod");
        EXPECT_EQ(o.status, -1);
        EXPECT_EQ(o.err, "Could not open " + dbrcPath() + "\n");
    }
}

TEST_F(ConfigureTest, UnsetHomeFailsLikeAnUnreadableFile) {
    // With HOME unset the path has no fixed form, so only the start of the message is checked.
    unsetenv("HOME");
    const Outcome o = lookUp("prod");
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err.rfind("Could not open ", 0), 0u) << o.err;
    EXPECT_EQ(o.server + o.user + o.password, "");
}

// Any group or other bit, read or write, adds the warning, but the entry is still read and
// returned. Owner-only modes 0600 and 0400 stay silent.
TEST_F(ConfigureTest, FileOthersCanReachIsUsedWithAWarning) {
    const struct {
        const char* name;
        mode_t mode;
        bool warned;
    } cases[] = {
        {"owner read-write", 0600, false},
        {"owner read-only", 0400, false},
        {"group readable", 0640, true},
        {"group writable", 0620, true},
        {"world readable", 0604, true},
        {"usual umask", 0644, true},
        {"everyone", 0666, true},
    };
    const std::string warning = "Warning: " + dbrcPath() +
                                " has group or world access; permissions should be u=rw (0600) or less\n";
    for (const auto& c : cases) {
        writeDbrc("SRV db usr Secret-pw prod\n", c.mode);
        const Outcome o = lookUp("prod");
        EXPECT_EQ(o.status, 0) << c.name;
        EXPECT_EQ(o.password, "Secret-pw") << c.name;
        EXPECT_EQ(o.err, c.warned ? warning : "") << c.name;
    }
}

TEST_F(ConfigureTest, NonRegularFileIsNamedAsSuch) {
    const struct {
        const char* name;
        int (*make)(const char* path);
    } cases[] = {
        {"directory", [](const char* path) { return mkdir(path, 0700); }},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"fifo", [](const char* path) { return mkfifo(path, 0600); }},
    };
    // A directory or FIFO at the .dbrc path must be refused as not a regular file. Each is removed
    // after its case so the next case can create its own.
    for (const auto& c : cases) {
        ASSERT_EQ(c.make(dbrcPath().c_str()), 0) << c.name;
        const Outcome o = lookUp("prod");
        EXPECT_EQ(o.status, -1) << c.name;
        EXPECT_EQ(o.err, dbrcPath() + " is not a regular file\n") << c.name;
        EXPECT_EQ(o.server + o.user + o.password, "") << c.name;
        // remove is used because it deletes both an empty directory and a FIFO.
        ASSERT_EQ(remove(dbrcPath().c_str()), 0) << c.name;
    }
}

}  // namespace
