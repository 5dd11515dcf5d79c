#pragma once

#include "OrvelCore/Platform/CookieStore.h"

#include <memory>

typedef struct _WebKitCookieManager WebKitCookieManager;
typedef struct _SoupCookie SoupCookie;

namespace orvel {

// The cookie store of a WebKit network session (its cookie manager), which
// every web view of that session shares. Callbacks that arrive after the
// object is gone are dropped.
class WebKitCookieStore final : public CookieStore {
public:
    explicit WebKitCookieStore(WebKitCookieManager* manager);
    ~WebKitCookieStore() override;
    WebKitCookieStore(const WebKitCookieStore&) = delete;
    WebKitCookieStore& operator=(const WebKitCookieStore&) = delete;

    void allCookies(std::function<void(std::vector<Cookie>)> done) override;
    void cookiesFor(const std::string& url, std::function<void(std::vector<Cookie>)> done) override;
    void add(const Cookie& cookie, std::function<void()> done) override;
    void remove(const Cookie& cookie, std::function<void()> done) override;
    void setChangeObserver(std::function<void()> observer) override;

    // Conversions to and from the engine's cookie objects.

    struct State;

private:
    WebKitCookieManager* manager_;
    std::shared_ptr<State> state_;
    unsigned long handler_ = 0;
};

} // namespace orvel
