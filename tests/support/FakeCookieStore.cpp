/*
 * Keeps cookies in a plain list, where name, domain and path together identify one, and posts its
 * answers and change notices to the main loop rather than calling back directly. A change is
 * applied at once, but its notice and its completion arrive only when the loop next runs, so a
 * test must pump the loop to see them.
 */
#include "support/FakeCookieStore.h"

#include "OrvelCore/Foundation/Task.h"

#include <algorithm>

namespace orvel::test {

namespace {

bool sameKey(const Cookie& a, const Cookie& b)
{
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

} // namespace

FakeCookieStore::FakeCookieStore() : alive_(std::make_shared<bool>(true)) {}

FakeCookieStore::~FakeCookieStore() = default;

// The weak pointer drops work still queued when the store is destroyed; without it the callbacks
// in announce() would use a dead `this`.
void FakeCookieStore::later(std::function<void()> fn)
{
    std::weak_ptr<bool> alive = alive_;
    detail::postToMainContext([alive, fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

void FakeCookieStore::announce()
{
    later([this] {
        if (observer_)
            observer_();
    });
}

void FakeCookieStore::allCookies(std::function<void(std::vector<Cookie>)> done)
{
    ++reads;
    if (silent)
        return;
    // The list as it is now is what arrives, even if cookies change before the loop delivers it.
    auto copy = cookies;
    later([done = std::move(done), copy] { done(copy); });
}

void FakeCookieStore::cookiesFor(const std::string&, std::function<void(std::vector<Cookie>)> done)
{
    allCookies(std::move(done));
}

void FakeCookieStore::add(const Cookie& cookie, std::function<void()> done)
{
    calls.push_back("add " + cookie.name);
    auto found = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& c) { return sameKey(c, cookie); });
    if (found != cookies.end())
        *found = cookie;
    else
        cookies.push_back(cookie);
    announce();
    later(std::move(done));
}

void FakeCookieStore::remove(const Cookie& cookie, std::function<void()> done)
{
    calls.push_back("remove " + cookie.name);
    std::erase_if(cookies, [&](const Cookie& c) { return sameKey(c, cookie); });
    announce();
    later(std::move(done));
}

void FakeCookieStore::setChangeObserver(std::function<void()> observer)
{
    observer_ = std::move(observer);
}

void FakeCookieStore::changeElsewhere(const Cookie& cookie)
{
    auto found = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& c) { return sameKey(c, cookie); });
    if (found != cookies.end())
        *found = cookie;
    else
        cookies.push_back(cookie);
    announce();
}

} // namespace orvel::test
