/*
 * Tests how FrameHandler turns repository records into IRAF cards, through the Probe from
 * FrameHandlerTestAccess. convert runs getIrafRecord over a list of KeywordRep records and returns
 * the FitsRecordVect it fills, and insertIrafRecords writes such a vector into an open FITS file.
 * The conversion depends on the static IRAF keyword table, which SetUp fills before every test.
 * The cases cover time texts, values that fail to parse, output order, exact name matching,
 * truncation to one card, and how written cards are appended, replaced or reported when refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FitsTestFile.h"
#include "FrameHandlerTestAccess.h"
#include "KeywordRep.h"
#include "ProcessRunner.h"

namespace {

using fitstest::FitsFile;
using fitstest::readCards;
using velloc::FrameHandler;
using velloc::FrameHandlerTestAccess;
using velloc::KeywordRep;

// Every record shares "X1", the type letter "C" and the trailing 0 and 1, so only name, value and
// comment vary; the IRAF types seen below still differ, so they do not come from this letter.
KeywordRep rec(const std::string& name, const std::string& value, const std::string& comment = "c") {
    return KeywordRep("X1", name, value, "C", comment, 0, 1);
}

class IrafKeywordTest : public ::testing::Test {
protected:
    // fillIrafTable fills the shared static map only when it is empty, so running SetUp before
    // every test does not rebuild it.
    void SetUp() override { FrameHandlerTestAccess::fillIrafTable(); }

    // A fresh vector on each call, so the empty result checked after the repeated-name case shows
    // that nothing is carried over inside the probe itself.
    FrameHandler::FitsRecordVect convert(const std::vector<KeywordRep>& records) {
        FrameHandler::FitsRecordVect result;
        probe_.getIrafRecord(result, records);
        return result;
    }

    FrameHandlerTestAccess::Probe probe_;
};

// Seconds are split into hours, minutes and seconds and rounded to the millisecond: 3723.5 is 1 h,
// 2 min, 3.5 s, giving 01:02:03.500, and 59.9994 rounds down to 00:00:59.999. 86400 gives
// 24:00:00.000 instead of wrapping, and a leading blank is accepted. Trailing text, negative,
// overflowing, empty and nan values give no record.
TEST_F(IrafKeywordTest, StatedTimesBecomeClockTexts) {
    const struct {
        std::string seconds;
        std::string text;  // empty: no record
    } cases[] = {
        {"3723.5", "01:02:03.500"}, {"0", "00:00:00.000"},  {"86400", "24:00:00.000"},
        {"59.9994", "00:00:59.999"}, {" 61.25", "00:01:01.250"}, {"abc", ""},
        {" 61.25xyz", ""},           {"4.35", "00:00:04.350"}, {"18:22:52.8880", "18:22:52.888"},
        {"", ""},                    {"-5", ""},            {"1e300", ""},
        {"nan", ""},
    };
    for (const auto& c : cases) {
        // UTC becomes UT and LST becomes ST by the same path, and the repository comment is
        // replaced by the IRAF name followed by " at start".
        for (const std::string source : {"UTC", "LST"}) {
            const auto records = convert({rec(source, c.seconds, "repository comment")});
            const std::string irafName = source == "UTC" ? "UT" : "ST";
            if (c.text.empty()) {
                EXPECT_TRUE(records.empty()) << source << " " << c.seconds;
                continue;
            }
            ASSERT_EQ(records.size(), 1u) << source << " " << c.seconds;
            EXPECT_EQ(records[0].name, irafName);
            EXPECT_EQ(records[0].type, TSTRING) << c.seconds;
            EXPECT_EQ(std::string(records[0].value.stringType), c.text) << source << " " << c.seconds;
            EXPECT_EQ(std::string(records[0].comment), irafName + " at start");
        }
    }
}

TEST_F(IrafKeywordTest, RealsThatAreNoNumberGiveNoRecord) {
    // The value must parse as a real as a whole; the last line shows that surrounding blanks and a
    // D exponent are accepted.
    for (const std::string value : {"high", "", "1.5x", "(1, 2"}) {
        EXPECT_TRUE(convert({rec("HIERARCH QAV TEL AIRM START", value)}).empty()) << value;
    }
    EXPECT_EQ(convert({rec("HIERARCH QAV TEL AIRM START", " 1.5D0 ")}).size(), 1u);
}

TEST_F(IrafKeywordTest, EveryTableEntryInTableOrder) {
    const std::vector<std::string> sources = {
        "UTC", "LST", "HIERARCH QAV TEL AIRM START", "HIERARCH QAV INS SLIT3 NAME", "HIERARCH QAV INS SLIT2 NAME",
        "HIERARCH QAV INS SLIT1 NAME", "HIERARCH QAV INS GRIS1 NAME", "HIERARCH QAV INS GRAT2 WLEN",
        "HIERARCH QAV INS GRAT2 NAME", "HIERARCH QAV INS GRAT1 WLEN", "HIERARCH QAV INS GRAT1 NAME",
        "HIERARCH QAV INS GRAT WLEN", "HIERARCH QAV INS GRAT ORDER", "HIERARCH QAV INS GRAT NAME",
        "HIERARCH QAV INS FILT4 NAME", "HIERARCH QAV INS FILT3 NAME", "HIERARCH QAV INS FILT2 NAME",
        "HIERARCH QAV INS FILT1 NAME", "HIERARCH QAV DPR TYPE"};
    std::vector<KeywordRep> records;
    // ORDER gets "2" because it is converted to an integer. The sources are listed in the reverse
    // of the table order, so output that kept the input order would fail.
    for (const auto& s : sources) records.push_back(rec(s, s.find("ORDER") != std::string::npos ? "2" : "7"));
    const auto converted = convert(records);

    const std::vector<std::string> expected = {"IMAGETYP", "FILTER1", "FILTER2", "FILTER3", "FILTER4",
                                               "GRAT",     "ORDER",   "WLEN",    "GRAT1",   "WLEN1",
                                               "GRAT2",    "WLEN2",   "GRISM",   "SLIT",    "SLIT",
                                               "SLIT",     "AIRMASS", "ST",      "UT"};
    std::vector<std::string> names;
    for (const auto& r : converted) names.push_back(r.name);
    EXPECT_EQ(names, expected);
    // Index 6 is ORDER, written as an integer; index 7 is WLEN, a double whose value is kept as
    // its text "7" in stringType.
    EXPECT_EQ(converted[6].type, TINT);
    EXPECT_EQ(converted[6].value.intType, 2);
    EXPECT_EQ(converted[7].type, TDOUBLE);
    EXPECT_STREQ(converted[7].value.stringType, "7");
}

// Names must match exactly, case and trailing blanks included. Of repeated names, only the first
// record is converted, with its own comment.
TEST_F(IrafKeywordTest, OnlyExactNamesAndTheirFirstRecordCount) {
    auto converted = convert({rec("hierarch qav dpr type", "lower"), rec("HIERARCH QAV DPR TYPE ", "blank"),
                              rec("HIERARCH QAV DPR TYPE", "first", "one"),
                              rec("HIERARCH QAV DPR TYPE", "second", "two")});
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_STREQ(converted[0].value.stringType, "first");
    EXPECT_STREQ(converted[0].comment, "one");

    // A value from an earlier conversion never reaches a later one.
    EXPECT_TRUE(convert({rec("OTHER", "x")}).empty());

    EXPECT_TRUE(convert({rec("HIERARCH QAV INS GRAT ORDER", "first")}).empty()) << "order that is no integer";
}

// Both the 200-character value and the 200-character comment are cut to their first 80 characters.
TEST_F(IrafKeywordTest, OverlongTextsAreCutToTheCard) {
    const std::string longText(200, 'v');
    const auto converted = convert({rec("HIERARCH QAV DPR TYPE", longText, longText)});
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(std::string(converted[0].value.stringType), longText.substr(0, 80));
    EXPECT_EQ(std::string(converted[0].comment), longText.substr(0, 80));
}

// The existing AIRMASS card is replaced in place, taking the text 1.2340 and the record's empty
// comment. The string FILTER1 is appended after LAST even though a FILTER1 card exists, and the
// appended cards follow table order.
TEST_F(IrafKeywordTest, InsertAppendsStringsAndReplacesDoubles) {
    testsupport::TempDir dir;
    const std::string path = dir.file("iraf.fits");
    {
        FitsFile file(FitsFile::createEmptyImage(path));
        int status = 0;
        double airmass = 9.9;
        fits_write_key(file.get(), TDOUBLE, "AIRMASS", &airmass, "old", &status);
        fits_write_key(file.get(), TSTRING, "FILTER1", const_cast<char*>("old"), "old", &status);
        fits_write_key(file.get(), TSTRING, "LAST", const_cast<char*>("x"), "", &status);
        ASSERT_EQ(status, 0);

        const auto records = convert({rec("UTC", "3723.5"), rec("HIERARCH QAV TEL AIRM START", "1.2340", ""),
                                      rec("HIERARCH QAV INS FILT1 NAME", "R", "filter"),
                                      rec("HIERARCH QAV INS GRAT ORDER", "3", "order")});
        testing::internal::CaptureStderr();
        EXPECT_EQ(probe_.insertIrafRecords(file.get(), records), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        file.close();
    }
    auto cards = readCards(path);
    // Drop the cards CFITSIO writes for a new file.
    while (!cards.empty() && cards.front().rfind("AIRMASS", 0) != 0) cards.erase(cards.begin());
    const std::vector<std::string> expected = {
        "AIRMASS =               1.2340",
        "FILTER1 = 'old     '           / old",
        "LAST    = 'x       '",
        "FILTER1 = 'R       '           / filter",
        "ORDER   =                    3 / order",
        "UT      = '01:02:03.500'       / UT at start",
    };
    EXPECT_EQ(cards, expected);
}

TEST_F(IrafKeywordTest, RefusedRecordIsReportedAndTheOthersWritten) {
    testsupport::TempDir dir;
    const std::string path = dir.file("iraf.fits");
    FitsFile file(FitsFile::createEmptyImage(path));
    FrameHandler::FitsRecordVect records = convert({rec("HIERARCH QAV DPR TYPE", "BIAS"),
                                                    rec("HIERARCH QAV TEL AIRM START", "1.5")});
    ASSERT_EQ(records.size(), 2u);
    // The name is changed after conversion because no table entry yields a name that CFITSIO
    // refuses.
    records[0].name = "A=B";  // a name CFITSIO refuses
    testing::internal::CaptureStderr();
    const int status = probe_.insertIrafRecords(file.get(), records);
    const std::string err = testing::internal::GetCapturedStderr();
    file.close();
    EXPECT_EQ(status, -1);
    // The failing record is reported by name, yet the AIRMASS record after it is still written as
    // the last card.
    EXPECT_EQ(err.rfind("Problem with record A=B : ", 0), 0u) << err;
    const auto cards = readCards(path);
    EXPECT_EQ(cards.back(), "AIRMASS =                  1.5 / c");
}

}  // namespace
