/*
 * Checks that lower-casing covers accented Latin, Greek and Cyrillic capitals in UTF-8, passes
 * broken bytes through, and does not depend on the process locale.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/letter_case.h"

namespace {

TEST(LowerText, CapitalsOfEveryAlphabetTheNamesUse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"ÁLVARO NÚÑEZ ÜBEDA, S.A. DE C.V.", "álvaro núñez übeda, s.a. de c.v."},
        {"ÀÂÄÃÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ", "àâäãåæçèéêëìíîïðñòóôõöøùúûüýþ"},
        {"×÷ß", "×÷ß"},  // no small forms
        {"ŁÓDŹ ŻÓŁW ČESKÝ ĲSSEL Ÿ", "łódź żółw český ĳssel ÿ"},
        {"ΑΘΉΝΑ ΣΟΦΊΑ", "αθήνα σοφία"},
        {"МОСКВА ЁЖ", "москва ёж"},
        {"ya está: ñ, €, 漢字, \"quotes\"", "ya está: ñ, €, 漢字, \"quotes\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::lowerText(in), out) << in;
}

TEST(LowerText, KeepsBytesThatAreNotUtf8) {
    // The literals are split so that "B" is not read as part of the hex escape. Letters next to
    // broken bytes are still lowered.
    EXPECT_EQ(text::lowerText("A\xC1"
                              "B\xE9\x80"),
              "a\xC1"
              "b\xE9\x80");
    EXPECT_EQ(text::lowerText("\xC3"), "\xC3");  // cut short
}

TEST(LowerText, IgnoresTheGlobalLocale) {
    // A locale whose tables would lower-case differently, or not at all, changes nothing.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the text the pointer refers to, and the
    // old name is needed at the end.
    std::string saved = previous ? previous : "C";
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text::lowerText("ÑANDÚ"), "ñandú");
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
