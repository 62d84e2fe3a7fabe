#ifndef VELLOC_HEADERCOMPARISON_H
#define VELLOC_HEADERCOMPARISON_H

#include <string>
#include <vector>

namespace velloc {

// One difference between a header of a file and the header a rewrite would
// give it, card by card.
struct CardDifference {
    enum Kind { ADDED, REMOVED, CHANGED, MOVED };
    Kind kind = CHANGED;
    std::string name;
    // The card's text after its name (value and comment, or the text of a
    // commentary card); for MOVED, the card's position (1 = first card).
    std::string fileText;
    std::string repositoryText;
};

// Compares the cards of one header (80-character images, END excluded) as
// the file has them with the cards the rewrite would write. Cards pair by
// keyword name and, for a name met more than once, by its occurrence; a
// card of one side only is ADDED (the rewrite adds it) or REMOVED, a pair
// whose texts differ is CHANGED, and pairs that keep their texts but not
// their order are MOVED. Texts that change on every rewrite are not
// compared: the date of the tool's version COMMENT, the comments of
// CHECKSUM and DATASUM, the value of CHECKSUM (it covers those dates) and
// the value of DATASUM unless compareSums is set.
class HeaderComparison {
public:
    // versionCommentStart: the text of the version COMMENT card up to the
    // date it ends with.
    HeaderComparison(std::string versionCommentStart, bool compareSums);

    std::vector<CardDifference> compare(const std::vector<std::string>& fileCards,
                                        const std::vector<std::string>& repositoryCards) const;

    // "added", "removed", "changed" or "moved".
    static const char* kindName(CardDifference::Kind kind);
    // One line (no newline) naming the file, the unit (CFITSIO's number,
    // 1 = primary) and the difference.
    static std::string describe(const std::string& fileName, int hduNumber, const CardDifference& difference);

    // The keyword name of a card image: the first eight columns without
    // trailing blanks, or the whole name of a HIERARCH card.
    static std::string cardName(const std::string& card);

private:
    struct Card {
        std::string key;   // name and occurrence
        std::string name;
        std::string text;  // after the name, surrounding blanks removed
        std::string comparable;
    };

    std::vector<Card> describeCards(const std::vector<std::string>& cards) const;
    std::string comparableText(const std::string& name, const std::string& text) const;

    std::string versionCommentStart_;
    bool compareSums_;
};

}  // namespace velloc

#endif
