// velloc makes room for growing headers before it writes, appends cards
// without searching the header and takes the data sums itself. Its output
// must still be, byte for byte, the file that CFITSIO gives when it does the
// whole rewrite card by card (the reference build velloc_cardwise), with the
// same messages and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FitsRewriteSupport.h"

namespace {

using namespace fitsrewrite;

class FitsCardByCardTest : public ServerSuite {
protected:
    static testsupport::ProcessResult runBinary(const std::string& binary, const std::string& path,
                                                const std::vector<std::string>& options) {
        std::vector<std::string> argv{binary, "-f", path};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("-s");
        argv.push_back(clitest::VellocEnv::ALIAS);
        testsupport::ProcessOptions processOptions;
        processOptions.setEnv["HOME"] = env().home();
        processOptions.unsetEnv = {"VELLOC_DBALIAS", "SYBDEBUG", "DEBUG_SQL"};
        return testsupport::runProcess(argv, processOptions);
    }
};

// The time stamps a rewrite leaves in a file (version card, checksum
// comments); two runs that straddle a second differ in them.
std::multiset<std::string> timeStamps(const std::string& bytes) {
    static const std::regex STAMP("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
    std::multiset<std::string> stamps;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), STAMP), end; it != end; ++it) stamps.insert(it->str());
    return stamps;
}

// A binary table with a variable-length column, whose heap CFITSIO's
// checksum update also looks after.
void makeHeapTable(fitsfile* f) {
    int status = 0;
    char* names[] = {const_cast<char*>("COUNTS")};
    char* forms[] = {const_cast<char*>("1PJ")};
    char* units[] = {const_cast<char*>("")};
    fits_create_tbl(f, BINARY_TBL, 3, 1, names, forms, units, "VARCAT", &status);
    for (long row = 1; row <= 3; ++row) {
        std::vector<int> values(static_cast<size_t>(row * 5), static_cast<int>(row));
        fits_write_col(f, TINT, 1, row, 1, static_cast<LONGLONG>(values.size()), values.data(), &status);
    }
    checkFits(status, "heap table");
    writeTypedCards(f, "VARCAT");
}

// Gives the variable-length column of the heap table the bare form 1PJ, as
// writers other than CFITSIO leave it; CFITSIO adds the longest length to it
// whenever it closes the table on an update handle.
void bareHeapForm(const std::string& path) {
    const std::string WITH_LENGTH = "'1PJ(15) '";
    std::string bytes = fileBytes(path);
    const std::string::size_type at = bytes.find(WITH_LENGTH);
    if (at == std::string::npos) throw std::runtime_error("no heap column form in " + path);
    bytes.replace(at, WITH_LENGTH.size(), "'1PJ     '");
    testsupport::writeFile(path, bytes);
}

// The bytes of every unit of a file (header and data unit), then the bytes
// after the last unit.
std::vector<std::string> unitBytes(const std::string& path) {
    const std::string bytes = fileBytes(path);
    std::vector<std::string> units;
    FitsFile file(FitsFile::openRead(path));
    int count = 0;
    int status = 0;
    checkFits(fits_get_num_hdus(file.get(), &count, &status), "count " + path);
    LONGLONG end = 0;
    for (int i = 1; i <= count; ++i) {
        checkFits(fits_movabs_hdu(file.get(), i, nullptr, &status), "move " + path);
        LONGLONG head = 0, start = 0;
        checkFits(fits_get_hduaddrll(file.get(), &head, &start, &end, &status), "layout " + path);
        units.push_back(bytes.substr(static_cast<size_t>(head), static_cast<size_t>(end - head)));
    }
    units.push_back(bytes.substr(static_cast<size_t>(end)));
    return units;
}

void makeMixedFile(const std::string& path) {
    createFits(path, [](fitsfile* f) {
        makePrimaryImage(f);
        makeImageExtension(f, 30, 20, "SCI");
        makeTable(f, BINARY_TBL, "CATALOG");
        makeTable(f, ASCII_TBL, "ASCIICAT");
        makeHeapTable(f);
    });
}

TEST_F(FitsCardByCardTest, GivesTheFileThatCardByCardWritingGives) {
    using Repository = testsupport::LocalRepoServer;
    const struct {
        const char* name;
        const char* file;
        bool checksummed;  // the repository holds DATASUM and CHECKSUM
        bool bareHeap;     // the heap column has the form 1PJ
        std::vector<std::string> options;
        std::string trailer;  // bytes after the last unit
        std::function<void(Repository&, const std::string&)> changeRepository;
    } cases[] = {
        {"some headers grow", "CB_GROW.fits", false, false, {}, "",
         [](Repository& server, const std::string& id) {
             growRepositoryUnit(server, id, 0, 100);
             growRepositoryUnit(server, id, 2, 40);
             growRepositoryUnit(server, id, 4, 75);
         }},
        {"IRAF cards", "CB_IRAF.fits", false, false, {"-a"}, "",
         [](Repository& server, const std::string& id) { growRepositoryUnit(server, id, 0, 33); }},
        {"primary only", "CB_PRIM.fits", false, false, {"-p"}, "",
         [](Repository& server, const std::string& id) {
             growRepositoryUnit(server, id, 0, 50);
             growRepositoryUnit(server, id, 1, 50);
         }},
        {"no header grows, sums in the repository", "CB_SAME.fits", true, false, {}, "",
         [](Repository& server, const std::string& id) {
             server.execSql("update keywords_repository set kw_value = 'renamed' where dp_id='" + id +
                            "' and kw_name='OBJECT'");
         }},
        {"repository sums that differ", "CB_SUMS.fits", true, false, {}, "",
         [](Repository& server, const std::string& id) {
             server.execSql("update keywords_repository set kw_value = '12345' where dp_id='" + id +
                            "' and kw_name='DATASUM' and ext_id in (0, 3)");
             server.execSql("update keywords_repository set kw_value = 'abc' where dp_id='" + id +
                            "' and kw_name='DATASUM' and ext_id = 1");
             growRepositoryUnit(server, id, 1, 60);
         }},
        {"repeated names and a long comment", "CB_DUPS.fits", false, false, {}, "",
         [](Repository& server, const std::string& id) {
             const std::string unit = "'" + id + "', ";
             server.execSql("update keywords_repository set kw_ind = kw_ind + 10000 where dp_id='" + id +
                            "' and kw_name='END'");
             server.execSql(
                 "insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) values"
                 "(" + unit + "'OBJECT', 'second object', 'C', 'a repeated name', 1, 900),"
                 "(" + unit + "'object', 'third object', 'C', 'the same name in lower case', 1, 901),"
                 "(" + unit + "'EXPTIME', '2.5', 'F', 'a repeated real', 1, 902),"
                 "(" + unit + "'COMMENT', '" + std::string(200, 'x') + "', 'C', '', 1, 903),"
                 "(" + unit + "'HIERARCH QAV DET CHIP NAME', 'chip 2', 'C', 'a repeated hierarch', 2, 904)");
         }},
        {"a heap column without its length", "CB_HEAP.fits", false, true, {}, "",
         [](Repository& server, const std::string& id) { growRepositoryUnit(server, id, 4, 30); }},
        {"a heap column without its length, primary only", "CB_HEAPP.fits", false, true, {"-p"}, "",
         [](Repository& server, const std::string& id) { growRepositoryUnit(server, id, 0, 30); }},
        {"blocks of zeros after the last unit", "CB_TAIL.fits", false, false, {}, std::string(2 * 2880, '\0'),
         [](Repository& server, const std::string& id) { growRepositoryUnit(server, id, 1, 40); }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.file;
        const std::string id = name.substr(0, name.find('.'));
        const std::string original = env().work().file(name);
        makeMixedFile(original);
        if (c.checksummed) addChecksums(original);
        if (c.bareHeap) bareHeapForm(original);
        const testsupport::ProcessResult loaded = env().server().load({original});
        ASSERT_EQ(loaded.exitStatus, 0) << loaded.err;
        c.changeRepository(env().server(), id);
        alterHeaders(original);
        const std::string originalBytes = fileBytes(original) + c.trailer;

        testsupport::TempDir referenceDir;
        testsupport::TempDir fastDir;
        const std::string reference = referenceDir.file(name);
        const std::string fast = fastDir.file(name);
        testsupport::ProcessResult referenceRun;
        testsupport::ProcessResult fastRun;
        // Runs that straddle a second stamp other times into the cards; the
        // pair is then run again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            testsupport::writeFile(reference, originalBytes);
            testsupport::writeFile(fast, originalBytes);
            // Run side by side, the two end within the same second far more
            // often than one after the other, however slow the machine.
            std::thread referenceThread(
                [&] { referenceRun = runBinary(VELLOC_CARDWISE_BINARY, reference, c.options); });
            fastRun = runBinary(VELLOC_BINARY, fast, c.options);
            referenceThread.join();
            if (timeStamps(fileBytes(reference)) == timeStamps(fileBytes(fast))) break;
        }

        EXPECT_EQ(fastRun.exitStatus, referenceRun.exitStatus);
        EXPECT_EQ(fastRun.out, referenceRun.out);
        EXPECT_EQ(fastRun.err, referenceRun.err);
        EXPECT_EQ(fastRun.exitStatus, 0) << fastRun.out << fastRun.err;
        // Every unit the run rewrites is the reference's; every other unit,
        // and what follows the last, stays as it was (CFITSIO's update handle
        // may change them in the reference).
        const bool onlyPrimary = std::find(c.options.begin(), c.options.end(), "-p") != c.options.end();
        const std::vector<std::string> fastUnits = unitBytes(fast);
        const std::vector<std::string> referenceUnits = unitBytes(reference);
        testsupport::TempDir originalDir;
        testsupport::writeFile(originalDir.file(name), originalBytes);
        const std::vector<std::string> originalWithTrailer = unitBytes(originalDir.file(name));
        ASSERT_EQ(fastUnits.size(), referenceUnits.size());
        for (size_t i = 0; i + 1 < fastUnits.size(); ++i) {
            const bool rewritten = !onlyPrimary || i == 0;
            EXPECT_TRUE(fastUnits[i] == (rewritten ? referenceUnits[i] : originalWithTrailer[i]))
                << "unit " << i << (rewritten ? " differs from the reference" : " was changed");
        }
        EXPECT_TRUE(fastUnits.back() == originalWithTrailer.back()) << "the bytes after the last unit differ";
        if (!onlyPrimary) {
            EXPECT_TRUE(fileBytes(fast) == fileBytes(reference)) << "the files differ";
        }

        const std::vector<Hdu> before = readHdus(original);
        const std::vector<Hdu> after = readHdus(fast);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(after[i].data == before[i].data) << "HDU " << i + 1;
        // fitsverify counts bytes after the last unit as an error of the file.
        // Repeated names are kept, each as its own card, which fitsverify
        // warns about.
        if (c.trailer.empty()) {
            EXPECT_EQ(c.file == std::string("CB_DUPS.fits") ? fitsverifyVerdictBesidesRepeatedNames(fast)
                                                             : fitsverifyVerdict(fast),
                      "verification OK");
        }
        if (c.options != std::vector<std::string>{"-p"}) {
            EXPECT_EQ(checksumFailures(fast), "");
        }
    }
}

}  // namespace
