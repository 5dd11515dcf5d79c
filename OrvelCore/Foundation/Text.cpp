/*
 * Measures, cuts, trims and matches UTF-8 text through ICU. Each function decodes its input into a
 * UTF-16 string, works on offsets in UTF-16 units, and encodes any text it returns as UTF-8 again.
 * Counting, cutting and splitting build a fresh grapheme break iterator per call and fall back to
 * whole code points when ICU can't supply one. The functions share no state, so they can be called
 * in any order.
 */
#include "OrvelCore/Foundation/Text.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace orvel::text {

namespace {

icu::UnicodeString unicode(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Offsets (in UTF-16 units) of the first `count` grapheme boundaries after 0,
// or the end of the text.
int32_t boundaryAfter(const icu::UnicodeString& text, size_t count)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break rules, fall back to whole code points.
        int32_t offset = 0;
        for (size_t i = 0; i < count && offset < text.length(); ++i)
            offset = text.moveIndex32(offset, 1);
        return offset;
    }
    breaks->setText(text);
    int32_t offset = breaks->first();
    // A `count` of 0 skips the loop and gives offset 0. For "e", U+0301, "x" the boundaries are 0,
    // 2 and 3, so a count of 1 gives 2 and keeps the accent with its letter.
    for (size_t i = 0; i < count; ++i) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE)
            return text.length();
        offset = next;
    }
    return offset;
}

} // namespace

size_t length(std::string_view value)
{
    const icu::UnicodeString text = unicode(value);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks)
        return static_cast<size_t>(text.countChar32());
    breaks->setText(text);
    size_t count = 0;
    // `first` stands at offset 0, which ends no character, so it isn't counted. Each later
    // boundary closes one grapheme; empty text has none and gives 0.
    breaks->first();
    while (breaks->next() != icu::BreakIterator::DONE)
        ++count;
    return count;
}

std::string prefix(std::string_view value, size_t count)
{
    const icu::UnicodeString text = unicode(value);
    const int32_t end = boundaryAfter(text, count);
    if (end >= text.length())
        return utf8(text);
    return utf8(icu::UnicodeString(text, 0, end));
}

std::vector<std::string> graphemes(std::string_view value)
{
    const icu::UnicodeString text = unicode(value);
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        for (int32_t at = 0; at < text.length();) {
            const int32_t next = text.moveIndex32(at, 1);
            out.push_back(utf8(icu::UnicodeString(text, at, next - at)));
            at = next;
        }
        return out;
    }
    breaks->setText(text);
    int32_t at = breaks->first();
    // `at` is the previous boundary and `next` the one after it, so the slices follow each other
    // without gaps or overlap and together give the whole text.
    for (int32_t next = breaks->next(); next != icu::BreakIterator::DONE; next = breaks->next()) {
        out.push_back(utf8(icu::UnicodeString(text, at, next - at)));
        at = next;
    }
    return out;
}

std::string trimmed(std::string_view value)
{
    const icu::UnicodeString text = unicode(value);
    int32_t begin = 0;
    int32_t end = text.length();
    // The `begin < end` test ends the scan on text that is all white space; the second loop then
    // has nothing to do and the result is empty.
    while (begin < end) {
        const UChar32 c = text.char32At(begin);
        if (!u_isUWhiteSpace(c))
            break;
        begin = text.moveIndex32(begin, 1);
    }
    while (end > begin) {
        // `end` is exclusive, so the character to test starts one code point before it. For " a "
        // `begin` becomes 1 and `end` goes from 3 to 2, leaving "a".
        const int32_t before = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(before)))
            break;
        end = before;
    }
    return utf8(icu::UnicodeString(text, begin, end - begin));
}

std::u32string codePoints(std::string_view value)
{
    const icu::UnicodeString text = unicode(value);
    std::u32string out;
    out.reserve(static_cast<size_t>(text.countChar32()));
    // Moving by code point reads a surrogate pair once: U+1F600 fills two UTF-16 units but adds
    // one element, and `at` advances by 2.
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1))
        out.push_back(static_cast<char32_t>(text.char32At(at)));
    return out;
}

std::string fromCodePoints(std::u32string_view codePoints)
{
    return utf8(icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(codePoints.data()),
                                              static_cast<int32_t>(codePoints.size())));
}

std::string lowercased(std::string_view value)
{
    icu::UnicodeString text = unicode(value);
    // The root locale keeps the result the same on every system; under Turkish rules "I" would not
    // become "i".
    text.toLower(icu::Locale::getRoot());
    return utf8(text);
}

bool containsMatch(std::string_view pattern, std::string_view value)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher reads the text in place: it must outlive the matcher.
    const icu::UnicodeString text = unicode(value);
    icu::RegexMatcher matcher(unicode(pattern), text, 0, status);
    if (U_FAILURE(status))
        return false;
    // `find` searches for the pattern anywhere instead of requiring the whole text to match. It
    // can also fail while matching, which counts as no match.
    const bool found = matcher.find(status);
    return U_SUCCESS(status) && found;
}

} // namespace orvel::text
