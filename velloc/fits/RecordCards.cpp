#include "RecordCards.h"

#include <fitsio.h>

#include <cctype>
#include <climits>
#include <regex>

namespace velloc {

namespace {

const std::size_t CARD_LENGTH = 80;
const std::size_t NAME_FIELD_LENGTH = 8;
const std::size_t COMMENTARY_TEXT_LENGTH = 72;
const std::size_t MIN_STRING_LENGTH = 8;
const std::string HIERARCH_PREFIX = "HIERARCH ";
const std::string CONTINUE_PREFIX = "CONTINUE  ";
const char QUOTE = '\'';
const char CONTINUED_MARK = '&';

std::string padded(std::string card) {
    card.resize(CARD_LENGTH, ' ');
    return card;
}

std::string trimmed(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool printableAscii(const std::string& text) {
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

std::string doubledQuotes(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        result += c;
        if (c == QUOTE) result += QUOTE;
    }
    return result;
}

// COMMENT, HISTORY and nameless cards: the text in pieces of 72 characters
// after the name field, one blank card for an empty text.
std::vector<std::string> commentaryCards(const std::string& name, const std::string& text) {
    std::string nameField = name;
    nameField.resize(NAME_FIELD_LENGTH, ' ');
    std::vector<std::string> cards;
    if (text.empty()) cards.push_back(padded(nameField));
    for (std::string::size_type start = 0; start < text.size(); start += COMMENTARY_TEXT_LENGTH) {
        cards.push_back(padded(nameField + text.substr(start, COMMENTARY_TEXT_LENGTH)));
    }
    return cards;
}

bool isHierarchical(const std::string& name) {
    return name.compare(0, HIERARCH_PREFIX.size(), HIERARCH_PREFIX) == 0 || name.size() > NAME_FIELD_LENGTH ||
           name.find(' ') != std::string::npos;
}

// The name part of a valued card up to its value, in the given spacing:
// "NAME    = " for a short name; "HIERARCH A B = " (or "= " when tight)
// for a hierarchical one.
std::string namePart(const std::string& name, bool tight) {
    if (!isHierarchical(name)) {
        std::string field = name;
        field.resize(NAME_FIELD_LENGTH, ' ');
        return field + "= ";
    }
    std::string hierarch = name.compare(0, HIERARCH_PREFIX.size(), HIERARCH_PREFIX) == 0 ? name : HIERARCH_PREFIX + name;
    return hierarch + (tight ? "= " : " = ");
}

// The card CFITSIO's keyword writers make from a value field; empty when
// CFITSIO refuses the name, with status set.
std::string usualCard(const std::string& name, const std::string& valueField, const std::string& comment,
                      int& status) {
    char card[FLEN_CARD] = {};
    std::string value = valueField;
    status = 0;
    if (ffmkky(name.c_str(), &value[0], comment.c_str(), card, &status) != 0) return std::string();
    return card;
}

// True when card, read back, gives the name, the value field and the comment
// whole: CFITSIO's writers cut what does not fit into 80 characters.
bool holdsWhole(const std::string& card, const std::string& name, const std::string& valueField,
                const std::string& comment) {
    if (card.size() > CARD_LENGTH) return false;
    const std::string expectedName = namePart(name, true);
    const std::string::size_type nameLength = expectedName.size() - 2;
    if (card.compare(0, nameLength, expectedName, 0, nameLength) != 0) return false;
    char value[FLEN_VALUE] = {};
    char readComment[FLEN_COMMENT] = {};
    std::string text = card;
    int status = 0;
    if (ffpsvc(&text[0], value, readComment, &status) != 0) return false;
    return trimmed(value) == trimmed(valueField) && trimmed(readComment) == trimmed(comment);
}

// One card with the value left-aligned after the name and the least space
// that still separates the comment; empty when none fits.
std::string tightCard(const std::string& name, const std::string& valueField, const std::string& comment) {
    for (bool tightName : {false, true}) {
        const std::string start = namePart(name, tightName) + valueField;
        if (comment.empty()) {
            if (start.size() <= CARD_LENGTH) return padded(start);
            continue;
        }
        for (const char* separator : {" / ", " /", "/"}) {
            const std::string card = start + separator + comment;
            if (card.size() <= CARD_LENGTH) return padded(card);
        }
    }
    return std::string();
}

// A text over a first card and CONTINUE cards, each piece but the last
// ending in '&' inside its quotes, the comment on the last card. False when
// the name leaves no room for a piece or the comment does not fit beside
// the last one.
bool continuedCards(const std::string& name, const std::string& text, const std::string& comment,
                    std::vector<std::string>& cards) {
    const char* const SEPARATORS[] = {" / ", " /", "/"};
    std::string prefix = namePart(name, false);
    if (prefix.size() + 4 > CARD_LENGTH) prefix = namePart(name, true);
    std::string::size_type position = 0;
    for (;;) {
        const std::string rest = doubledQuotes(text.substr(position));
        const std::string last = prefix + QUOTE + rest + QUOTE;
        if (comment.empty() && last.size() <= CARD_LENGTH) {
            cards.push_back(padded(last));
            return true;
        }
        for (const char* separator : SEPARATORS) {
            if (!comment.empty() && last.size() + std::string(separator).size() + comment.size() <= CARD_LENGTH) {
                cards.push_back(padded(last + separator + comment));
                return true;
            }
        }
        // A continued card with as much of the text as it holds, leaving at
        // least one character for the card that carries the comment.
        const std::size_t room = CARD_LENGTH - prefix.size() - 3;
        const std::string::size_type remaining = text.size() - position;
        std::string piece;
        std::string::size_type taken = 0;
        while (taken + 1 < remaining || (taken < remaining && comment.empty())) {
            const char c = text[position + taken];
            const std::size_t width = c == QUOTE ? 2 : 1;
            if (piece.size() + width > room) break;
            piece += c;
            if (c == QUOTE) piece += QUOTE;
            ++taken;
        }
        if (taken == 0) return false;
        cards.push_back(padded(prefix + QUOTE + piece + CONTINUED_MARK + QUOTE));
        position += taken;
        prefix = CONTINUE_PREFIX;
    }
}

const std::regex& realPattern() {
    static const std::regex REAL("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([EeDd][+-]?[0-9]+)?");
    return REAL;
}

// The digits of the integer at the start of text (blanks skipped, the rest
// ignored), sign included as written; false when there is none or it lies
// outside [minimum, maximum] (no bounds for L).
bool leadingInteger(const std::string& text, char typeLetter, std::string& digits) {
    std::string::size_type position = text.find_first_not_of(" \t");
    if (position == std::string::npos) return false;
    const std::string::size_type start = position;
    if (text[position] == '+' || text[position] == '-') ++position;
    const std::string::size_type firstDigit = position;
    while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position]))) ++position;
    if (position == firstDigit) return false;
    digits = text.substr(start, position - start);
    if (typeLetter == 'L') return true;

    long long minimum = INT_MIN;
    long long maximum = INT_MAX;
    if (typeLetter == 'U') {
        minimum = 0;
        maximum = USHRT_MAX;
    }
    const bool negative = digits[0] == '-';
    long long number = 0;
    for (std::string::size_type i = firstDigit - start; i < digits.size(); ++i) {
        number = number * 10 + (digits[i] - '0');
        if (number > maximum + 1) return false;
    }
    if (negative) number = -number;
    return number >= minimum && number <= maximum;
}

}  // namespace

bool isTextType(const std::string& type) {
    const std::string NON_TEXT_LETTERS = "BISLUFPR";
    return type.empty() || NON_TEXT_LETTERS.find(type[0]) == std::string::npos;
}

std::string numberField(const std::string& text) {
    static const std::regex COMPLEX(
        "\\( *([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([EeDd][+-]?[0-9]+)?) *, *"
        "([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([EeDd][+-]?[0-9]+)?) *\\)");
    const std::string number = trimmed(text);
    if (std::regex_match(number, realPattern()) || std::regex_match(number, COMPLEX)) return number;
    return std::string();
}

RecordCards formatRecordCards(const std::string& name, const std::string& value, const std::string& type,
                              const std::string& comment) {
    const std::string COMMENT_NAME = "COMMENT";
    const std::string HISTORY_NAME = "HISTORY";
    const char typeLetter = type.empty() ? '\0' : type[0];
    const bool number = typeLetter == 'F' || typeLetter == 'P' || typeLetter == 'R';

    RecordCards result;
    if (!printableAscii(name) || !printableAscii(value) || !printableAscii(comment)) {
        result.refusal = "holds a character that a FITS header cannot carry";
        return result;
    }
    if (!number && (name == COMMENT_NAME || name == HISTORY_NAME || name.empty())) {
        result.cards = commentaryCards(name, value);
        return result;
    }

    std::string valueField;
    bool text = false;
    if (number) {
        valueField = numberField(value);
        if (valueField.empty() && !trimmed(value).empty()) {
            result.refusal = "value " + value + " is not a number";
            return result;
        }
        // An empty text is a card with no value.
        if (valueField.empty()) valueField = " ";
    } else if (typeLetter == 'B') {
        valueField = !value.empty() && value[0] == 'T' ? "T" : "F";
    } else if (typeLetter == 'I' || typeLetter == 'S' || typeLetter == 'L' || typeLetter == 'U') {
        if (!leadingInteger(value, typeLetter, valueField)) {
            result.refusal = "value " + value + " is not an integer of its type";
            return result;
        }
    } else {
        text = true;
        std::string content = doubledQuotes(value);
        if (content.size() < MIN_STRING_LENGTH) content.resize(MIN_STRING_LENGTH, ' ');
        valueField = QUOTE + content + QUOTE;
    }

    int status = 0;
    const std::string usual = usualCard(name, valueField, comment, status);
    if (status != 0) {
        result.refusal = "is not a keyword name that a FITS header can carry";
        return result;
    }
    if (holdsWhole(usual, name, valueField, comment)) {
        result.cards.push_back(padded(usual));
        return result;
    }
    const std::string unpaddedField = text ? QUOTE + doubledQuotes(value) + QUOTE : trimmed(valueField);
    const std::string tight = tightCard(name, unpaddedField, comment);
    if (!tight.empty()) {
        result.cards.push_back(tight);
        return result;
    }
    if (text && continuedCards(name, value, comment, result.cards)) return result;
    result.cards.clear();
    result.refusal = "does not fit a header card with its value and comment";
    return result;
}

}  // namespace velloc
