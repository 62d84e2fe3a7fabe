/*
 * Tests velloc::HeaderComparison on its own, with no server: compare takes the file header and the
 * repository header as lists of 80-column card images and returns CardDifference entries, each
 * holding a kind, a card name, the file text and the repository text. A comparison is built from
 * the start of the version comment and a flag that turns on comparing DATASUM. The cases show that
 * dates in the version comment and in the checksum comments are ignored, that the CHECKSUM value
 * is never compared, and that cards are matched by name and then by order. The static helpers
 * cardName and describe are tested on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HeaderComparison.h"

namespace {

using velloc::CardDifference;
using velloc::HeaderComparison;

// Passed to the comparison so that a COMMENT card starting with this text matches one with any
// date after it; the "other dates" case relies on this.
const std::string VERSION_START = "processed by VLOC_version : 1.1 on ";

// An 80-column card image.
std::string card(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

std::vector<std::string> header(const std::vector<std::string>& texts) {
    std::vector<std::string> cards;
    for (const auto& text : texts) cards.push_back(card(text));
    return cards;
}

// Renders each difference as "kind name [file text] [repository text]", for example "added OBJECT
// [] ['M31     '           / target]", where empty brackets stand for the side with no card.
std::string summary(const std::vector<CardDifference>& differences) {
    std::string text;
    for (const auto& d : differences) {
        text += std::string(HeaderComparison::kindName(d.kind)) + " " + d.name + " [" + d.fileText + "] [" +
                d.repositoryText + "]\n";
    }
    return text;
}

// Ten cards, indexed from 0 by edited and the cases: 1 BITPIX, 3 OBJECT, 4 HIERARCH, 7 the version
// comment, 8 CHECKSUM and 9 DATASUM.
const std::vector<std::string> BASE = {
    "SIMPLE  =                    T / conforms",
    "BITPIX  =                    8",
    "NAXIS   =                    0",
    "OBJECT  = 'M31     '           / target",
    "HIERARCH QAV TEL AIRM = 1.234 / airmass",
    "COMMENT first",
    "COMMENT second",
    "COMMENT processed by VLOC_version : 1.1 on 2026-12-17T06:00:00",
    "CHECKSUM= 'AbCdEfGhAbCdEfGh'   / HDU checksum updated 2026-12-17T06:00:00",
    "DATASUM = '12345'              / data unit checksum updated 2026-12-17T06:00:00",
};

// A copy of BASE with one card replaced, used as the repository side of a case.
std::vector<std::string> edited(std::size_t at, const std::string& text) {
    std::vector<std::string> texts = BASE;
    texts[at] = text;
    return texts;
}

TEST(HeaderComparisonTest, FindsEachKindOfDifferenceCardByCard) {
    std::vector<std::string> withoutObject = BASE;
    withoutObject.erase(withoutObject.begin() + 3);
    std::vector<std::string> withExtra = BASE;
    withExtra.insert(withExtra.begin() + 4, "FILTER  = 'R       '");
    std::vector<std::string> swapped = BASE;
    // After the swap OBJECT is the fifth card in the file and the fourth in the repository; only
    // OBJECT is reported as moved, not the HIERARCH card it changed places with.
    std::swap(swapped[3], swapped[4]);
    std::vector<std::string> thirdComment = BASE;
    // Commentary cards with the same name are paired in order: the file's third COMMENT meets the
    // repository's version comment and is "changed", and the file's version comment is left over
    // and reported "removed".
    thirdComment.insert(thirdComment.begin() + 7, "COMMENT third");

    const struct {
        const char* name;
        std::vector<std::string> file;
        std::vector<std::string> repository;
        bool compareSums;
        std::string differences;
    } cases[] = {
        {"same", BASE, BASE, false, ""},
        {"other dates in the version and checksum cards",
         BASE,
         edited(7, "COMMENT processed by VLOC_version : 1.1 on 2027-01-01T00:00:00"),
         false,
         ""},
        {"checksum values not compared", BASE, edited(9, "DATASUM = '99'"), false, ""},
        {"data sum compared", BASE, edited(9, "DATASUM = '99' / data unit checksum updated 2027-01-01T00:00:00"),
         true,
         "changed DATASUM ['12345'              / data unit checksum updated 2026-12-17T06:00:00] "
         "['99' / data unit checksum updated 2027-01-01T00:00:00]\n"},
        {"checksum comment only", BASE, edited(8, "CHECKSUM= 'AbCdEfGhAbCdEfGh' / another comment"), true, ""},
        {"checksum value never compared", BASE, edited(8, "CHECKSUM= '0'"), true, ""},
        {"a value", BASE, edited(3, "OBJECT  = 'M32     '           / target"), false,
         "changed OBJECT ['M31     '           / target] ['M32     '           / target]\n"},
        {"a comment", BASE, edited(1, "BITPIX  =                    8 / bits"), false,
         "changed BITPIX [8] [8 / bits]\n"},
        {"a HIERARCH value", BASE, edited(4, "HIERARCH QAV TEL AIRM = 1.5 / airmass"), false,
         "changed HIERARCH QAV TEL AIRM [1.234 / airmass] [1.5 / airmass]\n"},
        {"a card the rewrite adds", withoutObject, BASE, false, "added OBJECT [] ['M31     '           / target]\n"},
        {"a card the rewrite removes", withExtra, BASE, false, "removed FILTER ['R       '] []\n"},
        {"another order", swapped, BASE, false, "moved OBJECT [card 5] [card 4]\n"},
        {"a commentary card more", thirdComment, BASE, false,
         "changed COMMENT [third] [processed by VLOC_version : 1.1 on 2026-12-17T06:00:00]\n"
         "removed COMMENT [processed by VLOC_version : 1.1 on 2026-12-17T06:00:00] []\n"},
    };
    // Both comparisons are built once; compareSums picks the one that also compares DATASUM.
    const HeaderComparison plain(VERSION_START, false);
    const HeaderComparison withSums(VERSION_START, true);
    for (const auto& c : cases) {
        const HeaderComparison& comparison = c.compareSums ? withSums : plain;
        EXPECT_EQ(summary(comparison.compare(header(c.file), header(c.repository))), c.differences) << c.name;
    }
}

TEST(HeaderComparisonTest, NamesCardsAsTheWriterDoes) {
    EXPECT_EQ(HeaderComparison::cardName(card("OBJECT  = 'M31'")), "OBJECT");
    EXPECT_EQ(HeaderComparison::cardName(card("HIERARCH QAV TEL AIRM = 1.2")), "HIERARCH QAV TEL AIRM");
    // A card with a blank name gets an empty name; describe prints such a name as "(blank name)".
    EXPECT_EQ(HeaderComparison::cardName(card("        blank-name text")), "");
    EXPECT_EQ(HeaderComparison::cardName(card("HISTORY text")), "HISTORY");
}

TEST(HeaderComparisonTest, DescribesADifferenceOnOneLine) {
    // describe shows only the sides that apply: "changed" shows both, "added" only the repository
    // and "removed" only the file.
    EXPECT_EQ(HeaderComparison::describe("X1.fits", 2, {CardDifference::CHANGED, "OBJECT", "'A'", "'B'"}),
              "X1.fits HDU 2: changed OBJECT | file: 'A' | repository: 'B'");
    EXPECT_EQ(HeaderComparison::describe("X1.fits", 1, {CardDifference::ADDED, "FILTER", "", "'R'"}),
              "X1.fits HDU 1: added FILTER | repository: 'R'");
    EXPECT_EQ(HeaderComparison::describe("X1.fits", 1, {CardDifference::REMOVED, "", "text", ""}),
              "X1.fits HDU 1: removed (blank name) | file: text");
}

}  // namespace
