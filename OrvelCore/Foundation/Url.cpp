#include "OrvelCore/Foundation/Url.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

namespace orvel {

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
    if (const char* host = g_uri_get_host(uri)) {
        url.host_ = host;
        url.hasHost_ = true;
    }
    url.port_ = g_uri_get_port(uri);
    url.path_ = g_uri_get_path(uri);
    if (const char* q = g_uri_get_query(uri))
        url.query_ = q;
    if (const char* f = g_uri_get_fragment(uri))
        url.fragment_ = f;
    g_uri_unref(uri);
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
    GHashTable* params = g_uri_parse_params(query_->c_str(), -1, "&", G_URI_PARAMS_NONE, nullptr);
    if (!params)
        return std::nullopt;
    std::optional<std::string> result;
    std::string key(name);
    if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, key.c_str())))
        result = value;
    g_hash_table_unref(params);
    return result;
}

std::optional<Url> Url::resolve(std::string_view reference) const
{
    std::string ref(reference);
    GError* error = nullptr;
    char* joined = g_uri_resolve_relative(raw_.c_str(), ref.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!joined) {
        g_clear_error(&error);
        return std::nullopt;
    }
    auto url = parse(joined);
    g_free(joined);
    return url;
}

} // namespace orvel
