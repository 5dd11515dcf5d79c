#include "OrvelCore/ExtensionHost/ContentScriptRule.h"
#include "OrvelCore/ExtensionHost/MatchPattern.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

Url url(const char* text)
{
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : *Url::parse("about:blank");
}

} // namespace

TEST(MatchPattern, ParsesValidPatternsIntoTheirParts)
{
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* path;
        const char* port;
    } cases[] = {
        {"<all_urls>", "*", "*", "/*", ""},
        {"*://*/*", "*", "*", "/*", ""},
        {"https://*/*", "https", "*", "/*", ""},
        {"https://*/foo*", "https", "*", "/foo*", ""},
        {"https://*.example.com/foo*bar", "https", "*.example.com", "/foo*bar", ""},
        {"http://127.0.0.1/*", "http", "127.0.0.1", "/*", ""},
        {"*://mail.example.com/*", "*", "mail.example.com", "/*", ""},
        {"file:///foo*", "file", "", "/foo*", ""},
        {"ftp://files.example.com/pub/*", "ftp", "files.example.com", "/pub/*", ""},
        // Scheme and host ignore case; the path keeps it.
        {"HTTPS://*.Example.COM/Path*", "https", "*.example.com", "/Path*", ""},
        {"https://example.com/", "https", "example.com", "/", ""},
        {"https://example.com:8443/*", "https", "example.com", "/*", "8443"},
        {"http://localhost:*/*", "http", "localhost", "/*", "*"},
        {"http://example.com:0080/*", "http", "example.com", "/*", "80"},
        {"http://[::1]:8080/*", "http", "[::1]", "/*", "8080"},
        {"http://[::1]/*", "http", "[::1]", "/*", ""},
        {"http://[2607:f8b0:4005:805::200e]:8888/*", "http", "[2607:f8b0:4005:805::200e]", "/*", "8888"},
        {"http://[2607:F8B0::200E]/*", "http", "[2607:f8b0::200e]", "/*", ""},
        {"http://foo:1234/", "http", "foo", "/", "1234"},
        {"http://*.foo:1234/", "http", "*.foo", "/", "1234"},
        {"http://*:1234/", "http", "*", "/", "1234"},
        {"http://*:*/", "http", "*", "/", "*"},
        {"http://foo:*/", "http", "foo", "/", "*"},
        // Everything after the host's first "/" is path, "://" included.
        {"https://example.com/a://b", "https", "example.com", "/a://b", ""},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.text);
        ASSERT_TRUE(pattern) << c.text;
        EXPECT_EQ(pattern->scheme, c.scheme) << c.text;
        EXPECT_EQ(pattern->host, c.host) << c.text;
        EXPECT_EQ(pattern->path, c.path) << c.text;
        EXPECT_EQ(pattern->port, c.port) << c.text;
    }
    EXPECT_EQ(MatchPattern::parse("<all_urls>"), MatchPattern::parse("*://*/*"));
    EXPECT_NE(MatchPattern::parse("https://example.com/*"), MatchPattern::parse("https://example.com:443/*"));
}

TEST(MatchPattern, RejectsTextThatIsNotAPattern)
{
    const char* cases[] = {
        "",
        "*",
        "<all_urls> ",
        "https://www.example.com",   // no path
        "http:/bar",                 // no "://"
        "example.com/*",             // no scheme
        "foo://*/",                  // scheme outside the five
        "javascript://x/",
        "chrome://settings/*",
        "ws://example.com/*",
        "https://*foo/bar",          // "*" not followed by "."
        "https://foo.*.bar/baz",     // "*" not first
        "https://*.*.example.com/*", // a second "*"
        "https://example.*/*",
        "https://*./*",              // "*." with no domain
        "https:///*",                // no host outside file patterns
        "*:///*",
        "https://example.com:/*",    // empty port
        "https://example.com:99999/*",
        "https://example.com:8o/*",
        "https://example.com:80:80/*",
        "https://example.com:-1/*",
        "file://server:21/*",        // file URLs have no port
        "http://foo:/",
        "http://*.foo:/",
        "http://foo:com/",
        "http://foo:123456/",
        "http://foo:1234",           // a port but no path
        "http://:1234/",             // a port but no host
        "http://[::1/*",             // unclosed IPv6 literal
        "http://[::1]x/*",
        "http://::1/*",
        "http://[]:8888/*",
        "http://[2607:f8b0:4005:805::200e]:/*",
        "http://[2607:f8b0:4005:805::200e]]/*",
        "http://[[2607:f8b0:4005:805::200e]/*",
        "http://[2607:f8b0:4005:805:200e]/*", // too few groups
        "http://[2607:f8b0:4005:805:200e:12:bogus]/*",
        "http://[127.0.0.1]/*",
        "http",
        "http:",
        "http:/",
        "about://",
        "http://",
        "http:///",
        "http://*./",
        "http://foo.*/",
        "http://fo.*.ba:123/",
    };
    for (const char* text : cases)
        EXPECT_FALSE(MatchPattern::parse(text)) << text;
}

TEST(MatchPattern, MatchesUrls)
{
    struct Case {
        const char* pattern;
        const char* url;
        bool expected;
    } cases[] = {
        // "<all_urls>" and "*" as scheme stand for http and https only.
        {"<all_urls>", "http://example.com/", true},
        {"<all_urls>", "https://example.com/a/b?c=d#e", true},
        {"<all_urls>", "file:///tmp/notes.txt", false},
        {"<all_urls>", "ftp://example.com/pub", false},
        {"<all_urls>", "orvel-ext://extension/popup.html", false},
        {"<all_urls>", "data:text/plain,hi", false},
        {"*://*/*", "http://127.0.0.1:8080/", true},
        {"*://*/*", "file:///tmp/notes.txt", false},
        {"*://*/*", "file://localhost/foo/bar", false},
        {"http://*/*", "http://74.125.127.100/search", true},
        {"http://*/*", "https://example.com", false},
        {"http://127.0.0.1/", "http://127.0.0.1", true},
        {"https://*/*", "http://example.com/", false},
        {"*://example.com/*", "ftp://example.com/", false},
        {"ftp://example.com/*", "ftp://example.com/pub", true},

        // Paths, with "*" as the only wildcard.
        {"https://*/foo*", "https://example.com/foo/bar.html", true},
        {"https://*/foo*", "https://www.example.org/foo", true},
        {"https://*/foo*", "https://example.com/bar/foo", false},
        {"https://*.example.com/foo*bar", "https://www.example.com/foo/baz/bar", true},
        {"https://*.example.com/foo*bar", "https://docs.example.com/foobar", true},
        {"https://*.example.com/foo*bar", "https://docs.example.com/foobarx", false},
        {"file:///foo*", "file:///foo/bar.html", true},
        {"file:///foo*", "file:///foo", true},
        {"file:///foo*", "file:///bar/foo", false},
        {"file:///foo*", "http://example.com/foo", false},
        {"http://127.0.0.1/*", "http://127.0.0.1/", true},
        {"http://127.0.0.1/*", "http://127.0.0.1/foo/bar.html", true},
        {"http://127.0.0.1/*", "https://127.0.0.1/", false},
        {"*://mail.example.com/*", "http://mail.example.com/foo/baz/bar", true},
        {"*://mail.example.com/*", "https://mail.example.com/foobar", true},
        {"*://mail.example.com/*", "https://example.com/", false},

        // "*." covers the domain and every subdomain, nothing that merely ends
        // with the same letters.
        {"https://*.example.com/*", "https://example.com/", true},
        {"https://*.example.com/*", "https://a.b.example.com/", true},
        {"https://*.example.com/*", "https://notexample.com/", false},
        {"https://*.example.com/*", "https://example.com.evil.net/", false},
        {"https://*.example.com/*", "https://xexample.com/", false},
        {"https://example.com/*", "https://www.example.com/", false},

        // Scheme and host ignore case, the path does not.
        {"HTTPS://EXAMPLE.com/*", "https://example.COM/x", true},
        {"https://*.Example.com/*", "https://WWW.EXAMPLE.COM/", true},
        {"https://example.com/Path", "https://example.com/path", false},
        {"https://example.com/Path", "https://example.com/Path", true},

        // The query belongs to the subject, the fragment does not.
        {"https://example.com/page*", "https://example.com/page?x=1", true},
        {"https://example.com/page", "https://example.com/page?x=1", false},
        {"https://example.com/page", "https://example.com/page", true},
        {"https://example.com/page", "https://example.com/page#top", true},
        {"https://example.com/page?", "https://example.com/page?", true},
        {"https://example.com/page?", "https://example.com/page", false},
        {"https://example.com/*?x=*", "https://example.com/a?x=1", true},

        // Percent-encoding stays in the subject.
        {"https://example.com/a b", "https://example.com/a%20b", false},
        {"https://example.com/a%20b", "https://example.com/a%20b", true},

        // An empty path counts as "/"; user info is not part of the host.
        {"https://example.com/", "https://example.com", true},
        {"https://example.com/*", "https://user:secret@example.com/", true},

        // Ports.
        {"http://localhost/*", "http://localhost:8000/", true},
        {"http://localhost:8000/*", "http://localhost:8000/x", true},
        {"http://localhost:8000/*", "http://localhost:8001/x", false},
        {"http://localhost:8000/*", "http://localhost/x", false},
        {"http://example.com:80/*", "http://example.com/", true},
        {"https://example.com:443/*", "https://example.com/", true},
        {"https://example.com:80/*", "https://example.com/", false},
        {"https://example.com:*/*", "https://example.com:9999/", true},
        {"https://*:8443/*", "https://anything.example:8443/", true},
        {"http://[::1]:8080/*", "http://[::1]:8080/a", true},
        {"http://[::1]:8080/*", "http://[::1]/a", false},
        {"http://[::1]/*", "http://[::1]:3000/", true},
        {"http://[::1]/*", "http://127.0.0.1/", false},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(url(c.url)), c.expected) << c.pattern << " against " << c.url;
    }
}

TEST(MatchPattern, EscapesInPathAndQueryCompareExactlyAsWritten)
{
    // Neither side is decoded or re-cased: "%2f" is not "%2F" and "%7E" is
    // not "~", in the path as in the query.
    struct Case {
        const char* pattern;
        const char* url;
        bool expected;
    } cases[] = {
        {"https://example.com/a%2fb", "https://example.com/a%2fb", true},
        {"https://example.com/a%2fb", "https://example.com/a%2Fb", false},
        {"https://example.com/a%2Fb", "https://example.com/a%2fb", false},
        {"https://example.com/a%2Fb", "https://example.com/a%2Fb", true},
        {"https://example.com/a%2Fb", "https://example.com/a/b", false},
        {"https://example.com/%7Euser/*", "https://example.com/%7Euser/x", true},
        {"https://example.com/%7Euser/*", "https://example.com/~user/x", false},
        {"https://example.com/~user/*", "https://example.com/%7Euser/x", false},
        {"https://example.com/~user/*", "https://example.com/~user/x", true},
        {"https://example.com/%7euser", "https://example.com/%7Euser", false},
        {"https://example.com/p?q=%2f", "https://example.com/p?q=%2f", true},
        {"https://example.com/p?q=%2f", "https://example.com/p?q=%2F", false},
        {"https://example.com/p?q=%7E", "https://example.com/p?q=~", false},
        {"https://example.com/p?q=~", "https://example.com/p?q=~", true},
        {"https://example.com/p?q=*", "https://example.com/p?q=%7E%2f", true},
    };
    for (const auto& c : cases) {
        auto pattern = MatchPattern::parse(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(url(c.url)), c.expected) << c.pattern << " against " << c.url;
    }
}

TEST(MatchPattern, GlobTreatsOnlyTheStarAsAWildcard)
{
    struct Case {
        const char* pattern;
        const char* subject;
        bool expected;
    } cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"a*b", "ab", true},
        {"a*b", "axxb", true},
        {"a*b", "axxbc", false},
        {"*a*b*", "xaybz", true},
        {"a**", "a", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"a?c", "abc", false},
        {"a?c", "a?c", true},
        {"a.c", "abc", false},
        {"A*", "a", false},
        // Cases that need the backtrack: the first place the text after
        // the star matches is not the one that leads to a full match.
        {"*ab", "aab", true},
        {"a*bc", "abcbc", true},
        {"/*/x", "/a/b/x", true},
        {"/*/x", "/a/b/xy", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchPattern::glob(c.pattern, c.subject), c.expected)
            << "\"" << c.pattern << "\" against \"" << c.subject << "\"";
}

TEST(ContentScriptRule, AppliesWhereMatchedAndNotExcluded)
{
    ContentScriptRule rule("r", {"https://*.school.edu/*", "not a pattern"}, {"https://*.school.edu/login*"},
                           {"content.js"});
    EXPECT_EQ(rule.matches.size(), 1u); // the invalid text is dropped
    EXPECT_TRUE(rule.applies(url("https://canvas.school.edu/courses/1")));
    EXPECT_FALSE(rule.applies(url("https://canvas.school.edu/login?next=/")));
    EXPECT_FALSE(rule.applies(url("https://canvas.other.edu/courses/1")));
    EXPECT_EQ(rule.files, std::vector<std::string>{"content.js"});

    ContentScriptRule onlyInvalid("r", {"https://*foo/*", "https://example.com"}, {}, {"a.js"});
    EXPECT_TRUE(onlyInvalid.matches.empty());
    EXPECT_FALSE(onlyInvalid.applies(url("https://example.com/")));

    ContentScriptRule none("r", {}, {}, {});
    EXPECT_FALSE(none.applies(url("https://example.com/")));
}

TEST(ContentScriptRule, BuildsTheManifestRulesInOrder)
{
    Json manifest = json::parse(R"({
        "content_scripts": [
            {"matches": ["<all_urls>", "https://*foo/*"], "exclude_matches": ["https://skip.example/*"],
             "js": ["a.js", "b.js"], "css": ["a.css"], "run_at": "document_start", "all_frames": true},
            {"matches": ["https://*.instructure.example/*"]},
            {"matches": "https://example.com/*", "js": ["c.js", 3]}
        ]
    })");
    auto rules = ContentScriptRule::fromManifest(manifest);
    ASSERT_EQ(rules.size(), 3u);

    EXPECT_EQ(rules[0].id, "manifest-0");
    ASSERT_EQ(rules[0].matches.size(), 1u);
    EXPECT_EQ(rules[0].matches[0], *MatchPattern::parse("<all_urls>"));
    ASSERT_EQ(rules[0].excludeMatches.size(), 1u);
    EXPECT_EQ(rules[0].files, (std::vector<std::string>{"a.js", "b.js"}));
    EXPECT_FALSE(rules[0].applies(url("https://skip.example/page")));

    EXPECT_EQ(rules[1].id, "manifest-1");
    EXPECT_TRUE(rules[1].files.empty()); // no "js"

    // Members that are not lists of strings count as empty.
    EXPECT_EQ(rules[2].id, "manifest-2");
    EXPECT_TRUE(rules[2].matches.empty());
    EXPECT_TRUE(rules[2].files.empty());

    for (const char* text : {R"({})", R"({"content_scripts": {}})", R"({"content_scripts": [{}, 1]})", R"([])"})
        EXPECT_TRUE(ContentScriptRule::fromManifest(json::parse(text)).empty()) << text;
}
