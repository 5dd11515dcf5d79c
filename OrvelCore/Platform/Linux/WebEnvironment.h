#pragma once

#include "OrvelCore/Foundation/DevelopmentTrust.h"
#include "OrvelCore/Platform/SchemeHandler.h"

#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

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
// The program makes one environment and keeps it for the life of the
// process. Tests may make several, each over a private folder: an
// environment that goes away keeps its network session alive rather than
// freeing it, since WebKit (2.50) crashes, in the network process and then
// in ours, when a session is freed while other sessions go on loading. Once
// an environment is gone, its views' "orvel-ext" requests fail.
class WebEnvironment {
public:
    enum class Context { extension, app };

    struct Directories {
        std::filesystem::path data;
        std::filesystem::path cache;
    };

    // Creates both folders (mode 0700) and the session over them, and
    // trusts the development certificates (`trustDevelopmentCertificates`).
    explicit WebEnvironment(const Directories& directories, const DevelopmentTrust& trust = {});
    ~WebEnvironment();
    WebEnvironment(const WebEnvironment&) = delete;
    WebEnvironment& operator=(const WebEnvironment&) = delete;

    WebKitNetworkSession* networkSession() const { return session_; }
    WebKitWebContext* extensionContext() const { return extensionContext_; }
    WebKitWebContext* appContext() const { return appContext_; }
    WebKitWebContext* context(Context which) const;

    // The handler that answers "orvel-ext" requests of extension views; it
    // must outlive its use here. Until one is set, requests fail.
    void setSchemeHandler(const SchemeRequestHandler* handler);

    // Makes `view` (of the extension context) an extension view, known to the
    // scheme handler and the network proxy by `id`. The mark ends by itself
    // when the view is disposed; the proxy is then told to drop the view's
    // requests, as it is each time the view commits a new document.
    void markExtensionView(WebKitWebView* view, uint64_t id);
    void unmarkExtensionView(WebKitWebView* view);
    std::optional<uint64_t> extensionViewID(WebKitWebView* view) const;

    // Development setting: one more trusted certificate authority for the
    // stand-in service, for the stand-in hosts that `trust` names. WebKit
    // trusts a given certificate for a host, not an authority, so trust comes
    // in two ways:
    // - every certificate in the file is trusted for every stand-in host at
    //   once (a self-signed server certificate is its own authority), so a
    //   file that holds the servers' certificates covers every request;
    // - a view given to `watchCertificateErrors` recovers a page load that
    //   failed on a certificate which the file's authority issued for a
    //   stand-in host: that certificate is trusted for every stand-in host it
    //   names, and the page is loaded again.
    // Returns the number of (certificate, host) pairs newly trusted. Called
    // by the constructor; calling it again replaces the setting (tests).
    size_t trustDevelopmentCertificates(const DevelopmentTrust& trust);
    void watchCertificateErrors(WebKitWebView* view);
    // Trusts `certificate` for each stand-in host it is valid for, when the
    // development authority issued it. False when it trusted nothing new.
    bool trustIfIssuedByDevelopmentAuthority(GTlsCertificate* certificate);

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
