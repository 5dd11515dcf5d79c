/*
 * Parses URL match patterns and tests URLs against them. Parsing splits the text into scheme,
 * host, port and path, rejects malformed parts and stores scheme and host in lower case. Matching
 * relies on that normal form: it compares the parts in turn, gives up at the first mismatch, and
 * leaves the path and query to a wildcard matcher.
 */
#include "OrvelCore/ExtensionHost/MatchPattern.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace orvel {

namespace {

constexpr std::array<std::string_view, 5> kSchemes = {"*", "http", "https", "file", "ftp"};

// The empty text is refused explicitly, since all_of is true for an empty range; a pattern with a
// bare colon after its host therefore fails to parse.
bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "*" anywhere but as the whole host or as a leading "*." would ask for a
// kind of wildcard that patterns do not have.
bool validHostWildcard(std::string_view host)
{
    if (host == "*")
        return true;
    if (host.substr(0, 2) == "*.")
        return host.size() > 2 && host.find('*', 2) == std::string_view::npos;
    return host.find('*') == std::string_view::npos;
}

// The -1 for other schemes can never equal a parsed port, which holds digits only.
int defaultPort(std::string_view scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

} // namespace

std::optional<MatchPattern> MatchPattern::parse(std::string_view text)
{
    // The "*" scheme set here is narrower than it looks: matches() lets it stand for http and
    // https only, so file and ftp URLs do not match.
    if (text == "<all_urls>")
        return MatchPattern{"*", "*", "/*", ""};

    const auto separator = text.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    const auto authorityStart = separator + 3;
    const auto slash = text.find('/', authorityStart);
    if (slash == std::string_view::npos)
        return std::nullopt;

    MatchPattern pattern;
    pattern.scheme = toLower(text.substr(0, separator));
    if (std::find(kSchemes.begin(), kSchemes.end(), pattern.scheme) == kSchemes.end())
        return std::nullopt;
    pattern.path = std::string(text.substr(slash));

    const std::string authorityText = toLower(text.substr(authorityStart, slash - authorityStart));
    // The host and port views below point into authorityText, which must stay alive and unchanged
    // until the port is parsed.
    const std::string_view authority = authorityText;
    std::optional<std::string_view> portText;
    if (!authority.empty() && authority.front() == '[') {
        // An IPv6 literal: its colons are not the port separator.
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        pattern.host = std::string(authority.substr(0, close + 1));
        // Brackets hold an IPv6 address and nothing else; a URL could not
        // have any other host there.
        const std::string address(authority.substr(1, close - 1));
        if (address.find(':') == std::string::npos || !g_hostname_is_ip_address(address.c_str()))
            return std::nullopt;
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        pattern.host = std::string(authority.substr(0, colon));
        portText = authority.substr(colon + 1);
    } else {
        pattern.host = authorityText;
    }

    if (!validHostWildcard(pattern.host))
        return std::nullopt;
    // Only file URLs go without a host; "https:///*" would match nothing real.
    if (pattern.host.empty() && pattern.scheme != "file")
        return std::nullopt;

    if (portText) {
        if (pattern.scheme == "file")
            return std::nullopt;
        if (*portText == "*") {
            pattern.port.push_back('*'); // A literal assigned here trips a false GCC 12 warning.
        } else {
            // Five digits give at most 99999, so the sum below cannot overflow an int before the
            // range check.
            if (!allDigits(*portText) || portText->size() > 5)
                return std::nullopt;
            int value = 0;
            for (char c : *portText)
                value = value * 10 + (c - '0');
            if (value > 65535)
                return std::nullopt;
            // Converting back from the number drops leading zeros: "0443" is stored as "443", the
            // form that matches() compares with.
            pattern.port = std::to_string(value);
        }
    }
    return pattern;
}

bool MatchPattern::matches(const Url& url) const
{
    const std::string& urlScheme = url.scheme(); // already lower case
    if (urlScheme.empty())
        return false;
    if (scheme == "*") {
        if (urlScheme != "http" && urlScheme != "https")
            return false;
    } else if (urlScheme != scheme) {
        return false;
    }

    const std::string urlHost = url.hasHost() ? toLower(url.host()) : std::string();
    if (host != "*") {
        if (host.size() > 2 && host[0] == '*' && host[1] == '.') {
            const std::string_view domain = std::string_view(host).substr(2);
            // The character before the suffix must be a dot. For "*.example.com", "a.example.com"
            // passes, while "badexample.com" has a "d" there and fails; the bare domain is
            // accepted by the test below.
            const bool subdomain = urlHost.size() > domain.size()
                && urlHost.compare(urlHost.size() - domain.size(), domain.size(), domain) == 0
                && urlHost[urlHost.size() - domain.size() - 1] == '.';
            if (urlHost != domain && !subdomain)
                return false;
        } else if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            // The URL gives an IPv6 host without its brackets.
            if (urlHost != host.substr(1, host.size() - 2))
                return false;
        } else if (urlHost != host) {
            return false;
        }
    }

    if (!port.empty() && port != "*") {
        // A URL that names no port counts as using its scheme's default, so a pattern with port
        // 443 matches an https URL without one.
        const int urlPort = url.port() >= 0 ? url.port() : defaultPort(urlScheme);
        if (std::to_string(urlPort) != port)
            return false;
    }

    // The query is part of what the path pattern must cover: "/a" does not match "/a?x=1", but
    // "/a*" does.
    std::string subject = url.path().empty() ? std::string("/") : url.path();
    if (url.query()) {
        subject += '?';
        subject += *url.query();
    }
    return glob(path, subject);
}

bool MatchPattern::glob(std::string_view pattern, std::string_view subject)
{
    // Greedy scan with one backtrack point: on a mismatch, let the last "*"
    // swallow one more character of the subject and try again from there.
    constexpr auto none = std::string_view::npos;
    size_t p = 0;
    size_t s = 0;
    size_t afterStar = none;
    size_t starSubject = 0;
    while (s < subject.size()) {
        // The star is tested before literal equality, so a "*" in the subject cannot use up the
        // pattern's wildcard as an ordinary character.
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starSubject = s;
        } else if (p < pattern.size() && pattern[p] == subject[s]) {
            ++p;
            ++s;
        } else if (afterStar != none) {
            p = afterStar;
            s = ++starSubject;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace orvel
