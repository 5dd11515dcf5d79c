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

class WebView;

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
    // Handlers without replies, in the page world ("orvelPopupSize").
    std::vector<std::string> plainMessageHandlers;
    // Appended to the user agent, e.g. "Orvel/2.0.0".
    std::string applicationName;
    bool fullScreenEnabled = false;
    // A view that is never shown: its timers must not be throttled.
    bool hiddenBackground = false;
    int width = 0;
    int height = 0;
    // A pop-up's opener: the new view shares its web process, so that the
    // page that asked keeps its window.opener link. Read only while the
    // view is made; the opener must be alive then.
    WebView* relatedTo = nullptr;
};

// Text that a script gave back, left in the web engine's own form until
// someone reads it: a background page's answer that only crosses to the page
// that asked is then handed on as the engine holds it, never converted there
// and back. Text made here is simply held.
class ScriptText {
public:
    // The engine's side of an unread text.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::string read() const = 0;
        virtual bool empty() const = 0;
    };

    ScriptText(std::string text = {}) : text_(std::move(text)) {}
    explicit ScriptText(std::shared_ptr<const Source> source) : source_(std::move(source)) {}

    // Reads the text (once) and keeps it.
    const std::string& str() const
    {
        if (!text_)
            text_ = source_->read();
        return *text_;
    }
    bool empty() const { return text_ ? text_->empty() : source_->empty(); }
    // The engine's form, while it is one.
    const Source* source() const { return source_.get(); }

private:
    mutable std::optional<std::string> text_;
    std::shared_ptr<const Source> source_;
};

// The answer to one script message; sent at most once. Dropping an unsent
// reply answers with nothing.
class ScriptReply {
public:
    virtual ~ScriptReply() = default;
    virtual void send(const std::optional<std::string>& result, const std::optional<std::string>& error) = 0;
    // The same with a text that may still be in the engine's form; a reply
    // of the same engine hands it on as it is.
    virtual void sendText(const std::optional<ScriptText>& result, const std::optional<std::string>& error)
    {
        send(result ? std::optional<std::string>(result->str()) : std::nullopt, error);
    }
};

// A page's JavaScript alert, confirmation or prompt.
struct ScriptDialog {
    enum class Kind { alert, confirm, prompt, beforeUnload };
    Kind kind = Kind::alert;
    std::string message;
    std::string defaultText; // prompt only
};

// The page's answer to a script dialog; sent at most once. Dropping an
// unsent reply answers as a dismissed dialog: false, or no text.
class ScriptDialogReply {
public:
    virtual ~ScriptDialogReply() = default;
    // `confirmed`: "OK" for a confirmation or prompt; `text`: the prompt's
    // answer, nothing for a cancelled prompt.
    virtual void send(bool confirmed, const std::optional<std::string>& text = std::nullopt) = 0;
};

// A page's file input asking for files.
struct FileChooserRequest {
    bool allowsMultiple = false;
    std::vector<std::string> mimeTypes;
};

// The answer to a file input; sent at most once. Dropping it unsent cancels.
class FileChooserReply {
public:
    virtual ~FileChooserReply() = default;
    // Local file paths, or nothing when the student cancelled.
    virtual void send(const std::optional<std::vector<std::string>>& files) = 0;
};

// One entry of a page's context menu, as the engine built it.
struct ContextMenuItem {
    enum class Action {
        other,
        separator,
        reload,
        goBack,
        goForward,
        openLinkInNewWindow,
        downloadLinkedFile,
        openImageInNewWindow,
        downloadImage,
        openFrameInNewWindow,
        openMediaInNewWindow,
        downloadMedia,
        inspectElement,
    };
    Action action = Action::other;
    std::string title;
    // The engine's own position of the item, for the adapter.
    int position = 0;
};

// Receives what a web view downloads. Ids are unique for the process.
class DownloadDelegate {
public:
    using Id = uint64_t;
    virtual ~DownloadDelegate() = default;
    // Where the file goes; nothing cancels the download.
    virtual std::optional<std::string> decideDestination(Id download, const std::string& suggestedName) = 0;
    virtual void downloadFinished(Id download) = 0;
    virtual void downloadFailed(Id download, const std::string& description) = 0;
};

// The outcome of a script run in a page.
struct ScriptResult {
    std::optional<Json> value; // the result, as JSON; nothing for undefined
    std::optional<std::string> error;
    // The error came from the page's script (an exception or a rejected
    // promise), not from the web view itself.
    bool scriptError = false;
    // Only from `callTextFunction`: a text result, unread (`value` is then
    // left empty).
    std::optional<ScriptText> text;
};

// A navigation the page or the student started, asked about before it
// begins. Whether it targets the main frame is not known at this point.
struct NavigationAction {
    std::string url;
    bool newWindow = false;   // the page asked for a new window
    bool userGesture = false; // a click or key press started it
};

// The response of a navigation, asked about before it is shown.
struct NavigationResponse {
    std::string url;
    bool mainFrame = false; // the main frame's own document
    bool canShow = true;    // the view can show its MIME type
};

enum class ResponsePolicy { allow, cancel, download };

// A load that failed.
struct LoadFailure {
    std::string url;
    std::string message;
    bool provisional = false; // before the page was committed
    bool cancelled = false;   // stopped by the program or a new navigation
    bool interrupted = false; // the policy turned it into a download or stopped it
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
    // The same for a function whose result is taken as text: a text result
    // comes in `text`, left in the engine's form; any other value gives
    // neither `text` nor `value`. `constants` are further parameters, for
    // values that repeat from call to call and are not secret: they may be
    // written into the function's own text (which the engine keeps, and
    // compiles once however often it comes) instead of being carried beside
    // it, which costs a conversion on each side of every call.
    virtual void callTextFunction(const std::string& body, const Json& constants, const Json& arguments,
                                  ContentWorld world, std::function<void(ScriptResult)> done);

    // Ends the view's web process (tests of the restart path).
    virtual void terminateWebProcess() = 0;
    // The main frame shows the engine's page for a failed load, not the
    // document of its URL.
    virtual bool showsErrorPage() const { return false; }

    // Expires when the view is destroyed: what a callback that may outlive
    // the view holds instead of its address.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

    // False: the view draws no background of its own (the window shows
    // through where the page draws nothing).
    virtual void setDrawsBackground(bool draws) { (void)draws; }

    // History and zoom; views that have none ignore them.
    virtual void goBack() {}
    virtual void goForward() {}
    virtual bool canGoBack() const { return false; }
    virtual bool canGoForward() const { return false; }
    // The shown page came over a connection whose certificate the engine
    // accepted without errors, and no insecure content was let in.
    virtual bool hasOnlySecureContent() const { return false; }
    virtual double zoom() const { return 1.0; }
    virtual void setZoom(double level) { (void)level; }
    // A picture of the view's visible part as PNG bytes; nothing when it
    // cannot be pictured (a view that was never on screen). `done` is not
    // called once the view has gone.
    virtual void snapshot(std::function<void(std::optional<std::string> png)> done) { done(std::nullopt); }

    // Events. Each is set by the view's owner.
    std::function<void(const Json& body, ContentWorld world, std::unique_ptr<ScriptReply> reply)> onScriptMessage;
    // A message to one of the configuration's plain handlers.
    std::function<void(const std::string& handler, const Json& body)> onPlainMessage;
    // Asked before every navigation of the main frame or a sub-frame; false
    // cancels it. `newWindow` when the page asked for a new window.
    std::function<bool(const std::string& url, bool newWindow)> decideNavigation;
    // When set, asked instead of `decideNavigation`.
    std::function<bool(const NavigationAction&)> decideNavigationAction;
    // Asked for every response; unset: shown when it can be, else downloaded.
    std::function<ResponsePolicy(const NavigationResponse&)> decideResponse;
    std::function<void(const LoadFailure&)> onLoadFailure;
    // Camera and microphone requests: true grants, false denies. Unset: denied.
    std::function<bool()> allowMediaCapture;
    std::function<void()> onWebProcessTerminated;
    // A failed load is reported through onLoadFailed and never as
    // finished; the error page that may follow commits like a document,
    // with showsErrorPage() true.
    std::function<void()> onLoadCommitted;
    std::function<void()> onLoadFinished;
    std::function<void(const std::string& error)> onLoadFailed;
    std::function<void()> onURLChanged;
    std::function<void()> onTitleChanged;
    // The page called window.close().
    std::function<void()> onClose;
    // The page asked for a new window (window.open, a link with a target).
    // The answer is a view made with `relatedTo` set to this view, which the
    // engine loads the request in; nullptr refuses the window. When set, it
    // is asked instead of `decideNavigationAction` for new windows.
    std::function<WebView*(const NavigationAction&)> onCreateWebView;
    // Back, forward or the page's security changed.
    std::function<void()> onChromeChanged;
    // A JavaScript alert, confirmation or prompt. Unset: answered at once as
    // dismissed, and no panel is shown.
    std::function<void(const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply)> onScriptDialog;
    // A file input. Unset: cancelled, and no panel is shown.
    std::function<void(const FileChooserRequest& request, std::unique_ptr<FileChooserReply> reply)> onFileChooser;
    // Edits the context menu before it opens: remove entries to hide them.
    std::function<void(std::vector<ContextMenuItem>& items)> editContextMenu;
    // Where the view's downloads go. A view without a delegate (or whose
    // delegate is gone) downloads nothing.
    std::weak_ptr<DownloadDelegate> downloads;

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
