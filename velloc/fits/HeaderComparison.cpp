/*
 * Pairs the cards of two headers and lists how the rewrite's header differs from the file's.
 * describeCards splits each card image into a name, a shown text and a comparable text, and keys
 * it by name plus occurrence number. compare matches keys across the two sides and reports cards
 * found on one side only and pairs whose comparable texts differ. It then keeps a longest run of
 * pairs whose file positions rise in the rewrite's order and reports every other pair as moved.
 * describe and kindName turn one difference into an output line.
 */
#include "HeaderComparison.h"

#include <fitsio.h>

#include <algorithm>
#include <map>
#include <utility>

namespace velloc {

namespace {

// A card's keyword field spans its first eight columns; for a short name, the text starts right
// after them.
const std::string::size_type NAME_COLUMNS = 8;
const std::string HIERARCH_NAME = "HIERARCH";
const std::string VALUE_INDICATOR = "= ";

// An empty or all-blank text gives an empty string, e.g. "DATE    " gives "DATE".
std::string withoutTrailingBlanks(const std::string& text) {
    const std::string::size_type last = text.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

const std::string CHECKSUM_NAME = "CHECKSUM";
const std::string DATASUM_NAME = "DATASUM";

// The value of a value card's text, without its comment.
std::string valueOf(const std::string& card) {
    char value[FLEN_VALUE] = {};
    char comment[FLEN_COMMENT] = {};
    int status = 0;
    std::string image = card;
    // fits_parse_value takes a writable char*, so it parses a copy.
    fits_parse_value(&image[0], value, comment, &status);
    // When parsing fails, the text after the name columns, without trailing blanks, is compared
    // instead.
    return status == 0 ? std::string(value) : withoutTrailingBlanks(card.substr(std::min(card.size(), NAME_COLUMNS)));
}

}  // namespace

HeaderComparison::HeaderComparison(std::string versionCommentStart, bool compareSums)
    : versionCommentStart_(std::move(versionCommentStart)), compareSums_(compareSums) {}

std::string HeaderComparison::cardName(const std::string& card) {
    // A HIERARCH card keeps its whole name up to '=', e.g. "HIERARCH ESO DET = 3" gives "HIERARCH
    // ESO DET"; without '=' it falls back to eight columns.
    if (card.compare(0, HIERARCH_NAME.size(), HIERARCH_NAME) == 0) {
        const std::string::size_type equals = card.find('=');
        if (equals != std::string::npos) return withoutTrailingBlanks(card.substr(0, equals));
    }
    return withoutTrailingBlanks(card.substr(0, std::min(card.size(), NAME_COLUMNS)));
}

std::string HeaderComparison::comparableText(const std::string& name, const std::string& text) const {
    // An empty comparable text makes every pair of CHECKSUM cards match.
    if (name == CHECKSUM_NAME) return "";
    if (name == DATASUM_NAME) {
        // A DATASUM value card is rebuilt from the padded name, "= " and the text, so only the
        // parsed value is compared and the dated comment is not.
        std::string paddedName = name;
        paddedName.resize(NAME_COLUMNS, ' ');
        return compareSums_ ? valueOf(paddedName + VALUE_INDICATOR + text) : "";
    }
    // Cutting a matching COMMENT to the configured start makes two version comments with different
    // dates compare equal; an empty start turns this off.
    if (name == "COMMENT" && !versionCommentStart_.empty() &&
        text.compare(0, versionCommentStart_.size(), versionCommentStart_) == 0) {
        return versionCommentStart_;
    }
    return text;
}

std::vector<HeaderComparison::Card> HeaderComparison::describeCards(const std::vector<std::string>& cards) const {
    std::vector<Card> described;
    std::map<std::string, int> occurrences;
    for (const std::string& image : cards) {
        Card card;
        card.name = cardName(image);
        // Example: "NAXIS   =    2" gives textStart 8; "HIERARCH A B = 3" gives 12, the length of
        // its name.
        std::string::size_type textStart = std::max(card.name.size(), NAME_COLUMNS);
        // A value card's text starts after '=' and one blank. A long HIERARCH name may have " ="
        // right after it.
        if (image.compare(textStart, VALUE_INDICATOR.size(), VALUE_INDICATOR) == 0 ||
            (card.name.size() > NAME_COLUMNS && image.compare(textStart, 2, " =") == 0)) {
            textStart = image.find('=', textStart) + 1;
            if (textStart < image.size() && image[textStart] == ' ') ++textStart;
        }
        const std::string text = withoutTrailingBlanks(image.substr(std::min(image.size(), textStart)));
        // The comparable text keeps leading blanks, so a value realigned within its field still
        // counts as changed.
        card.comparable = comparableText(card.name, text);
        // An all-blank text becomes empty because npos is clamped to the size.
        card.text = text.substr(std::min(text.size(), text.find_first_not_of(' ')));
        // The occurrence counter keeps keys distinct on each side, e.g. the third HISTORY card
        // gets "HISTORY\n2".
        card.key = card.name + '\n' + std::to_string(occurrences[card.name]++);
        described.push_back(std::move(card));
    }
    return described;
}

std::vector<CardDifference> HeaderComparison::compare(const std::vector<std::string>& fileCards,
                                                      const std::vector<std::string>& repositoryCards) const {
    const std::vector<Card> inFile = describeCards(fileCards);
    const std::vector<Card> fromRepository = describeCards(repositoryCards);
    std::map<std::string, std::size_t> filePosition;
    for (std::size_t i = 0; i < inFile.size(); ++i) filePosition[inFile[i].key] = i;
    std::map<std::string, std::size_t> repositoryPosition;
    for (std::size_t i = 0; i < fromRepository.size(); ++i) repositoryPosition[fromRepository[i].key] = i;

    std::vector<CardDifference> differences;
    // The pairs in the rewrite's order, by their position in the file.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Walking the rewrite's cards fills pairs in repository order. ADDED and CHANGED come first in
    // that order, then REMOVED in file order, then MOVED.
    for (std::size_t i = 0; i < fromRepository.size(); ++i) {
        const Card& card = fromRepository[i];
        const auto found = filePosition.find(card.key);
        if (found == filePosition.end()) {
            differences.push_back({CardDifference::ADDED, card.name, "", card.text});
            continue;
        }
        const Card& fileCard = inFile[found->second];
        if (fileCard.comparable != card.comparable) {
            differences.push_back({CardDifference::CHANGED, card.name, fileCard.text, card.text});
        }
        // A CHANGED pair still joins pairs, so it can also be reported as moved.
        pairs.emplace_back(found->second, i);
    }
    for (const Card& card : inFile) {
        if (repositoryPosition.count(card.key) == 0) {
            differences.push_back({CardDifference::REMOVED, card.name, card.text, ""});
        }
    }

    // The pairs outside a longest run of increasing file positions are the
    // cards that moved.
    const std::size_t count = pairs.size();
    // count marks "no predecessor" and ends the chain walk below.
    std::vector<std::size_t> previous(count, count);
    std::vector<std::size_t> runEnds;  // runEnds[k]: the pair ending the best run of length k + 1
    for (std::size_t i = 0; i < count; ++i) {
        // A longest increasing run by patience sorting. For file positions 0,2,1,3, runEnds grows
        // to pairs 0,2,3, so the pair at file position 2 is reported as MOVED.
        const auto longer = std::lower_bound(
            runEnds.begin(), runEnds.end(), pairs[i].first,
            [&pairs](std::size_t end, std::size_t position) { return pairs[end].first < position; });
        if (longer != runEnds.begin()) previous[i] = *(longer - 1);
        if (longer == runEnds.end()) {
            runEnds.push_back(i);
        } else {
            *longer = i;
        }
    }
    // With no pairs, best equals count and nothing is marked.
    const std::size_t best = runEnds.empty() ? count : runEnds.back();
    std::vector<bool> inOrder(count, false);
    for (std::size_t i = best; i < count; i = previous[i]) inOrder[i] = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (inOrder[i]) continue;
        const Card& card = fromRepository[pairs[i].second];
        // Both positions are 1-based, one counted in each header.
        differences.push_back({CardDifference::MOVED, card.name, "card " + std::to_string(pairs[i].first + 1),
                               "card " + std::to_string(pairs[i].second + 1)});
    }
    return differences;
}

const char* HeaderComparison::kindName(CardDifference::Kind kind) {
    switch (kind) {
        case CardDifference::ADDED:
            return "added";
        case CardDifference::REMOVED:
            return "removed";
        case CardDifference::CHANGED:
            return "changed";
        case CardDifference::MOVED:
            return "moved";
    }
    // Reached only for a value outside the four kinds.
    return "";
}

std::string HeaderComparison::describe(const std::string& fileName, int hduNumber,
                                       const CardDifference& difference) {
    std::string line = fileName + " HDU " + std::to_string(hduNumber) + ": " + kindName(difference.kind) + " " +
                       (difference.name.empty() ? std::string("(blank name)") : difference.name);
    // An ADDED card has no file text and a REMOVED card has no repository text, so those parts are
    // left out.
    if (difference.kind != CardDifference::ADDED) line += " | file: " + difference.fileText;
    if (difference.kind != CardDifference::REMOVED) line += " | repository: " + difference.repositoryText;
    return line;
}

}  // namespace velloc
