#include <gtest/gtest.h>

#include <sys/stat.h>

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
        testing::internal::CaptureStderr();
        o.status = FrameHandlerTestAccess::configure(alias, o.server, o.user, o.password);
        o.err = testing::internal::GetCapturedStderr();
        return o;
    }

    std::string dbrcPath() const { return home_.file(".dbrc"); }

    TempDir home_;
    bool hadHome_ = false;
    std::string savedHome_;
};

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
        writeFile(dbrcPath(), c.dbrc);
        const Outcome o = lookUp(c.alias);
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
    Outcome o = lookUp("prod");
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err, "Could not open " + dbrcPath() + "\n");
    EXPECT_EQ(o.server + o.user + o.password, "");

    if (geteuid() != 0) {  // root reads any file
        writeFile(dbrcPath(), "SRV db usr pw prod\n");
        chmod(dbrcPath().c_str(), 0);
        o = lookUp("prod");
        EXPECT_EQ(o.status, -1);
        EXPECT_EQ(o.err, "Could not open " + dbrcPath() + "\n");
    }
}

TEST_F(ConfigureTest, UnsetHomeFailsLikeAnUnreadableFile) {
    unsetenv("HOME");
    const Outcome o = lookUp("prod");
    EXPECT_EQ(o.status, -1);
    EXPECT_EQ(o.err.rfind("Could not open ", 0), 0u) << o.err;
    EXPECT_EQ(o.server + o.user + o.password, "");
}

}  // namespace
