/*
 * Checks velloc::irafTimeText, which writes a time value as an hh:mm:ss.sss text and returns
 * whether it could. Seconds, with E or D exponents and surrounding blanks, and sexagesimal texts
 * are accepted. Rounding to the millisecond carries upward, so 59.9995 becomes 00:01:00.000.
 * Out-of-range fields, two-field times, nan, inf, overflow and stray text return false and leave
 * the output unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "IrafTimeText.h"

namespace {

TEST(IrafTimeTextTest, StatedTimesBecomeTheirText) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"3723.5", "01:02:03.500"},
        {"0", "00:00:00.000"},
        {"86400", "24:00:00.000"},
        {"59.9994", "00:00:59.999"},
        {"4.35", "00:00:04.350"},
        {"59.9995", "00:01:00.000"},
        {"0.3", "00:00:00.300"},
        {"3.7235E3", "01:02:03.500"},
        {"37235D-1", "01:02:03.500"},
        {" 12.0 ", "00:00:12.000"},
        {".5", "00:00:00.500"},
        {"18:22:52.8880", "18:22:52.888"},
        {"18:22:52.8886", "18:22:52.889"},
        {"23:59:59.9999", "24:00:00.000"},
        {"7:05:09", "07:05:09.000"},
    };
    for (const auto& c : cases) {
        std::string text = "unchanged";
        EXPECT_TRUE(velloc::irafTimeText(c.value, text)) << c.value;
        EXPECT_EQ(text, c.text) << c.value;
    }
}

TEST(IrafTimeTextTest, AnythingElseGivesNoTime) {
    for (const char* value : {"", "abc", "-5", "1.5x", "18:61:00", "18:22:60", "18:22", "nan", "inf",
                              "1e400", "12345678901234567", "."}) {
        std::string text = "unchanged";
        EXPECT_FALSE(velloc::irafTimeText(value, text)) << value;
        EXPECT_EQ(text, "unchanged") << value;
    }
}

}  // namespace
