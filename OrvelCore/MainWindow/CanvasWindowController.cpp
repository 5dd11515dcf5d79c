#include "OrvelCore/MainWindow/CanvasWindowController.h"

#include "OrvelCore/ExtensionHost/DownloadController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/LoadErrorPage.h"
#include "OrvelCore/ExtensionHost/WebPanels.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

namespace {

bool isWeb(const Url& url) { return url.scheme() == "http" || url.scheme() == "https"; }

std::string hostOf(const std::optional<std::string>& url)
{
    if (!url)
        return "";
    auto parsed = Url::parse(*url);
    return parsed ? parsed->host() : "";
}

} // namespace

// The face the runtime sees of a tab's "window": the tab's page in the
// Canvas window.
class CanvasWindowController::TabWindow final : public Window {
public:
    explicit TabWindow(CanvasWindowController& tab) : tab_(tab) {}
    void present() override { tab_.canvasWindow_.show(tab_); }
    void hide() override {}
    bool isVisible() const override { return !tab_.closed_ && tab_.canvasWindow_.isShown(tab_); }
    void setTitle(const std::string&) override {}
    void onClosed(std::function<void()>) override {}
    void orderFront() override { tab_.canvasWindow_.orderFront(); }
    bool isMinimized() const override { return tab_.canvasWindow_.frame().isMinimized(); }
    void close() override { tab_.close(); }
    std::optional<std::string> snapshot() override { return tab_.canvasWindow_.frame().snapshot(); }

private:
    CanvasWindowController& tab_;
};

CanvasWindowController::CanvasWindowController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform,
                                               CanvasWindow& window,
                                               std::optional<WebViewConfiguration> configuration,
                                               std::optional<Url> url, bool select)
    : runtime_(runtime), app_(app), platform_(platform), canvasWindow_(window)
{
    // A pop-up's configuration is the runtime's Canvas one with its opener:
    // it is used as it comes.
    WebViewConfiguration used = configuration ? *configuration : runtime_.canvasConfiguration();
    used.width = 0;
    used.height = 0;
    webView_ = platform_.webViews().makeWebView(used);
    runtime_.attachBridge(*webView_);
    // What the Canvas site downloads goes to the Downloads folder.
    downloads_ = std::make_shared<DownloadController>(
        [&platform](const std::filesystem::path& file) { platform.revealFile(file); });
    webView_->downloads = downloads_;
    tabWindow_ = std::make_unique<TabWindow>(*this);

    tabID = runtime_.registerTab(*this);
    CanvasToolbarActions actions;
    actions.back = [this] { goBack(); };
    actions.forward = [this] { goForward(); };
    actions.reload = [this] { reloadPage(); };
    actions.orvel = [this] { openOrvel(); };
    canvasWindow_.add(*this, std::move(actions), select);
    observe();
    refreshChrome();
    if (url)
        webView_->load(url->text());
}

CanvasWindowController::~CanvasWindowController()
{
    *alive_ = false;
    stopObserving();
    if (!closed_) {
        canvasWindow_.remove(*this);
        runtime_.tabDestroyed(*this);
    }
}

Window* CanvasWindowController::window() { return tabWindow_.get(); }

// ---------------------------------------------------------------------------
// What the tab shows

CanvasPageChrome CanvasWindowController::chrome(const std::optional<std::string>& url, const std::string& title,
                                                bool secure, bool canGoBack, bool canGoForward)
{
    CanvasPageChrome out;
    out.canGoBack = canGoBack;
    out.canGoForward = canGoForward;
    std::string host = hostOf(url);
    if (!host.empty())
        out.address = secure ? securePrefix + host : host;
    out.title = !title.empty() ? title : !host.empty() ? host : defaultTitle;
    return out;
}

void CanvasWindowController::refreshChrome()
{
    if (closed_)
        return;
    WebView& view = *webView_;
    CanvasPageChrome next = chrome(view.url(), view.title(), view.hasOnlySecureContent(), view.canGoBack(),
                                   view.canGoForward());
    if (next == chrome_ && !chrome_.title.empty())
        return;
    chrome_ = std::move(next);
    canvasWindow_.frame().setPageChrome(tabID, chrome_);
}

// ---------------------------------------------------------------------------
// Observations

void CanvasWindowController::observe()
{
    WebView& view = *webView_;
    view.onURLChanged = [this] {
        runtime_.tabURLChanged(*webView_);
        refreshChrome();
    };
    view.onTitleChanged = [this] {
        runtime_.tabTitleChanged(*webView_);
        refreshChrome();
    };
    view.onChromeChanged = [this] { refreshChrome(); };
    view.onLoadCommitted = [this] { didCommit(); };
    view.onLoadFinished = [this] { didFinish(); };
    view.onLoadFailed = [this](const std::string&) { runtime_.tabFailed(*webView_); };
    view.onLoadFailure = [this](const LoadFailure& failure) { showLoadError(failure); };
    view.decideNavigationAction = [this](const NavigationAction& action) { return decideAction(action); };
    view.decideResponse = [this](const NavigationResponse& response) { return decideResponse(response); };
    view.onCreateWebView = [this](const NavigationAction& action) { return createPopup(action); };
    view.onClose = [this] {
        // After the script that asked has finished with its page.
        std::weak_ptr<bool> alive = alive_;
        detail::postToMainContext([this, alive] {
            if (alive.lock())
                close();
        });
    };
    view.onWebProcessTerminated = [this] {
        Log::write("warn", "A Canvas tab's web content stopped; reloading the page.");
        std::weak_ptr<bool> alive = alive_;
        // Once the engine has finished with the old process.
        detail::postToMainContext([this, alive] {
            if (alive.lock() && !closed_)
                webView_->reload();
        });
    };
    std::weak_ptr<bool> alive = alive_;
    view.onScriptDialog = [this, alive](const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) {
        if (!alive.lock())
            return;
        // The engine names no frame: the panel names the page's own host.
        spawn(WebPanels::answer(platform_.panels(), dialog, std::move(reply), hostOf(webView_->url()),
                                &canvasWindow_.frame()));
    };
    view.onFileChooser = [this, alive](const FileChooserRequest& request, std::unique_ptr<FileChooserReply> reply) {
        if (!alive.lock())
            return;
        spawn(WebPanels::answer(platform_.panels(), request, std::move(reply), &canvasWindow_.frame()));
    };
}

void CanvasWindowController::stopObserving()
{
    WebView& view = *webView_;
    view.onURLChanged = nullptr;
    view.onTitleChanged = nullptr;
    view.onChromeChanged = nullptr;
    view.onLoadCommitted = nullptr;
    view.onLoadFinished = nullptr;
    view.onLoadFailed = nullptr;
    view.onLoadFailure = nullptr;
    view.decideNavigationAction = nullptr;
    view.decideResponse = nullptr;
    view.onCreateWebView = nullptr;
    view.onClose = nullptr;
    view.onWebProcessTerminated = nullptr;
    view.onScriptDialog = nullptr;
    view.onFileChooser = nullptr;
}

void CanvasWindowController::windowDidBecomeKey()
{
    if (!closed_)
        runtime_.tabActivated(*webView_);
}

void CanvasWindowController::didCommit()
{
    runtime_.tabCommitted(*webView_);
    refreshChrome();
}

void CanvasWindowController::didFinish()
{
    runtime_.tabFinished(*webView_);
    refreshChrome();
}

void CanvasWindowController::close() { windowWillClose(); }

void CanvasWindowController::windowWillClose()
{
    if (closed_)
        return;
    closed_ = true;
    // Nothing the view reports during teardown reaches the runtime.
    stopObserving();
    runtime_.tabClosed(*webView_);
    webView_->stopLoading();
    canvasWindow_.remove(*this);
    if (app_)
        app_->canvasWindowClosed(*this);
}

// ---------------------------------------------------------------------------
// Toolbar

void CanvasWindowController::goBack() { webView_->goBack(); }
void CanvasWindowController::goForward() { webView_->goForward(); }
void CanvasWindowController::reloadPage() { webView_->reload(); }

void CanvasWindowController::openOrvel()
{
    if (canvasWindow_.showExtensionPopup)
        canvasWindow_.showExtensionPopup();
}

// ---------------------------------------------------------------------------
// Navigation rules

CanvasWindowController::ActionRule CanvasWindowController::actionRule(const NavigationAction& action)
{
    // The main window's table for navigations in place: a page cannot
    // hand an arbitrary scheme to the desktop, only mail and phone links
    // after a click.
    NavigationAction inPlace = action;
    inPlace.newWindow = false;
    switch (MainWindowController::actionRule(inPlace, nullptr)) {
    case MainWindowController::ActionRule::allow:
        return ActionRule::allow;
    case MainWindowController::ActionRule::openExternal:
        return ActionRule::openExternal;
    default:
        return ActionRule::cancel;
    }
}

CanvasWindowController::ResponseRule CanvasWindowController::responseRule(const NavigationResponse& response)
{
    // Only the main frame's own document leaves: the service's pages
    // framed by a Canvas page stay in it. Other sites' main-frame pages
    // stay too: a school's sign-in runs through its own identity provider.
    if (response.mainFrame)
        if (auto url = Url::parse(response.url); url && isWeb(*url) && AppConfig::isOrvelWeb(url))
            return ResponseRule::mainWindow;
    return response.canShow ? ResponseRule::allow : ResponseRule::download;
}

CanvasWindowController::PopupRule CanvasWindowController::popupRule(const NavigationAction& action,
                                                                    const std::function<bool(const Url&)>& canvas)
{
    NavigationAction popup = action;
    popup.newWindow = true;
    switch (MainWindowController::actionRule(popup, canvas)) {
    case MainWindowController::ActionRule::popupHere:
        return PopupRule::mainWindow;
    case MainWindowController::ActionRule::popupCanvas:
        return PopupRule::canvasTab;
    case MainWindowController::ActionRule::popupGoogle:
    case MainWindowController::ActionRule::popupBrowser:
        return PopupRule::browser;
    case MainWindowController::ActionRule::openExternal:
        return PopupRule::openExternal;
    default:
        break;
    }
    // A pop-up the page fills itself (window.open() with no address, or
    // about:blank, a data or blob document) opens as a Canvas tab: the
    // opener writes into it or navigates it, and the new tab's own rules
    // apply to wherever it goes.
    auto url = Url::parse(action.url);
    if (action.url.empty() || (url && (url->scheme() == "about" || url->scheme() == "blob" || url->scheme() == "data")))
        return PopupRule::canvasTab;
    return PopupRule::cancel;
}

bool CanvasWindowController::showsErrorPage(const LoadFailure& failure)
{
    return !failure.cancelled && !failure.interrupted;
}

bool CanvasWindowController::decideAction(const NavigationAction& action)
{
    auto url = Url::parse(action.url);
    switch (actionRule(action)) {
    case ActionRule::allow:
        return true;
    case ActionRule::openExternal:
        platform_.uriOpener().openInBrowser(*url);
        return false;
    case ActionRule::cancel:
        if (url && !isWeb(*url))
            Log::write("info", "A Canvas tab did not open a " + url->scheme() + " link.");
        return false;
    }
    return false;
}

ResponsePolicy CanvasWindowController::decideResponse(const NavigationResponse& response)
{
    switch (responseRule(response)) {
    case ResponseRule::allow:
        return ResponsePolicy::allow;
    case ResponseRule::download:
        return ResponsePolicy::download;
    case ResponseRule::mainWindow:
        if (auto url = Url::parse(response.url))
            showInMainWindow(*url);
        return ResponsePolicy::cancel;
    }
    return ResponsePolicy::cancel;
}

void CanvasWindowController::showInMainWindow(const Url& url)
{
    if (!canvasWindow_.openInMainWindow)
        return;
    // After the engine's decision: the main window loads a page of its own.
    std::weak_ptr<bool> alive = alive_;
    detail::postToMainContext([this, alive, url] {
        if (alive.lock() && canvasWindow_.openInMainWindow)
            canvasWindow_.openInMainWindow(url);
    });
}

WebView* CanvasWindowController::createPopup(const NavigationAction& action)
{
    auto url = Url::parse(action.url);
    switch (popupRule(action, [this](const Url& u) { return runtime_.isCanvasRelated(u); })) {
    case PopupRule::mainWindow:
        showInMainWindow(*url);
        return nullptr;
    case PopupRule::browser:
    case PopupRule::openExternal:
        platform_.uriOpener().openInBrowser(*url);
        return nullptr;
    case PopupRule::cancel:
        if (url)
            Log::write("info", "A Canvas tab did not open a " + url->scheme() + " pop-up.");
        return nullptr;
    case PopupRule::canvasTab:
        break;
    }
    if (!canvasWindow_.openPopup)
        return nullptr;
    WebViewConfiguration configuration = runtime_.canvasConfiguration();
    configuration.relatedTo = webView_.get();
    return canvasWindow_.openPopup(configuration);
}

void CanvasWindowController::showLoadError(const LoadFailure& failure)
{
    if (!showsErrorPage(failure))
        return;
    // The address that failed is the one to try again (a new tab's first
    // load has no address of its own yet); without one, the address shown.
    // The error page makes no link of anything but a web address.
    std::optional<std::string> retry = failure.url.empty() ? webView_->url() : std::optional<std::string>(failure.url);
    if (retry && *retry == "about:blank")
        retry.reset();
    Log::write("warn", "A Canvas page didn't load: " + failure.message);
    // After the engine has finished with the failed load: a load started
    // inside its failure report is dropped.
    std::weak_ptr<bool> alive = alive_;
    std::string page = LoadErrorPage::html(failure.message, retry);
    detail::postToMainContext([this, alive, page] {
        if (alive.lock() && !closed_)
            webView_->loadHTML(page, "");
    });
}

} // namespace orvel
