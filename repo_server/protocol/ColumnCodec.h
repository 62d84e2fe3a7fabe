#ifndef VELLOC_REPO_COLUMNCODEC_H
#define VELLOC_REPO_COLUMNCODEC_H

#include "protocol/TdsWire.h"
#include "store/TextPointer.h"

#include <cstdint>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace repo {

// Latin1_General_CI_AS: the collation announced at login and on character columns.
extern const unsigned char SERVER_COLLATION[5];

// A value the declared column type cannot carry; reported to the client as a
// server error with this number and severity.
class ValueError : public std::runtime_error {
public:
    ValueError(int number, const std::string& what) : std::runtime_error(what), number_(number) {}
    int number() const { return number_; }

private:
    int number_;
};

enum class ColumnKind { Integer, Bit, Float, Decimal, Money, DateTime, Char, VarChar, Text, Binary, Image };

// The wire form of one result column, chosen once per result set.
struct ColumnType {
    ColumnKind kind = ColumnKind::VarChar;
    uint8_t wireType = 0;   // TDS data type byte
    uint32_t size = 0;      // bytes of a fixed or nullable scalar; maximum length otherwise
    uint8_t precision = 0;  // decimal and numeric only
    uint8_t scale = 0;
    bool nullable = true;
    std::string typeName;   // as a server names it in conversion messages
};

// The type of a column declared as `declaration` (SQLite's declared type text,
// e.g. "varchar(70)", "decimal(10,2)"); false when the declaration names no
// type this server maps, so the caller falls back to valueType().
bool declaredType(const std::string& declaration, bool nullable, ColumnType& type);

// The type of an expression column, from its first value.
ColumnType valueType(sqlite3_value* value);

// TYPE_INFO of a COLMETADATA entry (for text and image, the table name follows,
// in parts from TDS 7.2 on).
void writeTypeInfo(TdsWriter& out, const ColumnType& type, const std::string& tableName, bool tds72);

// Encodes the current value of column `col` of `stmt`. `pointer` is used by text
// and image values. Throws ValueError when the value does not fit the type.
void writeValue(TdsWriter& out, const ColumnType& type, sqlite3_stmt* stmt, int col,
                const TextPointer& pointer);

}  // namespace repo

#endif
