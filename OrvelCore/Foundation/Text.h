#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::text {

// Text as the student sees it. Lengths are counted, and texts cut, in
// user-perceived characters (grapheme clusters), never in bytes, so an emoji
// or a letter with combining marks is never split. Every function takes and
// gives UTF-8; invalid sequences count as one replacement character each.

// The number of user-perceived characters.
size_t length(std::string_view utf8);

// The first `count` user-perceived characters (all of the text when it is
// shorter).
std::string prefix(std::string_view utf8, size_t count);

// The user-perceived characters of the text, in order, each as UTF-8.
std::vector<std::string> graphemes(std::string_view utf8);

// The text without white space and line ends (any Unicode White_Space
// character) at either end.
std::string trimmed(std::string_view utf8);

// The code points of the text, in order, and the text of code points.
std::u32string codePoints(std::string_view utf8);
std::string fromCodePoints(std::u32string_view codePoints);

// Lower case by Unicode's rules, independent of the locale.
std::string lowercased(std::string_view utf8);

// Whether the regular expression (ICU syntax; `\b` is a word boundary)
// matches somewhere in the text. A pattern that does not compile matches
// nothing.
bool containsMatch(std::string_view pattern, std::string_view utf8);

} // namespace orvel::text
