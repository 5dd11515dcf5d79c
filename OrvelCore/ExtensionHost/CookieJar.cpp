/*
 * Chooses which cookies of a shared store go out with a request, takes in those a response sets,
 * and carries cookies without an expiry across restarts as JSON in the keychain. Both header and
 * absorb stop at once for a URL that usesCookies refuses. Reads go through allCookies, which holds
 * a copy until cookiesDidChange drops it, whether the store's observer calls it or the jar itself
 * does after writing. The domain rules sit in inServiceDomain, which expects a lower-case host
 * without a leading dot, so its callers normalise first.
 */
#include "OrvelCore/ExtensionHost/CookieJar.h"

#include "OrvelCore/Platform/SoupCookies.h"

#include "OrvelCore/ExtensionHost/UrlClassifier.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Keychain.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>

namespace orvel {

namespace {

bool endsWith(std::string_view text, std::string_view suffix)
{
    // The sizes are compared first because the subtraction is unsigned and would wrap for a suffix
    // longer than the text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trimDots(std::string text)
{
    size_t begin = text.find_first_not_of('.');
    // Text made only of dots becomes empty, which mayKeep and deserialize both treat as having no
    // domain.
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of('.');
    return text.substr(begin, end - begin + 1);
}

int64_t nowSeconds()
{
    // GLib gives microseconds; the integer division leaves whole Unix seconds, the unit that
    // cookie expiry is compared in.
    return g_get_real_time() / G_USEC_PER_SEC;
}

std::string key(const Cookie& cookie)
{
    // The domain is used as it stands, so ".example.edu" and "example.edu" give different keys:
    // the first also reaches subdomains, the second only that host.
    return cookie.domain + "|" + cookie.path + "|" + cookie.name;
}

} // namespace

CookieJar::Config CookieJar::Config::fromAppConfig()
{
    Config config;
    // Everything here is lowered because inServiceDomain compares exactly, against hosts its
    // callers have lowered.
    config.serviceDomain = toLower(AppConfig::serviceDomain());
    config.serviceCanvasHost = UrlClassifier::kServiceCanvasHostLabel + config.serviceDomain;
    config.serviceHosts.insert(toLower(AppConfig::webOrigin().host()));
    config.serviceHosts.insert(toLower(AppConfig::apiOrigin().host()));
    for (const auto& host : AppConfig::webHosts())
        config.serviceHosts.insert(toLower(host));
    return config;
}

CookieJar::CookieJar(CookieStore& store, Config config) : store_(store), config_(std::move(config))
{
    // The observer captures `this`, so the destructor has to remove it before the jar goes away.
    // The store is held by reference and must outlive the jar.
    store_.setChangeObserver([this] { cookiesDidChange(); });
}

CookieJar::~CookieJar()
{
    store_.setChangeObserver(nullptr);
}

Task<std::vector<Cookie>> CookieJar::allCookies()
{
    if (cached_)
        co_return *cached_;
    // The counter is noted before the read suspends. If it was 4 and a change arrives meanwhile,
    // it is 5 on resumption: the caller still gets the list, but the list is not cached and the
    // next call reads the store again.
    const uint64_t generation = generation_;
    Completion<std::vector<Cookie>> read;
    store_.allCookies([read](std::vector<Cookie> cookies) mutable { read.resolve(std::move(cookies)); });
    std::vector<Cookie> cookies = co_await read;
    if (generation == generation_)
        cached_ = cookies;
    co_return cookies;
}

void CookieJar::cookiesDidChange()
{
    ++generation_;
    cached_.reset();
}

bool CookieJar::inServiceDomain(const std::string& host) const
{
    // This exception must come first, since the Canvas host may also satisfy the domain and host
    // tests below.
    if (host == config_.serviceCanvasHost)
        return false;
    if (!config_.serviceDomain.empty() &&
        (host == config_.serviceDomain || endsWith(host, "." + config_.serviceDomain)))
        return true;
    return config_.serviceHosts.count(host) > 0;
}

bool CookieJar::mayCarryCookies(const Url& url) const
{
    if (url.rawScheme() != "https" || !url.hasHost() || url.host().empty())
        return false;
    return !inServiceDomain(toLower(url.host()));
}

bool CookieJar::mayKeep(const Cookie& cookie) const
{
    // With the dots trimmed, ".example.com" and "example.com" are judged alike, and the leading
    // dot cannot hide a service host from the exact comparisons.
    std::string domain = trimDots(toLower(cookie.domain));
    if (domain.empty())
        return false;
    return !inServiceDomain(domain);
}

bool CookieJar::usesCookies(const Url& url) const
{
    // `sites` is tested before the call because calling an empty std::function throws.
    return mayCarryCookies(url) && sites && sites(url);
}

bool CookieJar::pathMatches(std::string_view cookiePath, std::string_view requestPath)
{
    if (cookiePath.empty())
        cookiePath = "/";
    if (cookiePath == requestPath)
        return true;
    // substr stops at the end of the request path, so a request shorter than the cookie path
    // simply compares unequal.
    if (requestPath.substr(0, cookiePath.size()) != cookiePath)
        return false;
    if (cookiePath.back() == '/')
        return true;
    // The prefix must end at a segment boundary: for "/a" the next character of "/a/b" is a slash
    // and matches, while that of "/ab" is "b" and does not.
    return requestPath.size() > cookiePath.size() && requestPath[cookiePath.size()] == '/';
}

std::vector<Cookie> CookieJar::matching(const std::vector<Cookie>& cookies, const Url& url, int64_t now)
{
    std::vector<Cookie> selected;
    if (!url.hasHost() || url.host().empty())
        return selected;
    const std::string host = toLower(url.host());
    const std::string path = url.path().empty() ? "/" : url.path();
    const bool secure = url.rawScheme() == "https";
    for (const auto& cookie : cookies) {
        // The comparison is strict, so a cookie expiring exactly at `now` is still sent; absorb
        // uses the same test to tell a deletion. Cookies without an expiry pass.
        if (cookie.expires && *cookie.expires < now)
            continue;
        if (cookie.secure && !secure)
            continue;
        const std::string domain = toLower(cookie.domain);
        bool domainMatches = false;
        if (!domain.empty() && domain.front() == '.')
            domainMatches = host == domain.substr(1) || endsWith(host, domain);
        else
            domainMatches = host == domain;
        if (!domainMatches || !pathMatches(cookie.path, path))
            continue;
        selected.push_back(cookie);
    }
    // The sort has to be stable to keep list order among paths of equal length.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
    return selected;
}

std::string CookieJar::headerValue(const std::vector<Cookie>& cookies)
{
    std::string value;
    for (const auto& cookie : cookies) {
        if (!value.empty())
            value += "; ";
        value += cookie.name + "=" + cookie.value;
    }
    return value;
}

// The URL is taken by value because it is used again after the store read suspends, when the
// caller's object may be gone.
Task<std::optional<std::string>> CookieJar::header(Url url)
{
    if (!usesCookies(url))
        co_return std::nullopt;
    std::vector<Cookie> cookies = matching(co_await allCookies(), url, nowSeconds());
    if (cookies.empty())
        co_return std::nullopt;
    co_return headerValue(cookies);
}

std::vector<Cookie> CookieJar::parseSetCookies(const Url& url, const std::vector<std::string>& values) const
{
    std::vector<Cookie> cookies;
    if (!url.hasHost() || url.host().empty())
        return cookies;
    // libsoup needs the origin to fill in the domain and path of a cookie that names none. From
    // here on the loop only skips values, so the single unref at the end is reached; an added
    // early return would have to release `origin` too.
    GUri* origin = g_uri_parse(url.text().c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!origin)
        return cookies;
    const std::string host = toLower(url.host());
    const bool ipHost = g_hostname_is_ip_address(host.c_str());
    for (const auto& value : values) {
        SoupCookie* soup = soup_cookie_parse(value.c_str(), origin);
        if (!soup)
            continue;
        Cookie cookie = cookieFromSoup(soup);
        soup_cookie_free(soup);
        std::string domain = toLower(cookie.domain);
        if (!domain.empty() && domain.front() == '.') {
            const std::string bare = domain.substr(1);
            // A Domain attribute must name the responding host or a domain
            // above it, never a public suffix (".co.uk") that would reach
            // every site under it; an address has no domain above it.
            if (bare.empty() || !(host == bare || (!ipHost && endsWith(host, domain))))
                continue;
            // An address gets this far only when it equals `bare`. Dropping the dot makes it a
            // host-only cookie, which matching compares exactly.
            if (ipHost) {
                cookie.domain = host;
            } else if (soup_tld_domain_is_public_suffix(bare.c_str())) {
                if (bare != host)
                    continue;
                cookie.domain = host; // a suffix that is the host itself: host-only
            }
        } else if (domain != host) {
            // Without a leading dot the domain must be the responding host itself; an empty domain
            // fails here too, since `host` is not empty.
            continue;
        }
        // A Canvas host must not plant cookies in the service's own domain.
        if (!mayKeep(cookie))
            continue;
        cookies.push_back(std::move(cookie));
    }
    g_uri_unref(origin);
    return cookies;
}

Task<void> CookieJar::absorb(Url url, std::vector<std::pair<std::string, std::string>> headers)
{
    if (!usesCookies(url))
        co_return;
    std::vector<std::string> values;
    for (const auto& [name, value] : headers)
        if (g_ascii_strcasecmp(name.c_str(), "set-cookie") == 0)
            values.push_back(value);
    if (values.empty())
        co_return;
    const int64_t now = nowSeconds();
    for (const Cookie& cookie : parseSetCookies(url, values)) {
        Completion<> stored;
        // An expiry in the past is how a site deletes its cookie.
        if (cookie.expires && *cookie.expires < now)
            store_.remove(cookie, [stored]() mutable { stored.resolve(); });
        else
            store_.add(cookie, [stored]() mutable { stored.resolve(); });
        // Waiting for each operation before starting the next keeps header order, so a cookie that
        // one response sets and then expires is removed last.
        co_await stored;
    }
    // Drops the cached list directly, so the next header does not depend on when the store's own
    // notice arrives.
    cookiesDidChange();
}

std::string CookieJar::serialize(const std::vector<Cookie>& cookies)
{
    Json list = Json::array();
    for (const auto& cookie : cookies) {
        Json entry = {
            {"name", cookie.name},         {"value", cookie.value},     {"domain", cookie.domain},
            {"path", cookie.path},         {"secure", cookie.secure},   {"httpOnly", cookie.httpOnly},
            {"sameSite", cookie.sameSite},
        };
        // The member is left out for a session cookie; deserialize takes its absence to mean no
        // expiry.
        if (cookie.expires)
            entry["expires"] = *cookie.expires;
        list.push_back(std::move(entry));
    }
    return json::serialize(list);
}

std::optional<std::vector<Cookie>> CookieJar::deserialize(std::string_view text)
{
    auto parsed = json::tryParse(text);
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    // The whole list is checked before a cookie is built, so one element that is not an object
    // rejects the text, whereas an object lacking a usable name or domain is only skipped below.
    for (const auto& entry : *parsed)
        if (!entry.is_object())
            return std::nullopt;
    std::vector<Cookie> cookies;
    for (const auto& entry : *parsed) {
        auto name = json::optionalString(entry, "name");
        auto domain = json::optionalString(entry, "domain");
        if (!name || name->empty() || !domain || trimDots(*domain).empty())
            continue;
        Cookie cookie;
        cookie.name = *name;
        cookie.domain = *domain;
        cookie.value = json::stringOr(entry, "value");
        cookie.path = json::stringOr(entry, "path", "/");
        // pathMatches compares prefixes from the leading slash, so a path without one could match
        // no normal request; it becomes the root path.
        if (cookie.path.empty() || cookie.path.front() != '/')
            cookie.path = "/";
        if (auto expires = entry.find("expires"); expires != entry.end() && expires->is_number_integer())
            cookie.expires = expires->get<int64_t>();
        // A flag that is missing or not a boolean reads as false.
        auto flag = [&](const char* key) {
            auto found = entry.find(key);
            return found != entry.end() && found->is_boolean() && found->get<bool>();
        };
        cookie.secure = flag("secure");
        cookie.httpOnly = flag("httpOnly");
        cookie.sameSite = json::stringOr(entry, "sameSite");
        cookies.push_back(std::move(cookie));
    }
    return cookies;
}

Task<void> CookieJar::keepSessionCookies(const Keychain& keychain)
{
    std::vector<Cookie> kept;
    // An empty result is written as well, so cookies saved by an earlier run do not linger after
    // the store has lost them.
    for (const auto& cookie : co_await allCookies())
        if (!cookie.expires && mayKeep(cookie))
            kept.push_back(cookie);
    // The write waits its turn behind the keychain's other writes without
    // holding up the main loop; the caller (the quit sequence) awaits it.
    Completion<bool> written;
    const std::string text = serialize(kept);
    keychain.setLater(Keychain::Bytes(text.begin(), text.end()), keychainAccount,
                      [written](bool ok) mutable { written.resolve(ok); });
    co_await written;
}

Task<void> CookieJar::restoreSessionCookies(const Keychain& keychain)
{
    auto bytes = keychain.data(keychainAccount);
    if (!bytes)
        co_return;
    auto saved = deserialize(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!saved)
        co_return;
    // The store is listed once, before anything is added, so a saved cookie that shares domain,
    // path and name with a current one gives way to it.
    std::set<std::string> present;
    for (const auto& cookie : co_await allCookies())
        present.insert(key(cookie));
    int restored = 0;
    for (const auto& cookie : *saved) {
        // mayKeep is applied again because the saved text comes from an earlier run, whose service
        // hosts may have differed.
        if (!mayKeep(cookie) || present.count(key(cookie)))
            continue;
        Completion<> stored;
        store_.add(cookie, [stored]() mutable { stored.resolve(); });
        co_await stored;
        ++restored;
    }
    cookiesDidChange();
    if (restored > 0)
        Log::write("info", "Restored " + std::to_string(restored) + " Canvas session cookies");
}

} // namespace orvel
