/*
 * Tests velloc::formatRecordCards, which turns a record's name, value, type letter and comment
 * into 80-character cards. When it cannot write the record exactly, it returns a refusal text and
 * no cards instead. expectCards requires no refusal, checks that every card is exactly 80
 * characters and compares the cards with trailing blanks trimmed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RecordCards.h"

namespace {

using velloc::formatRecordCards;
using velloc::RecordCards;

struct Case {
    const char* name;
    std::string kwName, value, type, comment;
    std::vector<std::string> cards;  // trailing blanks removed
};

std::string trimRight(const std::string& card) {
    // An all-blank card trims to the empty string, which is how the blank nameless case expects a
    // single empty card.
    const std::string::size_type end = card.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : card.substr(0, end + 1);
}

void expectCards(const Case& c) {
    const RecordCards result = formatRecordCards(c.kwName, c.value, c.type, c.comment);
    EXPECT_EQ(result.refusal, "") << c.name;
    std::vector<std::string> cards;
    for (const auto& card : result.cards) {
        EXPECT_EQ(card.size(), 80u) << c.name;
        cards.push_back(trimRight(card));
    }
    EXPECT_EQ(cards, c.cards) << c.name;
}

// Worked widths: "OBJECT  = 'ab'" takes 14 columns, so with " / " a 62-character comment ends at
// column 79, while a 65-character one fits only after a bare slash (14 + 1 + 65 = 80). A value
// ending at column 30 would need 30 + 3 + 60 = 93 columns, so 1.5 moves left. A long-string card
// is 11 + 67 + 2 = 80 columns, and a doubled quote is never split, so 66 a's end the first card
// and ''b starts the next.
TEST(RecordCardsTest, EveryRecordBecomesItsOwnCards) {
    const std::string a67(67, 'a');
    const std::string c62(62, 'c');
    const Case cases[] = {
        {"blank COMMENT", "COMMENT", "", "C", "", {"COMMENT"}},
        {"blank HISTORY", "HISTORY", "", "C", "", {"HISTORY"}},
        {"blank nameless", "", "", "C", "", {""}},
        {"nameless text over two cards", "", std::string(72, 'x') + "yz", "C", "",
         {"        " + std::string(72, 'x'), "        yz"}},
        {"integer beyond 64 bits", "QID", "30002000000000008375", "L", "", {"QID     = 30002000000000008375"}},
        {"integer keeps its digits", "NZERO", "007", "I", "c", {"NZERO   =                  007 / c"}},
        {"complex pair", "CPX", "(1.5, -2.0)", "F", "cx", {"CPX     =          (1.5, -2.0) / cx"}},
        {"undefined value", "UNDEF", "", "F", "no value", {"UNDEF   =                      / no value"}},
        {"undefined value without comment", "UNDEF", "", "F", "", {"UNDEF   ="}},
        {"real in D notation", "DVAL", "1.5D+03", "F", "", {"DVAL    =              1.5D+03"}},
        {"short string with a comment that needs the padding room", "OBJECT", "ab", "C",
         std::string(62, 'c'), {"OBJECT  = 'ab' / " + std::string(62, 'c')}},
        {"tightest separator", "OBJECT", "ab", "C", std::string(65, 'c'),
         {"OBJECT  = 'ab'/" + std::string(65, 'c')}},
        {"number moved left for its comment", "EXPTIME", "1.5", "F", std::string(60, 'c'),
         {"EXPTIME = 1.5 / " + std::string(60, 'c')}},
        {"long string", "LONGV", a67 + a67 + "b", "C", "the comment",
         {"LONGV   = '" + a67 + "&'", "CONTINUE  '" + a67 + "&'", "CONTINUE  'b' / the comment"}},
        {"long string, quote not split", "LONGV", std::string(66, 'a') + "'b" + std::string(10, 'c'), "C", "",
         {"LONGV   = '" + std::string(66, 'a') + "&'", "CONTINUE  '''b" + std::string(10, 'c') + "'"}},
        {"long string with a long comment", "LONGV", std::string(70, 'a'), "C", c62,
         {"LONGV   = '" + a67 + "&'", "CONTINUE  'aaa' / " + c62}},
        {"long hierarch string", "HIERARCH ESO LONG", std::string(80, 'a'), "C", "",
         {"HIERARCH ESO LONG = '" + std::string(57, 'a') + "&'", "CONTINUE  '" + std::string(23, 'a') + "'"}},
    };
    for (const auto& c : cases) expectCards(c);
}

TEST(RecordCardsTest, RecordsThatCannotBeWrittenExactlyAreRefused) {
    // Refusals come from bytes outside printable ASCII in value or comment, from an unparsable
    // real, and from a name or comment too long to leave room on one card.
    const Case cases[] = {
        {"non-ASCII value", "OBJECT", "NGC \xc3\xa9", "C", "", {}},
        {"newline in value", "OBJECT", "A\nB", "C", "", {}},
        {"NUL in value", "OBJECT", std::string("A\0B", 3), "C", "", {}},
        {"non-ASCII comment", "OBJECT", "x", "C", "\xe2\x98\x83", {}},
        {"non-ASCII in a COMMENT card", "COMMENT", "caf\xc3\xa9", "C", "", {}},
        {"real that is no number", "FVAL", "abc", "F", "", {}},
        {"number and comment too long", "FVAL", "1.5", "F", std::string(70, 'c'), {}},
        {"hierarch name leaving no room for the value", "HIERARCH " + std::string(70, 'N'), "1.5", "F", "", {}},
    };
    for (const auto& c : cases) {
        const RecordCards result = formatRecordCards(c.kwName, c.value, c.type, c.comment);
        EXPECT_NE(result.refusal, "") << c.name;
        EXPECT_TRUE(result.cards.empty()) << c.name;
    }
}

}  // namespace
