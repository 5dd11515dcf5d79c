/*
 * Pins down the text helpers on UTF-8 input where bytes, code points and the characters a reader
 * sees differ. Literal inputs stand beside their expected results, and the tests share no state.
 */
#include "OrvelCore/Foundation/Text.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

TEST(Text, CountsAndCutsUserPerceivedCharacters)
{
    struct Case {
        std::string text;
        size_t length;
        // Counted in characters and allowed to exceed the length: a cut of 10 leaves "short"
        // whole.
        size_t cut;
        std::string prefix;
    } cases[] = {
        {"hello", 5, 3, "hel"},
        {"", 0, 3, ""},
        // A family emoji is one character made of seven code points.
        {"a\U0001F468\u200D\U0001F469\u200D\U0001F467b", 3, 2, "a\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        // e + combining acute accent stays together.
        {"e\u0301e\u0301e\u0301", 3, 1, "e\u0301"},
        {"\U0001F1EB\U0001F1F7x", 2, 1, "\U0001F1EB\U0001F1F7"},
        {"short", 5, 10, "short"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::length(c.text), c.length) << c.text;
        EXPECT_EQ(text::prefix(c.text, c.cut), c.prefix) << c.text;
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLineEnds)
{
    EXPECT_EQ(text::trimmed("  \t\r\n task \n"), "task");
    // No-break space, line separator, ideographic space and next line lie outside ASCII, so a trim
    // for ASCII blanks alone would leave them.
    EXPECT_EQ(text::trimmed("\u00A0\u2028\u3000task\u0085"), "task");
    EXPECT_EQ(text::trimmed("a b"), "a b");
    EXPECT_EQ(text::trimmed(" \n "), "");
}

TEST(Text, LowerCasesAndMatchesWordBoundaries)
{
    EXPECT_EQ(text::lowercased("SUBMIT Quiz \u00C9"), "submit quiz \u00E9");
    EXPECT_TRUE(text::containsMatch(R"(^(submit|post)\b)", "post"));
    EXPECT_TRUE(text::containsMatch(R"(^(submit|post)\b)", "post reply"));
    // The closing \b fails because "post" is followed by another letter.
    EXPECT_FALSE(text::containsMatch(R"(^(submit|post)\b)", "postal code"));
    EXPECT_FALSE(text::containsMatch(R"(\b(pay)\b)", "repay"));
    // A pattern that does not compile counts as no match instead of throwing.
    EXPECT_FALSE(text::containsMatch("(unclosed", "unclosed"));
}

TEST(Text, GivesCodePointsAndBack)
{
    // Latin-1, the basic plane and beyond it; a stray byte is one
    // replacement character.
    EXPECT_EQ(text::codePoints("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    // The literal is split because \xFF followed directly by b would be read as one longer hex
    // escape.
    EXPECT_EQ(text::codePoints("a\xFF" "b"), (std::u32string{U'a', 0xFFFD, U'b'}));
    EXPECT_EQ(text::codePoints(""), std::u32string());
    EXPECT_EQ(text::fromCodePoints(std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

} // namespace
} // namespace orvel
