#ifndef VELLOC_REPO_WRITETEXTCOMMAND_H
#define VELLOC_REPO_WRITETEXTCOMMAND_H

#include <string>

namespace repo {

// The command DB-Library's dbwritetext sends before the data:
//   writetext bulk OBJECT 0xPOINTER [timestamp = 0x... | null] [with log] [;]
// as the whole batch.
struct WriteTextCommand {
    std::string object;      // [database.][owner.]table.column as written
    std::string pointerHex;  // the hexadecimal digits after 0x

    // Reads a batch; false when the batch is not such a command. Linear in its length.
    static bool parse(const std::string& batch, WriteTextCommand& command);
};

}  // namespace repo

#endif
