#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// One HTTP cookie as the web engine's store holds it. A domain that begins
// with "." covers the host below it as well; one without covers only that
// host (a host-only cookie).
struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path = "/";
    // Seconds since the Unix epoch; nothing for a session cookie.
    std::optional<int64_t> expires;
    bool secure = false;
    bool httpOnly = false;
    // "Lax", "Strict", "None", or empty when the cookie names none.
    std::string sameSite;

    bool operator==(const Cookie&) const = default;
};

// The web engine's cookie store, shared by every web view of the program.
// Every operation completes through its callback on the main loop, never
// inside the call; the store reports no errors (a failed change simply
// does not happen).
class CookieStore {
public:
    virtual ~CookieStore() = default;

    // Every cookie in the store, in the store's order.
    virtual void allCookies(std::function<void(std::vector<Cookie>)> done) = 0;
    // The cookies the store itself would send to `url`.
    virtual void cookiesFor(const std::string& url, std::function<void(std::vector<Cookie>)> done) = 0;
    // Adds the cookie, replacing one of the same name, domain and path.
    virtual void add(const Cookie& cookie, std::function<void()> done) = 0;
    // Deletes the cookie of the same name, domain and path, if there is one.
    virtual void remove(const Cookie& cookie, std::function<void()> done) = 0;
    // Called on the main loop after the store's cookies changed, whoever
    // changed them. One observer; a new one replaces the old, and an empty
    // function removes it.
    virtual void setChangeObserver(std::function<void()> observer) = 0;
};

} // namespace orvel
