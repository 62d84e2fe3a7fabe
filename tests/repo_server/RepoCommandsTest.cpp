// velloc-repo's operator commands: list, dump, delete, --version, --help.

#include "LocalRepoServer.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::TempDir;

// Each test gets a fresh repository file in its own TempDir, filled directly through SQLite rather
// than through velloc-repo.
class RepoCommandsTest : public ::testing::Test {
protected:
    // A1 gets five rows spread over ext_id 0, 1 and NULL, and B2 gets one row, so list, dump and
    // delete can be checked against both.
    void SetUp() override {
        repo_ = dir_.file("repo.db");
        ASSERT_EQ(runProcess({testsupport::repoBinary(), "init", repo_}).exitStatus, 0);
        // Values a line-oriented format must carry: tabs, newlines, backslashes, quotes, " / ", NULL.
        exec("INSERT INTO keywords_repository (dp_id, kw_name, kw_value, kw_type, kw_comment, ext_id, kw_ind) VALUES"
             " ('B2', 'OBJECT', 'M31', 'C', 'target', 0, 1),"
             " ('A1', 'OBJECT', 'tab' || char(9) || 'here / there', 'C', 'new' || char(10) || 'line', 0, 1),"
             " ('A1', 'PATH', 'C:\\dir\\n', 'C', 'back\\slash and \"quotes\" and ''single''', 0, 2),"
             " ('A1', 'CR', 'a' || char(13) || 'b', 'C', '', 1, 1),"
             " ('A1', 'EMPTY', '', 'C', NULL, NULL, 3),"
             " ('A1', 'END', '', 'C', '', 1, 2);");
    }

    // Runs the SQL with Python's sqlite3 module, whose executescript accepts several statements. A
    // failed ASSERT here ends only this helper, not the test that called it.
    void exec(const std::string& sql) {
        ProcessResult r = runProcess({"python3", "-c",
                                      "import sqlite3,sys\n"
                                      "c=sqlite3.connect(sys.argv[1]); c.executescript(sys.argv[2]); c.commit()",
                                      repo_, sql});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
    }

    ProcessResult repoCommand(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {testsupport::repoBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv);
    }

    TempDir dir_;
    std::string repo_;
};

TEST_F(RepoCommandsTest, ListsEachProductOnce) {
    ProcessResult r = repoCommand({"list", repo_});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The ids come out sorted, each once, although A1 has five rows.
    EXPECT_EQ(r.out, "A1\nB2\n");
}

// The Python check splits the dump on tabs without quoting, undoes the backslash escapes and maps
// \N to None, then compares each row with the stored records read as text in the same ext_id,
// kw_ind order.
TEST_F(RepoCommandsTest, DumpParsesBackWithPythonsCsvModuleToTheStoredRecords) {
    ProcessResult dump = repoCommand({"dump", repo_, "A1"});
    ASSERT_EQ(dump.exitStatus, 0) << dump.err;
    EXPECT_EQ(dump.out.substr(0, dump.out.find('\n')), "ext_id\tkw_ind\tkw_name\tkw_value\tkw_type\tkw_comment");
    // An independent reader: Python's csv module for the dump, its sqlite3 module for the records.
    const char* check =
        "import csv, sqlite3, sys\n"
        "ESC = {'t': '\\t', 'n': '\\n', 'r': '\\r', '\\\\': '\\\\'}\n"
        "def field(s):\n"
        "    if s == '\\\\N': return None\n"
        "    out, i = '', 0\n"
        "    while i < len(s):\n"
        "        if s[i] == '\\\\': out += ESC[s[i + 1]]; i += 2\n"
        "        else: out += s[i]; i += 1\n"
        "    return out\n"
        "rows = list(csv.reader(sys.stdin, delimiter='\\t', quoting=csv.QUOTE_NONE, lineterminator='\\n'))\n"
        "header, data = rows[0], [[field(f) for f in r] for r in rows[1:]]\n"
        "db = sqlite3.connect(sys.argv[1])\n"
        "want = [[None if v is None else str(v) for v in r] for r in db.execute(\n"
        "    'SELECT ext_id, kw_ind, kw_name, kw_value, kw_type, kw_comment FROM keywords_repository'\n"
        "    ' WHERE dp_id = ? ORDER BY ext_id, kw_ind', ('A1',))]\n"
        "if header != ['ext_id', 'kw_ind', 'kw_name', 'kw_value', 'kw_type', 'kw_comment']: sys.exit('header %r' % header)\n"
        "if data != want: sys.exit('dump %r\\nrepository %r' % (data, want))\n"
        "print(len(data))\n";
    testsupport::ProcessOptions options;
    options.input = dump.out;
    ProcessResult parsed = runProcess({"python3", "-c", check, repo_}, options);
    EXPECT_EQ(parsed.exitStatus, 0) << parsed.err << "\n" << dump.out;
    // Five rows parsed back means every A1 record, including the one with a NULL ext_id, matched
    // the repository.
    EXPECT_EQ(parsed.out, "5\n");
}

TEST_F(RepoCommandsTest, DeleteRemovesOneProductOnly) {
    ProcessResult deleted = repoCommand({"delete", repo_, "A1"});
    EXPECT_EQ(deleted.exitStatus, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted A1: 5 records\n");
    EXPECT_EQ(repoCommand({"list", repo_}).out, "B2\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // A missing product or repository gives status 1, and a wrong number of arguments gives status
    // 2.
    const std::vector<Case> cases = {
        {"delete again", {"delete", repo_, "A1"}, 1, "no product A1"},
        {"dump a deleted product", {"dump", repo_, "A1"}, 1, "no product A1"},
        {"dump without id", {"dump", repo_}, 2, "dump takes REPO and one product ID"},
        {"list of no repository", {"list", dir_.file("none.db")}, 1, "no repository at"},
    };
    for (const Case& c : cases) {
        ProcessResult r = repoCommand(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // Errors go only to standard error, leaving standard output empty.
        EXPECT_EQ(r.out, "") << c.name;
    }
    // B2 is untouched by the delete, and its dump is the header line followed by one tab-separated
    // row.
    EXPECT_EQ(repoCommand({"dump", repo_, "B2"}).out,
              "ext_id\tkw_ind\tkw_name\tkw_value\tkw_type\tkw_comment\n0\t1\tOBJECT\tM31\tC\ttarget\n");
}

TEST_F(RepoCommandsTest, VersionAndHelpGoToStandardOutputWithStatusZero) {
    ProcessResult version = repoCommand({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // rfind at position 0 returning 0 means the output begins with "velloc-repo ".
    EXPECT_EQ(version.out.rfind("velloc-repo ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
    ProcessResult help = repoCommand({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* part : {"list REPO", "dump REPO ID", "delete REPO ID", "--max-connections", "[write]"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    EXPECT_EQ(help.err, "");
}

}  // namespace
