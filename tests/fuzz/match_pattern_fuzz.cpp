// Feeds arbitrary bytes to the match-pattern parser and matcher: as pattern
// text matched against a few URLs, as URL text matched against a few
// patterns, and split in two as a glob and its subject. Besides crashes and
// sanitizer reports it checks properties every pattern must have.
#include "OrvelCore/ExtensionHost/MatchPattern.h"
#include "OrvelCore/Foundation/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace orvel;

namespace {

// The abort is what makes libFuzzer record the input as a crash. Just the length is printed, since
// the bytes may not be printable.
[[noreturn]] void fail(const char* what, std::string_view input)
{
    std::fprintf(stderr, "match_pattern_fuzz: %s for input of %zu bytes\n", what, input.size());
    std::abort();
}

// Parsed on the first call and kept, so later inputs don't pay for it again. A text the parser
// turns down is left out, so the list can be shorter than the texts here.
const std::vector<Url>& sampleUrls()
{
    static const std::vector<Url> urls = [] {
        std::vector<Url> out;
        for (const char* text : {"https://canvas.school.edu/courses/1?x=%20y#top", "http://localhost:8080/",
                                 "https://example.com", "file:///tmp/a%20b.txt", "ftp://files.example.com/pub/",
                                 "http://[::1]:3000/a*b", "orvel-ext://extension/popup.html", "https:///nohost",
                                 "data:text/plain,hi"})
            if (auto url = Url::parse(text))
                out.push_back(*url);
        return out;
    }();
    return urls;
}

// Built once like the sample URLs, and also without the texts that don't parse.
const std::vector<MatchPattern>& samplePatterns()
{
    static const std::vector<MatchPattern> patterns = [] {
        std::vector<MatchPattern> out;
        for (const char* text : {"<all_urls>", "https://*.school.edu/*", "http://localhost:*/*",
                                 "file:///tmp/*", "*://example.com/a*b*c", "http://[::1]:3000/*", "ftp://*/pub/*?*"})
            if (auto pattern = MatchPattern::parse(text))
                out.push_back(*pattern);
        return out;
    }();
    return patterns;
}

// Takes a pattern the parser has accepted; `input` serves just for the failure message. The first
// broken property ends the process.
void checkPattern(const MatchPattern& pattern, std::string_view input)
{
    static const std::string_view schemes[] = {"*", "http", "https", "file", "ftp"};
    bool knownScheme = false;
    for (auto scheme : schemes)
        knownScheme |= pattern.scheme == scheme;
    if (!knownScheme)
        fail("unknown scheme accepted", input);
    // The test for empty comes first, so that `path[0]` is read only when there is a character.
    if (pattern.path.empty() || pattern.path[0] != '/')
        fail("path without a leading slash", input);
    if (pattern.host != toLower(pattern.host))
        fail("host not in lower case", input);

    // Written back out, a pattern parses to itself.
    std::string text = pattern.scheme + "://" + pattern.host;
    if (!pattern.port.empty())
        text += ":" + pattern.port;
    text += pattern.path;
    auto again = MatchPattern::parse(text);
    // Comparing the patterns, not the texts, allows the input to be spelled differently from what
    // is written back.
    if (!again || !(*again == pattern))
        fail("pattern does not survive a round trip", input);

    // `matches` runs on each sample even where no property is checked, so crashes in it show as
    // well.
    for (const auto& url : sampleUrls()) {
        const bool matched = pattern.matches(url);
        if (matched && pattern.scheme == "*" && url.scheme() != "http" && url.scheme() != "https")
            fail("\"*\" scheme matched a scheme other than http and https", input);
    }
}

} // namespace

// The view covers exactly `size` bytes and may hold zero bytes; nothing here counts on a
// terminator.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto pattern = MatchPattern::parse(input))
        checkPattern(*pattern, input);

    // The answers are dropped: this pass is there for crashes and sanitizer reports alone.
    if (auto url = Url::parse(input))
        for (const auto& pattern : samplePatterns())
            (void)pattern.matches(*url);

    // Everything matches itself: a "*" in the pattern can stand for a "*".
    if (!MatchPattern::glob(input, input))
        fail("text does not glob-match itself", input);
    // The first newline parts pattern from subject: "a*c\nabc" tests "a*c" against "abc". Input
    // without a newline skips these checks.
    const auto cut = input.find('\n');
    if (cut != std::string_view::npos) {
        const auto pattern = input.substr(0, cut);
        const auto subject = input.substr(cut + 1);
        const bool matched = MatchPattern::glob(pattern, subject);
        // A "?" is therefore an ordinary character to `glob`: "a?" may match "a?" and not "ab".
        if (pattern.find('*') == std::string_view::npos && matched != (pattern == subject))
            fail("glob without a star is not plain equality", input);
        // This holds one way only. If "b" matches "b", then "*b" must match "xb"; but "*b" matches
        // "xab" although "b" does not match "ab", so the reverse is not checked.
        if (!MatchPattern::glob(std::string("*").append(pattern), std::string("x").append(subject)) && matched)
            fail("a leading star did not absorb a prefix", input);
    }
    return 0;
}
