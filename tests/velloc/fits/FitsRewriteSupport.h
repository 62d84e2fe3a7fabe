#ifndef TESTS_FITSREWRITESUPPORT_H
#define TESTS_FITSREWRITESUPPORT_H

#include <fitsio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FitsTestFile.h"
#include "FitsStatus.h"
#include "ProcessRunner.h"
#include "SharedEnvironment.h"
#include "VellocEnv.h"

namespace fitsrewrite {

using fitstest::FitsFile;

// One header-data unit as it lies in a file: its cards (END excluded) and
// the bytes of its data unit, fill included.
struct Hdu {
    std::vector<std::string> cards;
    std::string data;
};

using testsupport::checkFits;

// Every HDU of a file, read through CFITSIO for the layout and as raw bytes
// for the data units.
inline std::vector<Hdu> readHdus(const std::string& path) {
    std::vector<Hdu> hdus;
    std::vector<std::pair<LONGLONG, LONGLONG>> spans;
    {
        FitsFile file(FitsFile::openRead(path));
        int count = 0;
        int status = 0;
        checkFits(fits_get_num_hdus(file.get(), &count, &status), "count " + path);
        for (int i = 1; i <= count; ++i) {
            checkFits(fits_movabs_hdu(file.get(), i, nullptr, &status), "move " + path);
            LONGLONG head = 0, start = 0, end = 0;
            checkFits(fits_get_hduaddrll(file.get(), &head, &start, &end, &status), "layout " + path);
            spans.emplace_back(start, end);
        }
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i < spans.size(); ++i) {
        Hdu hdu;
        hdu.cards = fitstest::readCards(path, static_cast<int>(i) + 1);
        hdu.data = bytes.substr(static_cast<size_t>(spans[i].first),
                                static_cast<size_t>(spans[i].second - spans[i].first));
        hdus.push_back(hdu);
    }
    return hdus;
}

inline std::string cardName(const std::string& card) {
    const std::string::size_type equals = card.find('=');
    if (card.compare(0, 9, "HIERARCH ") == 0 && equals != std::string::npos) return card.substr(0, equals);
    std::string name = card.substr(0, 8);
    return name.substr(0, name.find_last_not_of(' ') + 1);
}

inline std::vector<std::string> withoutChecksums(const std::vector<std::string>& cards) {
    std::vector<std::string> kept;
    for (const auto& card : cards) {
        const std::string name = cardName(card);
        if (name != "CHECKSUM" && name != "DATASUM") kept.push_back(card);
    }
    return kept;
}

inline bool isVersionCard(const std::string& card) {
    static const std::regex VERSION(
        "COMMENT processed by VLOC_version : 1\\.1 on [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_match(card, VERSION);
}

// "verification OK" from fitsverify, or its whole report.
inline std::string fitsverifyVerdict(const std::string& path) {
    testsupport::ProcessResult result = testsupport::runProcess({"fitsverify", "-q", path});
    if (result.out.find("verification OK") == 0) return "verification OK";
    return result.out + result.err;
}

// "verification OK" when fitsverify finds no error and no warning but about
// keyword names that a header repeats; else its whole report.
inline std::string fitsverifyVerdictBesidesRepeatedNames(const std::string& path) {
    testsupport::ProcessResult result = testsupport::runProcess({"fitsverify", path});
    std::istringstream report(result.out);
    std::string line;
    bool others = false;
    while (std::getline(report, line)) {
        if (line.rfind("*** Error", 0) == 0 ||
            (line.rfind("*** Warning", 0) == 0 && line.find(" is duplicated in card ") == std::string::npos)) {
            others = true;
        }
    }
    return others || result.out.find(" 0 error(s)") == std::string::npos ? result.out + result.err
                                                                         : "verification OK";
}

// Empty when every HDU carries DATASUM and CHECKSUM that CFITSIO verifies,
// else the units that fail.
inline std::string checksumFailures(const std::string& path) {
    FitsFile file(FitsFile::openRead(path));
    int count = 0;
    int status = 0;
    checkFits(fits_get_num_hdus(file.get(), &count, &status), "count " + path);
    std::string failures;
    for (int i = 1; i <= count; ++i) {
        checkFits(fits_movabs_hdu(file.get(), i, nullptr, &status), "move " + path);
        int dataOk = 0, hduOk = 0;
        checkFits(fits_verify_chksum(file.get(), &dataOk, &hduOk, &status), "verify " + path);
        if (dataOk != 1 || hduOk != 1) {
            failures += "HDU " + std::to_string(i) + " data " + std::to_string(dataOk) + " hdu " +
                        std::to_string(hduOk) + "; ";
        }
    }
    return failures;
}

// Adds to the current HDU the cards of every value type the loader knows.
inline void writeTypedCards(fitsfile* f, const std::string& tag) {
    int status = 0;
    int intValue = 42;
    long longValue = 3000000000L;
    double realValue = 1.25;
    int logical = 1;
    fits_write_key(f, TSTRING, "OBJECT", const_cast<char*>(("target " + tag).c_str()), "object name", &status);
    fits_write_key(f, TINT, "EXPCOUNT", &intValue, "an integer", &status);
    fits_write_key(f, TLONG, "BIGCOUNT", &longValue, "a long", &status);
    fits_write_key(f, TDOUBLE, "EXPTIME", &realValue, "a real", &status);
    fits_write_key(f, TLOGICAL, "DONE", &logical, "a logical", &status);
    fits_write_key(f, TSTRING, "HIERARCH QAV DET CHIP NAME", const_cast<char*>("chip 1"), "a hierarch", &status);
    fits_write_comment(f, ("a comment about " + tag).c_str(), &status);
    fits_write_history(f, "a history line", &status);
    checkFits(status, "typed cards");
}

// A primary image of 20x10 floats with data.
inline void makePrimaryImage(fitsfile* f) {
    int status = 0;
    long axes[2] = {20, 10};
    fits_create_img(f, FLOAT_IMG, 2, axes, &status);
    std::vector<float> pixels(200);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>(i) * 0.5f;
    fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    checkFits(status, "primary image");
    writeTypedCards(f, "primary");
    // Sources of IRAF cards.
    double utc = 3723.5;
    fits_write_key(f, TDOUBLE, "UTC", &utc, "seconds since midnight", &status);
    fits_write_key(f, TSTRING, "HIERARCH QAV TEL AIRM START", const_cast<char*>("1.234"), "airmass at start",
                   &status);
    checkFits(status, "IRAF sources");
}

// An int16 image extension of width x height with data.
inline void makeImageExtension(fitsfile* f, long width, long height, const std::string& tag) {
    int status = 0;
    long axes[2] = {width, height};
    fits_create_img(f, SHORT_IMG, 2, axes, &status);
    std::vector<short> pixels(static_cast<size_t>(width * height));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<short>(i * 7 % 30011);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
    fits_write_key(f, TSTRING, "EXTNAME", const_cast<char*>(tag.c_str()), "unit name", &status);
    checkFits(status, "image extension");
    writeTypedCards(f, tag);
}

// A binary table (or an ASCII one) of three columns and five rows.
inline void makeTable(fitsfile* f, int tableType, const std::string& tag) {
    int status = 0;
    char* names[] = {const_cast<char*>("ID"), const_cast<char*>("FLUX"), const_cast<char*>("NAME")};
    char* binForms[] = {const_cast<char*>("1J"), const_cast<char*>("1D"), const_cast<char*>("8A")};
    char* asciiForms[] = {const_cast<char*>("I6"), const_cast<char*>("F12.4"), const_cast<char*>("A8")};
    char* units[] = {const_cast<char*>(""), const_cast<char*>("Jy"), const_cast<char*>("")};
    fits_create_tbl(f, tableType, 5, 3, names, tableType == BINARY_TBL ? binForms : asciiForms, units,
                    tag.c_str(), &status);
    int ids[5] = {1, 2, 3, 4, 5};
    double flux[5] = {0.5, 1.5, 2.25, 3.125, 4.0};
    char* labels[5] = {const_cast<char*>("alpha"), const_cast<char*>("beta"), const_cast<char*>("gamma"),
                       const_cast<char*>("delta"), const_cast<char*>("eps")};
    fits_write_col(f, TINT, 1, 1, 1, 5, ids, &status);
    fits_write_col(f, TDOUBLE, 2, 1, 1, 5, flux, &status);
    fits_write_col(f, TSTRING, 3, 1, 1, 5, labels, &status);
    checkFits(status, "table");
    writeTypedCards(f, tag);
}

// Creates a file and lets build add its HDUs.
inline void createFits(const std::string& path, const std::function<void(fitsfile*)>& build) {
    int status = 0;
    fitsfile* raw = nullptr;
    checkFits(fits_create_diskfile(&raw, path.c_str(), &status), "create " + path);
    FitsFile file(raw);
    build(file.get());
    file.close();
}

// Opens a file for update and runs edit in each of its HDUs.
inline void editEachHdu(const std::string& path, const std::function<void(fitsfile*, int&)>& edit) {
    int status = 0;
    fitsfile* raw = nullptr;
    checkFits(fits_open_diskfile(&raw, path.c_str(), READWRITE, &status), "open " + path);
    FitsFile file(raw);
    int count = 0;
    fits_get_num_hdus(file.get(), &count, &status);
    for (int i = 1; i <= count; ++i) {
        fits_movabs_hdu(file.get(), i, nullptr, &status);
        edit(file.get(), status);
    }
    checkFits(status, "edit " + path);
    file.close();
}

// A primary image, an image extension, a binary table and an ASCII table.
inline void makeMultiExtension(const std::string& path) {
    createFits(path, [](fitsfile* f) {
        makePrimaryImage(f);
        makeImageExtension(f, 30, 20, "SCI");
        makeTable(f, BINARY_TBL, "CATALOG");
        makeTable(f, ASCII_TBL, "ASCIICAT");
    });
}

// An image file made by the test and tile-compressed by fpack.
inline void makeCompressed(const std::string& fzPath) {
    const std::string plain = fzPath.substr(0, fzPath.size() - 3);
    createFits(plain, [](fitsfile* f) {
        makePrimaryImage(f);
        makeImageExtension(f, 64, 48, "SCI");
    });
    testsupport::ProcessResult packed = testsupport::runProcess({"fpack", "-D", "-Y", plain});
    if (packed.exitStatus != 0) throw std::runtime_error("fpack: " + packed.err);
}

inline void makePrimaryOnly(const std::string& path) { createFits(path, makePrimaryImage); }

// Damages the headers of a file the way a stale copy would differ from the
// repository: a card removed, values altered, cards added, in every HDU.
inline void alterHeaders(const std::string& path) {
    editEachHdu(path, [](fitsfile* f, int& status) {
        int other = 7;
        int deleteStatus = 0;
        if (fits_delete_key(f, "EXPTIME", &deleteStatus) != 0) fits_clear_errmsg();
        fits_update_key(f, TINT, "EXPCOUNT", &other, "changed", &status);
        fits_update_key(f, TSTRING, "OBJECT", const_cast<char*>("wrong target"), "changed", &status);
        fits_write_key(f, TSTRING, "STALE", const_cast<char*>("left over"), "not in the repository", &status);
        fits_write_comment(f, "a stale comment", &status);
    });
}

// Writes DATASUM and CHECKSUM into every HDU of a file.
inline void addChecksums(const std::string& path) {
    editEachHdu(path, [](fitsfile* f, int& status) { fits_write_chksum(f, &status); });
}

// Appends count HIERARCH records before the END record of unit extId.
inline void growRepositoryUnit(testsupport::LocalRepoServer& server, const std::string& dpId, int extId,
                               int count) {
    const std::string unit = "dp_id='" + dpId + "' and ext_id=" + std::to_string(extId);
    server.execSql("update keywords_repository set kw_ind = kw_ind + 10000 where " + unit +
                   " and kw_name='END';"
                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                   std::to_string(count) +
                   ") insert into keywords_repository(dp_id,kw_name,kw_value,kw_type,kw_comment,ext_id,kw_ind) "
                   "select '" + dpId + "', 'HIERARCH QAV GROW ITEM' || i, 'value ' || i, 'C', 'grown card', " +
                   std::to_string(extId) + ", 1000 + i from n;");
}

// A test suite on the executable's shared repository server and its alias
// "test".
class ServerSuite : public ::testing::Test {
protected:
    static clitest::VellocEnv& env() { return testsupport::sharedVellocEnv(); }
};

// A suite whose files live in the server environment's work directory.
class LoadedFileSuite : public ServerSuite {
protected:
    static std::string path(const std::string& name) { return env().work().file(name); }

    // A multi-extension file whose cards, checksums included, are in the repository.
    static std::string loadedFile(const std::string& name) {
        const std::string p = path(name);
        makeMultiExtension(p);
        addChecksums(p);
        testsupport::ProcessResult loaded = env().server().load({p});
        if (loaded.exitStatus != 0) throw std::runtime_error("load " + name + ": " + loaded.err);
        return p;
    }

    static void sql(const std::string& statement) { env().server().execSql(statement); }
};

// The whole file as bytes.
inline std::string fileBytes(const std::string& path) { return testsupport::readFile(path); }

}  // namespace fitsrewrite

#endif
