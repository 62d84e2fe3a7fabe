/*
 * Tests BatchList's name-list parsing and BatchRunner's status folding and progress output
 * in-process, without a server. BatchList::read splits a stream into names, and isList recognises
 * the "@" forms. load either opens the named file or reads the given stream for "@-". BatchRunner
 * calls a function for each name and can write progress to an optional stream.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "BatchList.h"
#include "BatchRunner.h"
#include "ProcessRunner.h"

namespace {

using velloc::BatchList;
using velloc::BatchRunner;

TEST(BatchListTest, ReadsOneNamePerLineSkippingBlankAndCommentLines) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"plain", "X1.fits\nX2.fits\n", {"X1.fits", "X2.fits"}},
        {"no final newline", "X1.fits\nX2.fits", {"X1.fits", "X2.fits"}},
        {"blank and comment lines", "\n# products of the night\nX1.fits\n   \n\t# indented comment\nX2.fits\n",
         {"X1.fits", "X2.fits"}},
        {"surrounding blanks and CRLF", "  X1.fits \r\nX2.fits\r\n", {"X1.fits", "X2.fits"}},
        {"blanks and quotes inside a name stay", "my file.fits\na'b\n", {"my file.fits", "a'b"}},
        {"a hash inside a name stays", "X#1.fits\n", {"X#1.fits"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(BatchList::read(in), c.names) << c.name;
    }
}

TEST(BatchListTest, TellsListsFromNames) {
    EXPECT_TRUE(BatchList::isList("@names.txt"));
    EXPECT_TRUE(BatchList::isList("@-"));
    // A list needs a leading "@" followed by at least one character; "@" alone and an "@" later in
    // a path are plain names.
    EXPECT_FALSE(BatchList::isList("@"));
    EXPECT_FALSE(BatchList::isList("X1.fits"));
    EXPECT_FALSE(BatchList::isList("dir/@X1.fits"));
}

TEST(BatchListTest, LoadsFromAFileOrStandardInputAndReportsAMissingList) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("list"), "# list\nA\n\nB\n");
    std::istringstream standardInput("C\n");
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(BatchList::load("@" + dir.file("list"), standardInput, names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
    // The same vector is reused, and the second load leaves only "C", so load replaces the names
    // instead of appending.
    ASSERT_TRUE(BatchList::load("@-", standardInput, names, error)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"C"}));
    EXPECT_FALSE(BatchList::load("@" + dir.file("missing"), standardInput, names, error));
    // The error text names the path of the list that could not be opened.
    EXPECT_NE(error.find(dir.file("missing")), std::string::npos) << error;
}

TEST(BatchRunnerTest, RunsEveryItemAndReturnsTheWorstStatus) {
    const struct {
        const char* name;
        std::vector<int> statuses;
        int worst;
    } cases[] = {
        {"all succeed", {0, 0}, 0},
        {"useless over success", {0, 1, 0}, 1},
        {"differs over useless", {1, 2, 0}, 2},
        {"failure over everything", {2, -1, 1, 0}, -1},
        {"failure first does not stop", {-1, 0, 0}, -1},
        {"unknown status counts as failure", {0, 7}, -1},
        {"empty batch", {}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // Names are the item indexes, so the callback can look up its status by parsing the name.
        for (std::size_t i = 0; i < c.statuses.size(); ++i) names.push_back(std::to_string(i));
        std::vector<std::string> seen;
        BatchRunner runner(
            [&](const std::string& name) {
                seen.push_back(name);
                return c.statuses[std::stoul(name)];
            },
            nullptr);
        EXPECT_EQ(runner.run(names), c.worst) << c.name;
        // Every item runs, in order, even after a failure.
        EXPECT_EQ(seen, names) << c.name;
    }
}

TEST(BatchRunnerTest, ProgressLineCountsItemsAndFailures) {
    std::ostringstream progress;
    BatchRunner runner([](const std::string& name) { return name == "bad" ? -1 : 0; }, &progress);
    EXPECT_EQ(runner.run({"a", "bad", "c"}), -1);
    const std::string text = progress.str();
    EXPECT_NE(text.find("1/3 done"), std::string::npos) << text;
    EXPECT_NE(text.find("3/3 done"), std::string::npos) << text;
    // The progress text counts failed items, here the one "bad" name.
    EXPECT_NE(text.find("1 failed"), std::string::npos) << text;
    // The progress output ends with a newline so that later output starts on a fresh line.
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
