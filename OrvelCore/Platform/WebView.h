#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Platform/SchemeHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// Where a script runs inside a page. Globals of one world are invisible to
// the others; the DOM is shared.
enum class ContentWorld {
    page,      // the page's own world
    extension, // the named world "orvel-extension" (content scripts in Canvas tabs)
    client,    // "orvel-computer": the computer-use agent's own world
};

const char* contentWorldName(ContentWorld world); // nullptr for the page world

struct UserScript {
    std::string source;
    ContentWorld world = ContentWorld::page;
    bool atDocumentEnd = false; // otherwise at document start
    bool allFrames = false;     // otherwise the main frame only
    // Only documents whose URL matches one of these patterns
    // ("scheme://host/path*") get the script; empty means every document.
    std::vector<std::string> onlyFor;
};

// How a web view is set up; fixed when it is made.
struct WebViewConfiguration {
    enum class Context {
        extension, // extension views: the "orvel-ext" scheme is served here
        web,       // the service's web app and Canvas sites: no "orvel-ext"
    };
    Context context = Context::web;
    std::vector<UserScript> userScripts;
    // A reply-capable script-message handler ("orvelExt") in one world.
    std::string messageHandler;
    ContentWorld messageHandlerWorld = ContentWorld::page;
    // Appended to the user agent, e.g. "Orvel/2.0.0".
    std::string applicationName;
    bool fullScreenEnabled = false;
    // A view that is never shown: its timers must not be throttled.
    bool hiddenBackground = false;
    int width = 0;
    int height = 0;
};

// The answer to one script message; sent at most once. Dropping an unsent
// reply answers with nothing.
class ScriptReply {
public:
    virtual ~ScriptReply() = default;
    virtual void send(const std::optional<std::string>& result, const std::optional<std::string>& error) = 0;
};

// The outcome of a script run in a page.
struct ScriptResult {
    std::optional<Json> value; // the result, as JSON; nothing for undefined
    std::optional<std::string> error;
    // The error came from the page's script (an exception or a rejected
    // promise), not from the web view itself.
    bool scriptError = false;
};

class WebView {
public:
    using Id = uint64_t;
    virtual ~WebView() = default;

    // A number that identifies this view for the life of the process.
    virtual Id id() const = 0;
    virtual std::optional<std::string> url() const = 0;
    virtual std::string title() const = 0;
    virtual bool isLoading() const = 0;

    virtual void load(const std::string& url) = 0;
    // Shows `html` as if it had been loaded from `baseURL`.
    virtual void loadHTML(const std::string& html, const std::string& baseURL) = 0;
    virtual void reload() = 0;
    virtual void stopLoading() = 0;

    // Evaluates a script in the main frame without awaiting promises.
    virtual void evaluate(const std::string& script, ContentWorld world,
                          std::function<void(ScriptResult)> done) = 0;
    // Runs `body` as the body of an async function whose parameters are the
    // keys of `arguments` (a JSON object), awaiting its promise.
    virtual void callAsyncFunction(const std::string& body, const Json& arguments, ContentWorld world,
                                   std::function<void(ScriptResult)> done) = 0;

    // Ends the view's web process (tests of the restart path).
    virtual void terminateWebProcess() = 0;
    // The main frame shows the engine's page for a failed load, not the
    // document of its URL.
    virtual bool showsErrorPage() const { return false; }

    // Expires when the view is destroyed: what a callback that may outlive
    // the view holds instead of its address.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

    // A picture of the view's visible part as PNG bytes; nothing when it
    // cannot be pictured (a view that was never on screen). `done` is not
    // called once the view has gone.
    virtual void snapshot(std::function<void(std::optional<std::string> png)> done) { done(std::nullopt); }

    // Events. Each is set by the view's owner.
    std::function<void(const Json& body, ContentWorld world, std::unique_ptr<ScriptReply> reply)> onScriptMessage;
    // Asked before every navigation of the main frame or a sub-frame; false
    // cancels it. `newWindow` when the page asked for a new window.
    std::function<bool(const std::string& url, bool newWindow)> decideNavigation;
    std::function<void()> onWebProcessTerminated;
    // A failed load is reported through onLoadFailed and never as
    // finished; the error page that may follow commits like a document,
    // with showsErrorPage() true.
    std::function<void()> onLoadCommitted;
    std::function<void()> onLoadFinished;
    std::function<void(const std::string& error)> onLoadFailed;
    std::function<void()> onURLChanged;
    std::function<void()> onTitleChanged;

private:
    std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
};

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    virtual std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) = 0;
    // The handler that serves "orvel-ext" to extension views (nullptr: none).
    virtual void setSchemeHandler(const SchemeRequestHandler* handler) { (void)handler; }
    // The User-Agent that views of this configuration send.
    virtual std::string userAgent(const WebViewConfiguration& configuration)
    {
        (void)configuration;
        return {};
    }
    // Removes every kind of website data (cookies, storage, caches) that the
    // shared web session keeps for `domain`; `done` gets how many records
    // went. Failures are not reported.
    virtual void removeWebsiteData(const std::string& domain, std::function<void(size_t)> done)
    {
        (void)domain;
        if (done)
            done(0);
    }
};

} // namespace orvel
