/*
 * Tests FrameHandler::storeRecord through the Probe from FrameHandlerTestAccess. writeOne creates
 * a fresh image file, counts its header cards, stores one KeywordRep, closes the file and reads
 * the cards back, so whatever follows the counted cards is what the store added. The first test
 * maps each type letter to the exact card it produces. The second checks that refused records
 * return -1, report a two-part message on standard error and add no card.
 */
#include <gtest/gtest.h>

#include <string>

#include "FitsTestFile.h"
#include "FrameHandlerTestAccess.h"
#include "KeywordRep.h"
#include "ProcessRunner.h"

namespace {

using fitstest::FitsFile;
using fitstest::readCards;
using velloc::FrameHandlerTestAccess;
using velloc::KeywordRep;

// card holds several cards joined by newlines when one record spans more than one card, as with
// CONTINUE cards or wrapped nameless text.
struct CardCase {
    const char* name;
    KeywordRep record;
    int status;
    std::string card;  // the card read back, trailing blanks removed; empty when nothing is written
};

KeywordRep rec(const std::string& name, const std::string& type, const std::string& value,
               const std::string& comment = "") {
    return KeywordRep("X1", name, value, type, comment, 0, 1);
}

class KeywordCardTest : public ::testing::Test {
protected:
    // Writes one record into a fresh primary header and returns the card it
    // added (empty when none), with the result and standard error.
    std::string writeOne(const KeywordRep& record, int& status, std::string& err) {
        const std::string path = dir_.file("card.fits");
        // Every call reuses the same path, so the file of the previous case is removed before a
        // new one is created.
        std::remove(path.c_str());
        FitsFile file(FitsFile::createEmptyImage(path));
        int fitsStatus = 0;
        int nkeys = 0;
        // The keyword count before the store marks where new cards begin; from that index on, the
        // cards returned by readCards are taken as the store's output.
        fits_get_hdrspace(file.get(), &nkeys, nullptr, &fitsStatus);
        const size_t before = static_cast<size_t>(nkeys);
        FrameHandlerTestAccess::Probe probe;
        testing::internal::CaptureStderr();
        status = probe.storeRecord(file.get(), record);
        err = testing::internal::GetCapturedStderr();
        file.close();
        const auto cards = readCards(path);
        EXPECT_GE(cards.size(), before);
        std::string added;
        // Joins the added cards with newlines to match CardCase.card; when no card was added the
        // result is the empty string that refused cases expect.
        for (size_t i = before; i < cards.size(); ++i) added += (added.empty() ? "" : "\n") + cards[i];
        return added;
    }

    testsupport::TempDir dir_;
};

// Logical values are true only for T or TRUE, so t and an empty value give F. Upper-case I, S, L
// and U are written as integers and F, P and R as reals, while D, lower-case i and an empty type
// become quoted text. Numbers keep their digits, a value past 64 bits is still written, and text
// after an integer is dropped, so 42abc gives 42. COMMENT and HISTORY drop the record comment,
// nameless text wraps after 72 characters, and a long string puts 67 characters and & on its first
// card.
TEST_F(KeywordCardTest, WritesEachTypeLetterAsItsCard) {
    const std::string longText(100, 'x');
    const CardCase cases[] = {
        {"logical T", rec("FLAGB", "B", "T", "flag"), 0, "FLAGB   =                    T / flag"},
        {"logical TRUE", rec("FLAGB", "B", "TRUE"), 0, "FLAGB   =                    T"},
        {"logical F", rec("FLAGB", "B", "F"), 0, "FLAGB   =                    F"},
        {"logical lower-case t is false", rec("FLAGB", "B", "t"), 0, "FLAGB   =                    F"},
        {"logical empty is false", rec("FLAGB", "B", ""), 0, "FLAGB   =                    F"},
        {"int", rec("INTK", "I", "42", "answer"), 0, "INTK    =                   42 / answer"},
        {"short letter is an int", rec("INTK", "S", "-7"), 0, "INTK    =                   -7"},
        {"int with trailing text", rec("INTK", "I", "42abc"), 0, "INTK    =                   42"},
        {"long beyond 32 bits", rec("BIGK", "L", "12345678901"), 0, "BIGK    =          12345678901"},
        {"unsigned short", rec("USK", "U", "65535"), 0, "USK     =                65535"},
        {"double keeps its digits", rec("FVAL", "F", "1.50", "deg"), 0, "FVAL    =                 1.50 / deg"},
        {"double without comment", rec("FVAL", "F", "1.2340"), 0, "FVAL    =               1.2340"},
        {"double, many digits", rec("PVAL", "P", "0.12345678901234567890"), 0,
         "PVAL    = 0.12345678901234567890"},
        {"double in exponent form", rec("RVAL", "R", "-3.5E-12"), 0, "RVAL    =             -3.5E-12"},
        {"string", rec("OBJECT", "C", "NGC 1", "target"), 0, "OBJECT  = 'NGC 1   '           / target"},
        {"string with a quote", rec("OBJECT", "C", "O'Neil"), 0, "OBJECT  = 'O''Neil '"},
        {"unknown letter is text", rec("DVAL", "D", "12"), 0, "DVAL    = '12      '"},
        {"lower-case i is text", rec("IVAL", "i", "12"), 0, "IVAL    = '12      '"},
        {"empty type is text", rec("TXT", "", "abc"), 0, "TXT     = 'abc     '"},
        {"hierarchical name", rec("HIERARCH QAV TEL AIRM START", "F", "1.234"), 0,
         "HIERARCH QAV TEL AIRM START = 1.234"},
        {"comment card drops the record comment", rec("COMMENT", "C", "some words", "dropped"), 0,
         "COMMENT some words"},
        {"history card", rec("HISTORY", "C", "step 1"), 0, "HISTORY step 1"},
        {"nameless card", rec("", "C", "abc"), 0, "        abc"},
        {"nameless text over two cards", rec("", "C", longText), 0,
         "        " + longText.substr(0, 72) + "\n        " + longText.substr(72)},
        {"blank comment card", rec("COMMENT", "C", ""), 0, "COMMENT"},
        {"blank history card", rec("HISTORY", "C", ""), 0, "HISTORY"},
        {"integer beyond 64 bits", rec("QID", "L", "30002000000000008375"), 0, "QID     = 30002000000000008375"},
        {"complex pair", rec("CPX", "F", "(1.5, -2.0)", "c"), 0, "CPX     =          (1.5, -2.0) / c"},
        {"undefined value", rec("UNDEF", "F", "", "none"), 0, "UNDEF   =                      / none"},
        {"long string", rec("LONGV", "C", longText, "c"), 0,
         "LONGV   = '" + longText.substr(0, 67) + "&'\nCONTINUE  '" + longText.substr(67) + "' / c"},
    };
    for (const auto& c : cases) {
        int status = -2;
        std::string err;
        const std::string card = writeOne(c.record, status, err);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(err, "") << c.name;
        EXPECT_EQ(card, c.card) << c.name;
    }
}

// Each of these returns -1 and adds no card: unparsable or out-of-range numbers, a negative
// unsigned value, a name CFITSIO rejects, bytes beyond ASCII or control characters in value or
// comment, and a number whose 70-character comment fits on no card.
TEST_F(KeywordCardTest, RefusedValuesAreReportedAndNotWritten) {
    const CardCase cases[] = {
        {"int that is no number", rec("INTK", "I", "abc"), -1, ""},
        {"int out of 32 bits", rec("INTK", "I", "99999999999"), -1, ""},
        {"negative unsigned short", rec("USK", "U", "-1"), -1, ""},
        {"name CFITSIO rejects", rec("A=B", "I", "1"), -1, ""},
        {"real that is no number", rec("FVAL", "F", "abc"), -1, ""},
        {"characters beyond ASCII", rec("OBJECT", "C", "NGC \xc3\xa9 \xc3\xbc \xe2\x98\x83"), -1, ""},
        {"newline and NUL", rec("OBJECT", "C", std::string("A\nB\0C", 5)), -1, ""},
        {"control character in the comment", rec("OBJECT", "C", "x", "tab\there"), -1, ""},
        {"number whose comment no card holds", rec("FVAL", "F", "1.5", std::string(70, 'c')), -1, ""},
    };
    for (const auto& c : cases) {
        int status = -2;
        std::string err;
        const std::string card = writeOne(c.record, status, err);
        EXPECT_EQ(status, -1) << c.name;
        // The reason, naming the keyword and its unit, then the writer's line.
        EXPECT_EQ(err.rfind("Keyword " + c.record.kwName_ + " of extension 0 ", 0), 0u) << c.name << ": " << err;
        const std::string last = "\nError when inserting " + c.record.kwName_ + "\n";
        // The size comparison requires some reason text before the final error line, not that line
        // alone.
        EXPECT_TRUE(err.size() > last.size() && err.compare(err.size() - last.size(), last.size(), last) == 0)
            << c.name << ": " << err;
        EXPECT_EQ(card, "") << c.name;
    }
}

}  // namespace
