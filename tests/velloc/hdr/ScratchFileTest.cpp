/*
 * Tests velloc::ScratchFile, which create(prefix, suffix) makes under a name of the prefix, six
 * generated characters and the suffix, readable and writable by the owner alone. Content goes in
 * through write, then close or commitAs. Destroying a ScratchFile removes the file it created
 * unless commitAs has put it in place of a target, and it leaves other files that share the prefix
 * alone. A failed create returns -1 with errno set, and path() then gives the name pattern with
 * six X's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "ScratchFile.h"
#include "ProcessRunner.h"

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;
using velloc::ScratchFile;

TEST(ScratchFileTest, CreatesAPrivateUniqueFileAndRemovesOnlyItsOwn) {
    TempDir dir;
    const std::string prefix = dir.file("X1Provi");
    // The name a fixed naming scheme would use: it must neither block the
    // scratch file nor be removed with it.
    const std::string foreign = dir.file("X1Provi.fits");
    writeFile(foreign, "someone else's");
    std::string first;
    {
        ScratchFile a;
        ScratchFile b;
        // Two creates with the same prefix must both succeed and give different names.
        ASSERT_EQ(0, a.create(prefix, ".fits"));
        ASSERT_EQ(0, b.create(prefix, ".fits"));
        first = a.path();
        EXPECT_NE(a.path(), b.path());
        for (const ScratchFile* file : {&a, &b}) {
            const std::string& path = file->path();
            EXPECT_EQ(0u, path.rfind(prefix, 0)) << path;
            // The name is the prefix, six generated characters and the five characters of ".fits".
            EXPECT_EQ(prefix.size() + 6 + 5, path.size()) << path;
            EXPECT_EQ(".fits", path.substr(path.size() - 5)) << path;
            struct stat info;
            ASSERT_EQ(0, stat(path.c_str(), &info)) << path;
            // The 07777 mask keeps the set-id and sticky bits in the comparison, so the mode must
            // be owner read and write with no other bit.
            EXPECT_EQ(0600u, info.st_mode & 07777) << path;
        }
        const std::string text = "abc";
        EXPECT_EQ(0, a.write(text.data(), text.size()));
        EXPECT_EQ(0, a.close());
        EXPECT_EQ("abc", readFile(a.path()));
    }
    EXPECT_FALSE(fileExists(first));
    EXPECT_EQ("someone else's", readFile(foreign));
}

TEST(ScratchFileTest, FailedCreateNamesThePatternAndRemovesNothing) {
    TempDir dir;
    const std::string prefix = dir.file("missing/X1Provi");
    ScratchFile file;
    EXPECT_EQ(-1, file.create(prefix, ".fits"));
    // The directory part of the prefix does not exist.
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(prefix + "XXXXXX.fits", file.path());
}

TEST(ScratchFileTest, CommittedFileReplacesTheTargetAndStays) {
    TempDir dir;
    const std::string target = dir.file("X1.hdr");
    writeFile(target, "old content");
    {
        ScratchFile file;
        // Using the target's name plus "." as the prefix, with an empty suffix, puts the scratch
        // file in the target's directory.
        ASSERT_EQ(0, file.create(target + ".", ""));
        const std::string text = "new content";
        ASSERT_EQ(0, file.write(text.data(), text.size()));
        ASSERT_EQ(0, file.commitAs(target));
    }
    EXPECT_EQ("new content", readFile(target));
}

}  // namespace
