/*
 * Parses absolute URLs and answers questions about their parts. GLib decides whether the text is
 * valid and supplies scheme, host and port, while path, query and fragment are cut from the
 * original text. Origins and query lookups are worked out from those stored parts on each call,
 * and a resolved reference goes back through the same parsing.
 */
#include "OrvelCore/Foundation/Url.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace orvel {

// Works byte by byte with the C library's `tolower`. The lambda takes `unsigned char` because a
// negative `char` value would be undefined there.
std::string toLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<Url> Url::parse(std::string_view text)
{
    std::string raw(text);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(raw.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Url url;
    url.raw_ = raw;
    url.scheme_ = toLower(g_uri_get_scheme(uri));
    // A null host and an empty one differ: only null leaves `hasHost_` false.
    if (const char* host = g_uri_get_host(uri)) {
        url.host_ = host;
        url.hasHost_ = true;
    }
    url.port_ = g_uri_get_port(uri);
    g_uri_unref(uri);

    // The parts after the authority, as written (RFC 3986, appendix B):
    // the path runs to the first "?" or "#", the query to the first "#".
    std::string_view rest(raw);
    rest.remove_prefix(std::min(rest.size(), rest.find(':') + 1));
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // With nothing after the authority `find_first_of` gives `npos`, and `min` limits the cut
        // to what is left, so the path is empty.
        rest.remove_prefix(std::min(rest.size(), rest.find_first_of("/?#")));
    }
    // The fragment goes first because it may hold a "?": "/p#a?b" has the fragment "a?b" and no
    // query. A bare "?" at the end still stores an empty query, distinct from none.
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.path_ = std::string(rest);
    return url;
}

Url Url::fromFilePath(const std::string& absolutePath)
{
    GError* error = nullptr;
    char* text = g_filename_to_uri(absolutePath.c_str(), nullptr, &error);
    std::string value = text ? text : "file://" + absolutePath;
    g_free(text);
    g_clear_error(&error);
    return *parse(value);
}

std::string Url::rawScheme() const
{
    auto colon = raw_.find(':');
    return colon == std::string::npos ? std::string() : raw_.substr(0, colon);
}

std::string Url::origin() const
{
    if (!hasHost_)
        return {};
    std::string out = scheme_ + "://" + toLower(host_);
    if (port_ >= 0)
        out += ":" + std::to_string(port_);
    return out;
}

std::optional<std::string> Url::queryValue(std::string_view name) const
{
    if (!query_)
        return std::nullopt;
    auto decoded = [](std::string_view text) -> std::optional<std::string> {
        std::string copy(text);
        char* plain = g_uri_unescape_string(copy.c_str(), nullptr);
        if (!plain)
            return std::nullopt;
        std::string out = plain;
        g_free(plain);
        return out;
    };
    std::string_view rest(*query_);
    while (true) {
        size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        size_t equals = item.find('=');
        std::string_view itemName = item.substr(0, equals);
        // The split is at the first "=", so "a=b=c" has the value "b=c".
        std::string_view itemValue = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        // A failed decode moves on to the next item: looking up "a" in "a=%zz&a=2" gives "2".
        if (!item.empty())
            if (auto key = decoded(itemName); key && *key == name)
                if (auto value = decoded(itemValue))
                    return value;
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<Url> Url::resolve(std::string_view reference) const
{
    // GLib asserts (and logs a critical) when the base has no host.
    if (!hasHost_)
        return std::nullopt;
    std::string ref(reference);
    GError* error = nullptr;
    char* joined = g_uri_resolve_relative(raw_.c_str(), ref.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!joined) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Parsing copies the joined text, so the GLib string can be freed right after.
    auto url = parse(joined);
    g_free(joined);
    return url;
}

} // namespace orvel
