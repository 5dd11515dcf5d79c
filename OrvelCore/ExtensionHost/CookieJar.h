#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/CookieStore.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel {

class Keychain;

// The program's view of the shared web cookie store, for the extension's
// proxied requests: it writes their Cookie header, stores the cookies their
// responses set, and keeps the Canvas session cookies (those without an
// expiry date) in the keychain so that a sign-in to the school's site
// survives a restart.
//
// Cookies of the service's own domain stay out of all of this, except for
// the service's Canvas host: the service's pages have their own session in
// the web views, and the extension's requests must not carry it.
//
// Proxied requests may read whatever a site answers, so cookies go only to
// sites the extension may reach for the student (`sites`, normally the
// runtime's "Canvas-related" test); until the owner sets it, no proxied
// request carries or stores a cookie.
//
// Everything runs on the main thread; the store's operations are awaited.
class CookieJar {
public:
    struct Config {
        // The service's registrable domain and its Canvas host, lower case.
        std::string serviceDomain;
        std::string serviceCanvasHost;
        // The service's own hosts (web origin, API origin, web hosts), which
        // count as the service's domain even when they lie outside it (as a
        // development stand-in on loopback addresses does).
        std::set<std::string> serviceHosts;

        static Config fromAppConfig();
    };

    static constexpr const char* keychainAccount = "canvas-session-cookies";

    explicit CookieJar(CookieStore& store, Config config = Config::fromAppConfig());
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // The sites proxied requests may send cookies to and take cookies from.
    std::function<bool(const Url&)> sites;

    // The store's complete list, read again after every change.
    Task<std::vector<Cookie>> allCookies();
    // The store's change notice: the next read goes to the store.
    void cookiesDidChange();

    // The value of the Cookie header for a proxied request to `url`, or
    // nothing when the URL may not carry cookies or none matches.
    Task<std::optional<std::string>> header(Url url);
    // Stores the cookies that a response from `url` sets. `headers` are the
    // response's header fields; every "Set-Cookie" among them counts.
    Task<void> absorb(Url url, std::vector<std::pair<std::string, std::string>> headers);

    // Writes the session cookies worth keeping to the keychain item, and
    // puts them back into the store (without replacing a cookie the store
    // already has).
    Task<void> keepSessionCookies(const Keychain& keychain);
    Task<void> restoreSessionCookies(const Keychain& keychain);

    // Whether a cookie may be kept and restored: not of the service's domain
    // unless of its Canvas host.
    bool mayKeep(const Cookie& cookie) const;
    // Whether `url` may carry cookies at all: https, with a host, outside the
    // service's domain unless it is the service's Canvas host.
    bool mayCarryCookies(const Url& url) const;
    // Whether proxied requests to `url` use cookies: `mayCarryCookies` and
    // one of `sites`.
    bool usesCookies(const Url& url) const;

    // The cookies to send to `url` at `now` (Unix seconds), longest path
    // first, in list order among paths of equal length.
    static std::vector<Cookie> matching(const std::vector<Cookie>& cookies, const Url& url, int64_t now);
    // The path match for cookies: "/a" matches "/a", "/a/" and "/a/b", not "/ab".
    static bool pathMatches(std::string_view cookiePath, std::string_view requestPath);
    // "name=value; name2=value2".
    static std::string headerValue(const std::vector<Cookie>& cookies);

    // The cookies that Set-Cookie header values set for a response from
    // `url`, each checked against the URL: a cookie for another site, for a
    // public suffix or for the service's domain is left out.
    std::vector<Cookie> parseSetCookies(const Url& url, const std::vector<std::string>& values) const;

    // The keychain item's text for a list of cookies, and back; nothing when
    // the text is not a JSON array of objects. Entries that make no cookie
    // are skipped.
    static std::string serialize(const std::vector<Cookie>& cookies);
    static std::optional<std::vector<Cookie>> deserialize(std::string_view text);

    const Config& config() const { return config_; }

private:
    bool inServiceDomain(const std::string& host) const;

    CookieStore& store_;
    Config config_;
    std::optional<std::vector<Cookie>> cached_;
    // Counts changes, so that a read that was under way when the store
    // changed does not become the cached list.
    uint64_t generation_ = 0;
};

} // namespace orvel
