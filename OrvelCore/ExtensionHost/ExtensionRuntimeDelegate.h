#pragma once

#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/WebView.h"

#include <optional>
#include <string>

namespace orvel {

// What the extension runtime asks of the shell. Only signing in through the
// browser is asynchronous.
class ExtensionRuntimeDelegate {
public:
    virtual ~ExtensionRuntimeDelegate() = default;
    // Shows the action popup under the status item.
    virtual void runtimeShowPopup() = 0;
    // Opens an extension page in a page window.
    virtual void openPage(const Url& url) = 0;
    // Opens a Canvas tab; the new window registers itself as a tab before
    // this returns.
    virtual void openCanvasTab(const std::optional<Url>& url, const std::optional<WebViewConfiguration>& configuration,
                               bool active) = 0;
    // Shows the main window and loads a page of the service's web app in it.
    virtual void runtimeOpenInMainWindow(const Url& url) = 0;
    // The badge text that the status item shows.
    virtual void runtimeSetBadge(const std::string& text) = 0;
    // Signs in through the browser and waits; returns the signed-in user as
    // JSON text, or throws.
    virtual Task<std::string> runtimeSignInWithBrowser() = 0;
};

} // namespace orvel
