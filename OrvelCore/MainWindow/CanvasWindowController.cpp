#include "OrvelCore/MainWindow/CanvasWindowController.h"

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

CanvasWindowController::CanvasWindowController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform,
                                               std::optional<WebViewConfiguration> configuration,
                                               std::optional<Url> url)
    : runtime_(runtime), app_(app)
{
    WindowOptions options;
    options.title = "Canvas";
    options.width = 1180;
    options.height = 820;
    options.minWidth = 720;
    options.minHeight = 480;
    // Closing only hides the window; the controller, which the shell drops
    // once the close is reported, takes the window with it.
    options.hideOnClose = true;
    window_ = platform.makeWindow(options);
    webView_ = platform.webViews().makeWebView(configuration ? *configuration : runtime_.canvasConfiguration());
    window_->setContent(*webView_);
    runtime_.attachBridge(*webView_);

    tabID = runtime_.registerTab(*this);
    observe();
    window_->onBecameKey([this] { windowDidBecomeKey(); });
    window_->onClosed([this] { windowWillClose(); });
    if (url)
        webView_->load(url->text());
}

CanvasWindowController::~CanvasWindowController()
{
    stopObserving();
    window_->onBecameKey(nullptr);
    window_->onClosed(nullptr);
    if (!closed_)
        runtime_.tabDestroyed(*this);
}

void CanvasWindowController::observe()
{
    webView_->onURLChanged = [this] { runtime_.tabURLChanged(*webView_); };
    webView_->onTitleChanged = [this] { runtime_.tabTitleChanged(*webView_); };
    webView_->onLoadCommitted = [this] { didCommit(); };
    webView_->onLoadFinished = [this] { didFinish(); };
    webView_->onLoadFailed = [this](const std::string&) { runtime_.tabFailed(*webView_); };
}

void CanvasWindowController::stopObserving()
{
    webView_->onURLChanged = nullptr;
    webView_->onTitleChanged = nullptr;
    webView_->onLoadCommitted = nullptr;
    webView_->onLoadFinished = nullptr;
    webView_->onLoadFailed = nullptr;
}

void CanvasWindowController::windowDidBecomeKey() { runtime_.tabActivated(*webView_); }

void CanvasWindowController::didCommit() { runtime_.tabCommitted(*webView_); }

void CanvasWindowController::didFinish() { runtime_.tabFinished(*webView_); }

void CanvasWindowController::windowWillClose()
{
    if (closed_)
        return;
    closed_ = true;
    stopObserving();
    runtime_.tabClosed(*webView_);
    webView_->stopLoading();
    if (app_)
        app_->canvasWindowClosed(*this);
}

} // namespace orvel
