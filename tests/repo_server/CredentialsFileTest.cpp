// The credentials file: roles, passwords with blanks, and a file others can read.

#include "ProcessRunner.h"
#include "LocalRepoServer.h"
#include "store/Credentials.h"
#include "store/Repository.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using testsupport::ProcessResult;
using testsupport::TempDir;

// Writes content to a file in dir and sets its mode, by default owner read/write only. A failing
// chmod is reported, but the path is still returned.
std::string privateFile(const TempDir& dir, const std::string& name, const std::string& content,
                        mode_t mode = 0600) {
    std::string path = dir.file(name);
    testsupport::writeFile(path, content);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

TEST(CredentialsFileTest, ReadsRolesAndPasswordsWithBlanks) {
    TempDir dir;
    // The lines cover a comment, a password with inner and trailing blanks, a [read] tag, leading
    // blanks with tab separators, and a role tag with no blank before the user.
    std::string path = privateFile(dir, "credentials",
                                   "# user  password\n"
                                   "plain   pass word with blanks  \n"
                                   "[read]  reader   r\n"
                                   "  [write]\tloader\tL0ad-Pw\n"
                                   "[write]brackets x\n");
    auto logins = repo::readCredentials(path);
    struct Case {
        const char* user;
        const char* password;
        repo::Role role;
    };
    // A line without a role tag is expected to give Reader, [read] Reader and [write] Writer. The
    // password is everything after the user with trailing blanks cut and inner blanks kept.
    const Case cases[] = {
        {"plain", "pass word with blanks", repo::Role::Reader},
        {"reader", "r", repo::Role::Reader},
        {"loader", "L0ad-Pw", repo::Role::Writer},
        {"brackets", "x", repo::Role::Writer},
    };
    // Exactly four logins: the '#' line adds none.
    EXPECT_EQ(logins.size(), 4u);
    for (const Case& c : cases) {
        ASSERT_EQ(logins.count(c.user), 1u) << c.user;
        EXPECT_EQ(logins[c.user].password, c.password) << c.user;
        EXPECT_TRUE(logins[c.user].role == c.role) << c.user;
    }
}

TEST(CredentialsFileTest, RefusesMalformedRolesAndFilesOthersCanRead) {
    TempDir dir;
    std::string repo = dir.file("repo.db");
    // A real repository is created first, so each serve run can fail only on the credentials file.
    ASSERT_EQ(testsupport::runProcess({testsupport::repoBinary(), "init", repo}).exitStatus, 0);
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
        std::string message;
    };
    // Modes 0644, 0640 and 0602 each give group or others some access. The last three files are
    // private but have bad role syntax, reported with the ':N:' line number of the fault.
    const std::vector<Case> cases = {
        {"readable by others", "user s3cret\n", 0644, "is accessible by group or others (mode 0644)"},
        {"readable by the group", "user s3cret\n", 0640, "chmod 600"},
        {"writable by others", "user s3cret\n", 0602, "accessible by group or others"},
        {"unknown role", "[admin] user s3cret\n", 0600, ":1: unknown role"},
        {"role without user", "ok pw\n[write]\n", 0600, ":2: expected"},
        {"unclosed role", "[write user s3cret\n", 0600, ":1: unknown role"},
    };
    for (const Case& c : cases) {
        std::string path = privateFile(dir, "credentials", c.content, c.mode);
        ProcessResult r = testsupport::runProcess(
            {testsupport::repoBinary(), "serve", repo, "--credentials", path, "--listen", "127.0.0.1:0"},
            testsupport::ProcessOptions{{}, {}, "", "", 20});
        EXPECT_EQ(r.exitStatus, 1) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // Every file holds the password s3cret, and no error text may repeat it.
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << c.name << ": no password in a message";
        // No 'listening' on stdout shows the server refused before it began to accept connections.
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << c.name;
    }
}

}  // namespace
