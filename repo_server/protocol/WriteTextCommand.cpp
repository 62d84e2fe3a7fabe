/*
 * Matches a whole batch against the writetext command with a TextCursor, and requires blanks
 * between the words. command is filled only after the end of the batch is reached, so a failed
 * parse leaves it unchanged.
 */
#include "protocol/WriteTextCommand.h"

#include "store/TextCursor.h"

namespace repo {

bool WriteTextCommand::parse(const std::string& batch, WriteTextCommand& command) {
    TextCursor in(batch);
    in.skipSpace();
    if (!in.word("writetext") || in.skipSpace() == 0 || !in.word("bulk") || in.skipSpace() == 0) return false;
    std::string object = in.untilSpace();
    if (object.empty() || in.skipSpace() == 0 || !in.word("0x")) return false;
    std::string pointer = in.hexDigits();
    size_t blanks = in.skipSpace();
    // The count of blanks after the pointer is reused, so an optional clause is recognised only
    // when a separator comes before it.
    if (blanks > 0 && in.word("timestamp")) {
        in.skipSpace();
        if (!in.literal('=')) return false;
        in.skipSpace();
        if (in.word("0x")) {
            // The timestamp's digits are read and dropped.
            in.hexDigits();
        } else if (!in.word("null")) {
            return false;
        }
        blanks = in.skipSpace();
    }
    if (blanks > 0 && in.word("with")) {
        if (in.skipSpace() == 0 || !in.word("log")) return false;
        in.skipSpace();
    }
    // The closing ';' is optional, so the result is ignored.
    in.literal(';');
    in.skipSpace();
    if (!in.atEnd()) return false;
    command.object = object;
    command.pointerHex = pointer;
    return true;
}

}  // namespace repo
