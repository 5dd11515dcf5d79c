/*
 * Turns WebKit's asynchronous cookie manager calls into std::function callbacks. Each request puts
 * the caller's callback and a weak pointer to the store's state in a heap object, which travels
 * through the C API as user data and is freed by the matching finish function. Destroying the
 * store releases the state, so a late finish function finds the weak pointer expired and skips the
 * callback. The change signal works differently: it holds the plain state pointer and relies on
 * the destructor to disconnect it.
 */
#include "OrvelCore/Platform/Linux/WebKitCookieStore.h"

#include "OrvelCore/Platform/SoupCookies.h"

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

// Takes ownership of the list and of the cookies in it. A null list, as left by a failed listing,
// gives an empty vector.
std::vector<Cookie> takeList(GList* list)
{
    std::vector<Cookie> cookies;
    for (GList* item = list; item; item = item->next)
        cookies.push_back(cookieFromSoup(static_cast<SoupCookie*>(item->data)));
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}

// The end of a cookie listing, for either way of asking (all, or a URL's).
template <GList* (*finish)(WebKitCookieManager*, GAsyncResult*, GError**)>
void listFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Owning the call from here frees it on every path, including when the store is gone.
    std::unique_ptr<ListCall> call(static_cast<ListCall*>(data));
    GList* list = finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    auto cookies = takeList(list);
    // The list is taken over before this test, so it is freed even when nobody is left to receive
    // it.
    if (call->state.lock() && call->done)
        call->done(std::move(cookies));
}

void addFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<DoneCall> call(static_cast<DoneCall*>(data));
    // The result and error are ignored, so `done` means the attempt ended, not that the cookie was
    // stored.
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
        // Runs a copy, because the observer may call `setChangeObserver` and so replace the
        // function that is running.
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
    // Must come before the members go: the handler holds a raw pointer into `state_`.
    g_signal_handler_disconnect(manager_, handler_);
    g_object_unref(manager_);
}

void WebKitCookieStore::allCookies(std::function<void(std::vector<Cookie>)> done)
{
    webkit_cookie_manager_get_all_cookies(manager_, nullptr, listFinished<webkit_cookie_manager_get_all_cookies_finish>,
                                          new ListCall{state_, std::move(done)});
}

void WebKitCookieStore::cookiesFor(const std::string& url, std::function<void(std::vector<Cookie>)> done)
{
    webkit_cookie_manager_get_cookies(manager_, url.c_str(), nullptr,
                                      listFinished<webkit_cookie_manager_get_cookies_finish>,
                                      new ListCall{state_, std::move(done)});
}

void WebKitCookieStore::add(const Cookie& cookie, std::function<void()> done)
{
    SoupCookie* soup = cookieToSoup(cookie);
    webkit_cookie_manager_add_cookie(manager_, soup, nullptr, addFinished, new DoneCall{state_, std::move(done)});
    soup_cookie_free(soup);
}

void WebKitCookieStore::remove(const Cookie& cookie, std::function<void()> done)
{
    SoupCookie* soup = cookieToSoup(cookie);
    webkit_cookie_manager_delete_cookie(manager_, soup, nullptr, deleteFinished,
                                        new DoneCall{state_, std::move(done)});
    soup_cookie_free(soup);
}

void WebKitCookieStore::setChangeObserver(std::function<void()> observer)
{
    state_->observer = std::move(observer);
}

} // namespace orvel
