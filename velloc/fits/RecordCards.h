#ifndef VELLOC_FITS_RECORDCARDS_H
#define VELLOC_FITS_RECORDCARDS_H

#include <string>
#include <vector>

namespace velloc {

// The cards one header record becomes, each exactly 80 characters, in the
// order they go into the header; or, when the record cannot be written
// exactly, no card and the reason.
struct RecordCards {
    std::vector<std::string> cards;
    std::string refusal;

    bool refused() const { return !refusal.empty(); }
};

// Formats a record (keyword name, value text, type code, comment) as header
// cards. The first letter of the type code chooses the value's form:
//   F, P, R     a number written with the text's own digits (an integer,
//               a real or a complex pair); an empty text gives a card
//               with no value (undefined)
//   B           logical: true when the text starts with T
//   I, S, U, L  an integer read from the start of the text, written with
//               the text's digits; I and S hold an int, U an unsigned
//               short, L any number of digits
//   any other   text, quoted; a text too long for one card goes on over
//               CONTINUE cards (the long-string convention)
// Whatever the type, a record named COMMENT or HISTORY (unless its type is
// F, P or R) or with an empty name gives commentary cards holding the value
// text, 72 characters a card, one blank card for an empty text; the record's
// comment is not written for them.
// A valued card has CFITSIO's usual layout (strings of fewer than eight
// characters padded, " / " before the comment); where that layout would
// cut the value or the comment, a tighter one that keeps them is used.
// Refused: a name, value or comment holding a character outside printable
// ASCII, a name CFITSIO does not accept, a value that is no number of its
// type, and a record whose value and comment no layout holds whole.
RecordCards formatRecordCards(const std::string& name, const std::string& value, const std::string& type,
                              const std::string& comment);

// True when a type code makes its record a text (quoted) value.
bool isTextType(const std::string& type);

// The value field of a number card written from its text: the text as it
// stands when it is an integer, a real or a complex pair of FITS, else
// empty. Leading and trailing blanks are not part of the number.
std::string numberField(const std::string& text);

}  // namespace velloc

#endif
