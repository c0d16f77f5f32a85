#include "util/replace.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct ReplaceCase {
    const char* src;
    const char* dest;
    const char* text;
    const char* expected;
};

TEST(RemplazaCad, ReplacesUntilTheOldTextIsGone) {
    const ReplaceCase cases[] = {
        {" ", "  ", "a    b", "a b"},  // a run of four blanks leaves one
        {" ", "  ", "a  b   c", "a b c"},
        {"|", " |", "x   |y", "x|y"},  // every blank before a bar goes
        {"|", "| ", "x|   y", "x|y"},
        {" ", "\n", "a\nb\n", "a b "},
        {"", "ab", "xabyab", "xy"},
        {"Z", "ab", "no match", "no match"},
        {"Z", "", "empty old text", "empty old text"},
        {"", "", "", ""},
        // A replacement that forms the old text again with what precedes it is replaced again.
        {"a", "ab", "xabb", "xa"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::RemplazaCad(c.src, c.dest, c.text), c.expected) << c.text;
}

TEST(RemplazaCad, RefusesANewTextThatContainsTheOld) {
    EXPECT_THROW(util::RemplazaCad("  ", " ", "a b"), std::invalid_argument);
}

}  // namespace
