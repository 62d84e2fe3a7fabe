// End-to-end rewrites of FITS headers by the velloc binary against the local
// repository server: the repository holds a file's original cards, the file's
// headers are then damaged, and the run must give back exactly those cards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using clitest::VellocEnv;
using namespace fitsrewrite;

class FitsRewriteTest : public ServerSuite {
protected:
    // Makes the file, stores its cards in the repository and returns its path.
    static std::string prepare(const std::string& name, const std::function<void(const std::string&)>& make) {
        const std::string path = env().work().file(name);
        make(path);
        testsupport::ProcessResult loaded = env().server().load({path});
        if (loaded.exitStatus != 0) throw std::runtime_error("load " + name + ": " + loaded.err);
        return path;
    }
};

TEST_F(FitsRewriteTest, RebuildsTheOriginalCardsAndChecksumsOfEveryUnit) {
    const struct {
        const char* name;
        const char* file;
        std::function<void(const std::string&)> make;
        std::vector<std::string> options;
        // Names of the cards expected between the repository's cards and the
        // version card of the primary header.
        std::vector<std::string> iraf;
    } cases[] = {
        {"primary only", "RT_PRIMARY.fits", makePrimaryOnly, {}, {}},
        {"images and tables", "RT_MEF.fits", makeMultiExtension, {}, {}},
        {"tile-compressed", "RT_PACKED.fits.fz", makeCompressed, {}, {}},
        {"IRAF cards", "RT_IRAF.fit", makePrimaryOnly, {"-a"}, {"AIRMASS", "UT"}},
    };
    for (const auto& c : cases) {
        const std::string path = prepare(c.file, c.make);
        const std::vector<Hdu> original = readHdus(path);
        alterHeaders(path);

        std::vector<std::string> args{"-f", path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const testsupport::ProcessResult run = env().run(args);
        ASSERT_EQ(run.exitStatus, 0) << c.name << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, std::string("header of ") + c.file + " successfully updated\n") << c.name;

        const std::vector<Hdu> rewritten = readHdus(path);
        ASSERT_EQ(rewritten.size(), original.size()) << c.name;
        for (size_t i = 0; i < original.size(); ++i) {
            std::vector<std::string> expected = withoutChecksums(original[i].cards);
            std::vector<std::string> actual = withoutChecksums(rewritten[i].cards);
            if (i == 0) {
                ASSERT_GE(actual.size(), c.iraf.size() + 1) << c.name;
                EXPECT_TRUE(isVersionCard(actual.back())) << c.name << ": " << actual.back();
                actual.pop_back();
                for (auto iraf = c.iraf.rbegin(); iraf != c.iraf.rend(); ++iraf) {
                    EXPECT_EQ(cardName(actual.back()), *iraf) << c.name;
                    actual.pop_back();
                }
            }
            EXPECT_EQ(actual, expected) << c.name << ", HDU " << i + 1;
            EXPECT_TRUE(original[i].data == rewritten[i].data) << c.name << ": data of HDU " << i + 1 << " changed";
        }
        EXPECT_EQ(checksumFailures(path), "") << c.name;
        EXPECT_EQ(fitsverifyVerdict(path), "verification OK") << c.name;
    }
}

TEST_F(FitsRewriteTest, ChecksumCardsTheRepositoryLacksFollowTheVersionCard) {
    const std::string path = prepare("RT_ORDER.fits", makePrimaryOnly);
    ASSERT_EQ(env().run({"-f", path}).exitStatus, 0);
    const std::vector<std::string> cards = fitstest::readCards(path);
    ASSERT_GE(cards.size(), 3u);
    EXPECT_TRUE(isVersionCard(cards[cards.size() - 3])) << cards[cards.size() - 3];
    EXPECT_EQ(cardName(cards[cards.size() - 2]), "CHECKSUM");
    EXPECT_EQ(cardName(cards[cards.size() - 1]), "DATASUM");

    // A second run finds the sums in the repository's place for them: a file
    // loaded with its checksums keeps them where they were.
    ASSERT_EQ(env().server().load({path}).exitStatus, 0);
    const std::vector<std::string> before = fitstest::readCards(path);
    ASSERT_EQ(env().run({"-f", path}).exitStatus, 0);
    const std::vector<std::string> after = fitstest::readCards(path);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(isVersionCard(after.back())) << after.back();
    EXPECT_EQ(cardName(after[after.size() - 3]), "CHECKSUM");
    EXPECT_EQ(cardName(after[after.size() - 2]), "DATASUM");
    EXPECT_EQ(checksumFailures(path), "");
}

TEST_F(FitsRewriteTest, PrimaryOnlyLeavesTheExtensionsAsTheyWere) {
    const std::string path = prepare("RT_PONLY.fits", makeMultiExtension);
    const std::vector<Hdu> original = readHdus(path);
    alterHeaders(path);
    const std::vector<Hdu> altered = readHdus(path);

    const testsupport::ProcessResult run = env().run({"-p", "-f", path});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    const std::vector<Hdu> rewritten = readHdus(path);
    std::vector<std::string> primary = withoutChecksums(rewritten[0].cards);
    EXPECT_TRUE(isVersionCard(primary.back()));
    primary.pop_back();
    EXPECT_EQ(primary, withoutChecksums(original[0].cards));
    for (size_t i = 1; i < rewritten.size(); ++i) {
        EXPECT_EQ(rewritten[i].cards, altered[i].cards) << "HDU " << i + 1;
        EXPECT_TRUE(rewritten[i].data == original[i].data) << "HDU " << i + 1;
    }
    EXPECT_EQ(fitsverifyVerdict(path), "verification OK");
}

TEST_F(FitsRewriteTest, FileNamesAreTakenLiterally) {
    // Each would mean something else to CFITSIO's extended file-name syntax:
    // a clobber prefix, an HDU selector, an in-memory file; a quote belongs
    // to the name, not to an SQL literal.
    for (const std::string name : {"!RT_BANG.fits", "RT_SELECT[1].fits", "mem:RT_MEMORY.fits", "RT_O'BRIEN.fits"}) {
        const std::string path = prepare(name, makeMultiExtension);
        const std::vector<Hdu> original = readHdus(path);
        const testsupport::ProcessResult run = env().run({"-f", name});
        ASSERT_EQ(run.exitStatus, 0) << name << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, "header of " + name + " successfully updated\n") << name;
        const std::vector<Hdu> rewritten = readHdus(path);
        ASSERT_EQ(rewritten.size(), original.size()) << name;
        EXPECT_TRUE(isVersionCard(withoutChecksums(rewritten[0].cards).back())) << name;
        EXPECT_EQ(checksumFailures(path), "") << name;
    }
}

TEST_F(FitsRewriteTest, HeadersGrowingBySeveralBlocksLeaveEveryDataUnitIntact) {
    const std::string path = prepare("RT_GROW.fits", [](const std::string& p) {
        createFits(p, [](fitsfile* f) {
            makePrimaryImage(f);
            makeImageExtension(f, 120, 90, "SCI1");
            makeTable(f, BINARY_TBL, "CATALOG");
            makeImageExtension(f, 90, 120, "SCI2");
        });
    });
    const std::vector<Hdu> original = readHdus(path);
    // About four more blocks in the primary, first and last units; none in the table.
    for (int extId : {0, 1, 3}) growRepositoryUnit(env().server(), "RT_GROW", extId, 140);

    const testsupport::ProcessResult run = env().run({"-f", path});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    const std::vector<Hdu> rewritten = readHdus(path);
    ASSERT_EQ(rewritten.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_TRUE(rewritten[i].data == original[i].data) << "data of HDU " << i + 1 << " changed";
        const size_t grown = i == 2 ? 0 : 140;
        EXPECT_EQ(withoutChecksums(rewritten[i].cards).size(),
                  withoutChecksums(original[i].cards).size() + grown + (i == 0 ? 1 : 0))
            << "HDU " << i + 1;
    }
    EXPECT_EQ(rewritten[3].cards[rewritten[3].cards.size() - 3].substr(0, 39),
              "HIERARCH QAV GROW ITEM140 = 'value 140'");

    // The last unit is still readable as an image, pixel for pixel.
    FitsFile file(FitsFile::openRead(path));
    int status = 0;
    fits_movabs_hdu(file.get(), 4, nullptr, &status);
    std::vector<short> pixels(90 * 120);
    int anyNull = 0;
    fits_read_img(file.get(), TSHORT, 1, static_cast<LONGLONG>(pixels.size()), nullptr, pixels.data(), &anyNull,
                  &status);
    ASSERT_EQ(status, 0);
    for (size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(pixels[i], static_cast<short>(i * 7 % 30011)) << "pixel " << i;
    }
    EXPECT_EQ(checksumFailures(path), "");
    EXPECT_EQ(fitsverifyVerdict(path), "verification OK");
}

TEST_F(FitsRewriteTest, HeadersThatNeedFewerBlocksKeepTheirEndInTheLastBlock) {
    // A primary header of five blocks whose repository now holds far fewer
    // cards: the header keeps its blocks, and END must stay in the block
    // right before the data, or every reader finds the data elsewhere.
    const std::string path = prepare("RT_SHRINK.fits", [](const std::string& p) {
        createFits(p, [](fitsfile* f) {
            makePrimaryImage(f);
            int status = 0;
            for (int i = 1; i <= 150; ++i) {
                const std::string name = "FILL" + std::to_string(i);
                fits_write_key_lng(f, name.c_str(), i, "filler", &status);
            }
            checkFits(status, "filler cards");
            makeImageExtension(f, 90, 120, "SCI1");
        });
    });
    const std::vector<Hdu> original = readHdus(path);
    env().server().execSql("delete from keywords_repository where dp_id='RT_SHRINK' and kw_name like 'FILL%'");

    const testsupport::ProcessResult run = env().run({"-f", path});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;

    const std::vector<Hdu> rewritten = readHdus(path);
    ASSERT_EQ(rewritten.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_TRUE(rewritten[i].data == original[i].data) << "data of HDU " << i + 1 << " changed";
    }
    EXPECT_EQ(withoutChecksums(rewritten[0].cards).size() + 150, withoutChecksums(original[0].cards).size() + 1);
    EXPECT_EQ(checksumFailures(path), "");
    EXPECT_EQ(fitsverifyVerdict(path), "verification OK");
}

}  // namespace
