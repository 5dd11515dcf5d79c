#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class ExtensionSchemeHandler;

// Where every web view of the program lives.
//
// - One network session, shared by all views, so that cookies and website
//   data are the same for the extension, the main window and Canvas tabs.
//   Its data and cache live in folders of their own; cookies persist in
//   "cookies.sqlite" in the data folder.
// - The extension context: background page, popup and extension-page
//   windows. Only here is "orvel-ext" registered (as a secure, CORS-enabled
//   scheme), and only views marked with `markExtensionView` are answered:
//   any other view that reaches the scheme is refused.
// - The app context: the main window and Canvas tabs. It has no "orvel-ext".
//
// Make a view in a context with
//   g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", env.extensionContext(),
//                "network-session", env.networkSession(), ...)
// and, for an extension view, call `markExtensionView` before its first load.
//
// Environments are cheap (no process starts until a view loads), so tests
// may make one each over a private folder. The environment must outlive its
// views' use of the scheme: once it is gone, their "orvel-ext" requests fail.
class WebEnvironment {
public:
    enum class Context { extension, app };

    struct Directories {
        std::filesystem::path data;
        std::filesystem::path cache;
    };
    // The program's own folders: "WebKit" in the support directory and in the
    // user's cache folder for the program.
    static Directories defaultDirectories();

    // Creates both folders (mode 0700) and the session over them. When the
    // development setting for one more trusted certificate authority names a
    // readable file, its certificates are trusted for the stand-in service's
    // hosts (see `trustDevelopmentCertificates`).
    explicit WebEnvironment(const Directories& directories);
    ~WebEnvironment();
    WebEnvironment(const WebEnvironment&) = delete;
    WebEnvironment& operator=(const WebEnvironment&) = delete;

    WebKitNetworkSession* networkSession() const { return session_; }
    WebKitWebContext* extensionContext() const { return extensionContext_; }
    WebKitWebContext* appContext() const { return appContext_; }
    WebKitWebContext* context(Context which) const;

    // The handler that answers "orvel-ext" requests of extension views; it
    // must outlive its use here. Until one is set, requests fail.
    void setSchemeHandler(const ExtensionSchemeHandler* handler);

    // Makes `view` (of the extension context) an extension view, known to the
    // scheme handler and the network proxy by `id`. The mark ends by itself
    // when the view is disposed; the proxy is then told to drop the view's
    // requests.
    void markExtensionView(WebKitWebView* view, uint64_t id);
    void unmarkExtensionView(WebKitWebView* view);
    std::optional<uint64_t> extensionViewID(WebKitWebView* view) const;

    // Trusts the certificates of the development setting's file for the hosts
    // of the configured web origin, API origin, web hosts and Canvas host.
    // WebKit trusts a given certificate, not an authority, so the file holds
    // the certificates the stand-in serves (a self-signed one serves as its
    // own authority), optionally with the authority that issued them. Returns
    // the number of (certificate, host) pairs trusted. Called by the
    // constructor; exposed for tests.
    size_t trustDevelopmentCertificates();
    // The hosts for which the development certificates are trusted.
    static std::vector<std::string> standInHosts();

    // What the scheme callback and the view marks share (defined privately).
    struct State;

private:
    static void handleSchemeRequest(WebKitURISchemeRequest* request, gpointer data);

    WebKitNetworkSession* session_ = nullptr;
    WebKitWebContext* extensionContext_ = nullptr;
    WebKitWebContext* appContext_ = nullptr;
    std::shared_ptr<State> state_;
};

} // namespace orvel
