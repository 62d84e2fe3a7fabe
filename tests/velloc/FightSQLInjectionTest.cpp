/*
 * Checks with a table of cases that velloc::fightSQLInjection doubles every single quote,
 * including quotes already doubled. Every other byte must pass unchanged, such as backslashes,
 * double quotes, semicolons, SQL wildcards and non-ASCII bytes.
 */
#include <gtest/gtest.h>

#include "Velloc.h"

namespace {

TEST(FightSQLInjection, DoublesEverySingleQuoteAndNothingElse) {
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"no quote", "X1.fits", "X1.fits"},
        {"empty", "", ""},
        {"one quote", "a'b", "a''b"},
        {"quote at both ends", "'x'", "''x''"},
        {"already doubled", "a''b", "a''''b"},
        {"injection attempt", "x' or '1'='1", "x'' or ''1''=''1"},
        {"other specials pass", "a\\b\"c;--%_", "a\\b\"c;--%_"},
        {"non-ASCII bytes pass", "\xc3\xa9t\xc3\xa9'", "\xc3\xa9t\xc3\xa9''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(velloc::fightSQLInjection(c.input), c.expected) << c.name;
    }
}

}  // namespace
