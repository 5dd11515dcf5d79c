#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel {

// An absolute URL as parsed by GLib's GUri, keeping the exact text it was
// made from. GUri lower-cases the scheme, so rules that care how the scheme
// was written (an "HTTPS" in capitals is not "https") read `rawScheme()`.
// GUri also rewrites escapes in its path and query (it decodes "%7E" to "~"
// and upper-cases "%2f"), so path, query and fragment are cut from the text
// itself and stay exactly as written.
class Url {
public:
    // Nothing when the text is not an absolute URL.
    static std::optional<Url> parse(std::string_view text);
    // A file URL for an absolute path.
    static Url fromFilePath(const std::string& absolutePath);

    const std::string& text() const { return raw_; }
    const std::string& scheme() const { return scheme_; } // lower case
    std::string rawScheme() const;                         // as written
    const std::string& host() const { return host_; }     // as GUri gives it; empty when none
    bool hasHost() const { return hasHost_; }
    int port() const { return port_; }                     // -1 when none
    const std::string& path() const { return path_; }     // as written, escapes and dot segments kept
    const std::optional<std::string>& query() const { return query_; }       // as written, without "?"
    const std::optional<std::string>& fragment() const { return fragment_; } // as written, without "#"

    // "scheme://host[:port]"; empty for URLs without a host.
    std::string origin() const;
    // The value of the first query item named `name`, decoded; an item
    // without "=" has the empty value. Items whose escapes are broken are
    // skipped; "+" stays a plus sign.
    std::optional<std::string> queryValue(std::string_view name) const;
    // Resolves a reference against this URL; nothing when this URL has no
    // host (nothing can be resolved against "mailto:" or "data:").
    std::optional<Url> resolve(std::string_view reference) const;

    bool operator==(const Url& other) const { return raw_ == other.raw_; }

private:
    std::string raw_;
    std::string scheme_;
    std::string host_;
    bool hasHost_ = false;
    int port_ = -1;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

std::string toLower(std::string_view text);

} // namespace orvel
