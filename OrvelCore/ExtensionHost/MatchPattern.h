#pragma once

#include "OrvelCore/Foundation/Url.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// A browser-extension URL pattern: a scheme, "://", a host and a path, such
// as "https://*.example.edu/courses/*" or "<all_urls>". Content-script rules,
// the tab query's "url" filter, host permissions and the Canvas URL tests
// are all written in it.
//
// The host may end in ":port" (digits, or "*" for any port). A pattern
// without a port matches every port, so "https://localhost/*" covers a
// development server on any port; a pattern with a port matches only URLs
// on that port, counting a URL without one as being on its scheme's default
// port.
class MatchPattern {
public:
    // Lower case: "*", "http", "https", "file" or "ftp". "*" stands for http
    // and https only.
    std::string scheme;
    // Lower case: "*", "*." followed by a domain (the domain and every
    // subdomain of it), or one exact host; empty in file patterns. An IPv6
    // host keeps its brackets.
    std::string host;
    // Starts with "/", case kept; "*" is its only wildcard and it also covers
    // the query.
    std::string path;
    // Empty when the pattern names no port (any port), "*" for any port, or
    // the port number in decimal.
    std::string port;

    // Nothing for text that is not a valid pattern.
    static std::optional<MatchPattern> parse(std::string_view text);

    bool matches(const Url& url) const;

    // Whole-text wildcard match in which only "*" is special (it matches any
    // run of characters, the empty one included); case-sensitive.
    static bool glob(std::string_view pattern, std::string_view subject);

    bool operator==(const MatchPattern&) const = default;
};

} // namespace orvel
