#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/ExtensionHost/WebPanels.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/AppResources.h"

namespace orvel {

ExtensionPageWindowController::Kind ExtensionPageWindowController::kind(const Url& url)
{
    if (url.path().find("/welcome/") != std::string::npos)
        return {1040, 800, "Connect Canvas"};
    return {920, 760, "Canvas settings"};
}

std::optional<std::string> ExtensionPageWindowController::windowTitle(const std::string& pageTitle)
{
    if (pageTitle.empty())
        return std::nullopt;
    std::string title = pageTitle;
    const std::string from = browserWords;
    const std::string to = desktopWords;
    for (size_t at = title.find(from); at != std::string::npos; at = title.find(from, at + to.size()))
        title.replace(at, from.size(), to);
    return title;
}

ExtensionPageWindowController::ExtensionPageWindowController(ExtensionRuntime& runtime, AppDelegate* app,
                                                             Platform& platform, Url url)
    : runtime_(runtime), app_(app), platform_(platform), pageURL_(std::move(url)),
      alive_(std::make_shared<bool>(true))
{
    WebViewConfiguration configuration = runtime_.extensionConfiguration("page");
    configuration.userScripts.push_back(UserScript{AppResources::hostScript("app-copy.js"), ContentWorld::page, true,
                                                   false});
    PopupController::addCloseScript(configuration);
    Kind chosen = kind(pageURL_);
    webView_ = platform_.webViews().makeWebView(configuration);

    WindowOptions options;
    options.title = chosen.title;
    options.width = chosen.width;
    options.height = chosen.height;
    options.minWidth = minWidth;
    options.minHeight = minHeight;
    // Closing only hides the window; the shell drops the controller once the
    // close is reported, and the window goes with it.
    options.hideOnClose = true;
    window_ = platform_.makeWindow(options);
    window_->setContent(*webView_);
    window_->onClosed([this] { windowWillClose(); });

    WebView& view = *webView_;
    view.onLoadCommitted = [this] { runtime_.contextEnded(*webView_); };
    view.onClose = [this] {
        if (window_)
            window_->close();
    };
    view.onPlainMessage = [this](const std::string& handler, const Json&) {
        if (handler == PopupController::closeHandler && window_)
            window_->close();
    };
    std::weak_ptr<bool> alive = alive_;
    view.onScriptDialog = [this, alive](const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) {
        // Prompts show nothing: the reply goes unanswered, so the page gets
        // null. Nor does a page whose window the student has closed: its
        // controller goes on the next turn.
        if (dialog.kind != ScriptDialog::Kind::alert && dialog.kind != ScriptDialog::Kind::confirm)
            return;
        if (!alive.lock() || closed_)
            return;
        // Started at once, so the window is read while it surely exists; a
        // panel once up ends with its window.
        spawnNow(WebPanels::answer(platform_.panels(), dialog, std::move(reply), "", window_.get()));
    };
    view.onFileChooser = nullptr; // cancelled, without a panel
    runtime_.attachBridge(view);
    // The same rule as the popup's, but the window stays open.
    runtime_.addPage(view, [this](const Url& url) {
        if (app_)
            app_->open(url, runtime_);
    });
    view.onTitleChanged = [this] { titleChanged(); };
    view.load(pageURL_.text());
}

ExtensionPageWindowController::~ExtensionPageWindowController()
{
    *alive_ = false;
    window_->onClosed(nullptr);
    webView_->onTitleChanged = nullptr;
    if (!closed_)
        runtime_.removePage(*webView_);
}

void ExtensionPageWindowController::titleChanged()
{
    if (closed_)
        return;
    if (auto title = windowTitle(webView_->title()))
        window_->setTitle(*title);
}

void ExtensionPageWindowController::windowWillClose()
{
    if (closed_)
        return;
    closed_ = true;
    webView_->onTitleChanged = nullptr;
    webView_->stopLoading();
    runtime_.removePage(*webView_);
    if (app_)
        app_->pageWindowClosed(*this);
}

} // namespace orvel
