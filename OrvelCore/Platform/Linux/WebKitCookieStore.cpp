#include "OrvelCore/Platform/Linux/WebKitCookieStore.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

namespace orvel {

struct WebKitCookieStore::State {
    std::function<void()> observer;
};

namespace {

using State = WebKitCookieStore::State;

template <typename Done>
struct Call {
    std::weak_ptr<State> state;
    Done done;
};

using ListCall = Call<std::function<void(std::vector<Cookie>)>>;
using DoneCall = Call<std::function<void()>>;

std::vector<Cookie> takeList(GList* list)
{
    std::vector<Cookie> cookies;
    for (GList* item = list; item; item = item->next)
        cookies.push_back(WebKitCookieStore::fromSoup(static_cast<SoupCookie*>(item->data)));
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}

void allFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ListCall> call(static_cast<ListCall*>(data));
    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    auto cookies = takeList(list);
    if (call->state.lock() && call->done)
        call->done(std::move(cookies));
}

void forURLFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<ListCall> call(static_cast<ListCall*>(data));
    GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    auto cookies = takeList(list);
    if (call->state.lock() && call->done)
        call->done(std::move(cookies));
}

void addFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<DoneCall> call(static_cast<DoneCall*>(data));
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    if (call->state.lock() && call->done)
        call->done();
}

void deleteFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<DoneCall> call(static_cast<DoneCall*>(data));
    webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    if (call->state.lock() && call->done)
        call->done();
}

void changed(WebKitCookieManager*, gpointer data)
{
    auto* state = static_cast<State*>(data);
    if (state->observer) {
        auto observer = state->observer;
        observer();
    }
}

} // namespace

WebKitCookieStore::WebKitCookieStore(WebKitCookieManager* manager)
    : manager_(WEBKIT_COOKIE_MANAGER(g_object_ref(manager))), state_(std::make_shared<State>())
{
    handler_ = g_signal_connect(manager_, "changed", G_CALLBACK(changed), state_.get());
}

WebKitCookieStore::~WebKitCookieStore()
{
    g_signal_handler_disconnect(manager_, handler_);
    g_object_unref(manager_);
}

Cookie WebKitCookieStore::fromSoup(SoupCookie* soup)
{
    Cookie cookie;
    cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
    cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
    cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
    cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
    if (GDateTime* expires = soup_cookie_get_expires(soup))
        cookie.expires = g_date_time_to_unix(expires);
    cookie.secure = soup_cookie_get_secure(soup);
    cookie.httpOnly = soup_cookie_get_http_only(soup);
    switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_NONE:
        cookie.sameSite = "None";
        break;
    case SOUP_SAME_SITE_POLICY_LAX:
        cookie.sameSite = "Lax";
        break;
    case SOUP_SAME_SITE_POLICY_STRICT:
        cookie.sameSite = "Strict";
        break;
    }
    return cookie;
}

SoupCookie* WebKitCookieStore::toSoup(const Cookie& cookie)
{
    SoupCookie* soup = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                       cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
    if (cookie.expires) {
        GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expires);
        soup_cookie_set_expires(soup, expires);
        g_date_time_unref(expires);
    }
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.httpOnly);
    if (cookie.sameSite == "None")
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE);
    else if (cookie.sameSite == "Strict")
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
    else if (cookie.sameSite == "Lax")
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
    return soup;
}

void WebKitCookieStore::allCookies(std::function<void(std::vector<Cookie>)> done)
{
    webkit_cookie_manager_get_all_cookies(manager_, nullptr, allFinished, new ListCall{state_, std::move(done)});
}

void WebKitCookieStore::cookiesFor(const std::string& url, std::function<void(std::vector<Cookie>)> done)
{
    webkit_cookie_manager_get_cookies(manager_, url.c_str(), nullptr, forURLFinished,
                                      new ListCall{state_, std::move(done)});
}

void WebKitCookieStore::add(const Cookie& cookie, std::function<void()> done)
{
    SoupCookie* soup = toSoup(cookie);
    webkit_cookie_manager_add_cookie(manager_, soup, nullptr, addFinished, new DoneCall{state_, std::move(done)});
    soup_cookie_free(soup);
}

void WebKitCookieStore::remove(const Cookie& cookie, std::function<void()> done)
{
    SoupCookie* soup = toSoup(cookie);
    webkit_cookie_manager_delete_cookie(manager_, soup, nullptr, deleteFinished,
                                        new DoneCall{state_, std::move(done)});
    soup_cookie_free(soup);
}

void WebKitCookieStore::setChangeObserver(std::function<void()> observer)
{
    state_->observer = std::move(observer);
}

} // namespace orvel
