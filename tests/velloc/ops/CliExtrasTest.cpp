// --help, --version and the warning about extra words, through the binary.
#include <gtest/gtest.h>

#include <string>

#include "CliSupport.h"
#include "ProcessRunner.h"

namespace {

using clitest::runVelloc;

TEST(CliExtrasTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
    testsupport::TempDir home;
    const testsupport::ProcessResult help = runVelloc({"--help"}, home.path());
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.err, "");
    // The usage text of the short options comes first, unchanged.
    EXPECT_EQ(help.out.compare(0, clitest::usageText().size(), clitest::usageText()), 0) << help.out;
    for (const char* part : {"--check", "--datasum", "--format json|tsv", "@LIST", "@-", ".dbrc",
                             "server database user password alias", "VELLOC_DBALIAS", "Exit status",
                             "255", "--version"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }

    const testsupport::ProcessResult version = runVelloc({"--version"}, home.path());
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.err, "");
    for (const char* part : {"velloc tessra-1_3_3", "VLOC_version : 1.1", "CFITSIO ", "DB-Library"}) {
        EXPECT_NE(version.out.find(part), std::string::npos) << part << "\n" << version.out;
    }

    // Both win over whatever else the line holds, as -v does.
    const testsupport::ProcessResult mixed = runVelloc({"-f", "x.fits", "--version"}, home.path());
    EXPECT_EQ(mixed.exitStatus, 0);
    EXPECT_EQ(mixed.out, version.out);
}

TEST(CliExtrasTest, UnknownLongOptionIsAParserError) {
    testsupport::TempDir home;
    const testsupport::ProcessResult run = runVelloc({"--frobnicate", "-o", "X"}, home.path());
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("frobnicate"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(clitest::usageText()), std::string::npos) << run.err;
}

TEST(CliExtrasTest, ExtraWordsAreNamedInAWarning) {
    testsupport::TempDir home;
    // No alias: the run fails as it always did, after the warning.
    const testsupport::ProcessResult run = runVelloc({"-o", "X1", "X2", "X3"}, home.path());
    EXPECT_EQ(run.err.rfind("velloc: extra words ignored: X2 X3\n", 0), 0u) << run.err;
    const testsupport::ProcessResult plain = runVelloc({"-o", "X1", "-p"}, home.path());
    EXPECT_EQ(run.exitStatus, plain.exitStatus);
    EXPECT_EQ(run.out, plain.out);
    EXPECT_EQ(plain.err.find("extra words"), std::string::npos) << plain.err;
}

}  // namespace
