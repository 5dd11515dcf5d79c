#pragma once

#include "OrvelCore/Platform/CookieStore.h"

#include <memory>
#include <vector>

namespace orvel::test {

// A cookie store in memory that answers, like the real one, on a later turn
// of the main loop and tells its observer about every change. `reads`
// counts the complete-list reads.
class FakeCookieStore : public CookieStore {
public:
    FakeCookieStore();
    ~FakeCookieStore() override;

    void allCookies(std::function<void(std::vector<Cookie>)> done) override;
    void cookiesFor(const std::string& url, std::function<void(std::vector<Cookie>)> done) override;
    void add(const Cookie& cookie, std::function<void()> done) override;
    void remove(const Cookie& cookie, std::function<void()> done) override;
    void setChangeObserver(std::function<void()> observer) override;

    // A change made by someone else (a web page), announced like one.
    void changeElsewhere(const Cookie& cookie);

    std::vector<Cookie> cookies;
    int reads = 0;
    // A store that never answers a read, as a hung engine would not.
    bool silent = false;
    std::vector<std::string> calls; // "add name", "remove name"

private:
    void later(std::function<void()> fn);
    void announce();

    std::function<void()> observer_;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel::test
