#include "OrvelCore/ExtensionHost/PopupController.h"

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/AppResources.h"

#include <algorithm>
#include <cmath>

namespace orvel {

// The document element's own box, not its scroll height: the scroll height
// of the root is never less than the window's height, so a popup measured by
// it could grow but never shrink to a shorter page.
const char* const PopupController::sizeScript =
    "(() => {\n"
    "  const send = () => window.webkit.messageHandlers.orvelPopupSize.postMessage("
    "Math.ceil(document.documentElement.getBoundingClientRect().height));\n"
    "  new ResizeObserver(send).observe(document.documentElement);\n"
    "  send();\n"
    "})();";

// The engine lets a page close its window only while the window's history
// holds one page; the popup and the page windows move between pages, and
// their pages must still be able to close them.
const char* const PopupController::closeHandler = "orvelWindow";
const char* const PopupController::closeScript =
    "(() => {\n"
    "  const handler = window.webkit.messageHandlers.orvelWindow;\n"
    "  window.close = () => handler.postMessage('close');\n"
    "})();";

void PopupController::addCloseScript(WebViewConfiguration& configuration)
{
    configuration.plainMessageHandlers.push_back(closeHandler);
    configuration.userScripts.push_back(UserScript{closeScript, ContentWorld::page, false, false});
}

namespace {
constexpr std::chrono::milliseconds kReopenGuard{400};
} // namespace

PopupController::PopupController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform)
    : runtime_(runtime), app_(app), platform_(platform), popover_(platform.makePopupWindow(width, startHeight))
{
    if (popover_)
        popover_->onClosed([this] { popoverDidClose(); });
}

PopupController::~PopupController()
{
    if (popover_)
        popover_->onClosed(nullptr);
    if (webView_)
        runtime_.removePage(*webView_);
}

bool PopupController::isShown() const { return popover_ && popover_->isShown(); }

int PopupController::height() const { return popover_ ? popover_->contentHeight() : startHeight; }

bool PopupController::closedRecently() const { return closedAt_ && now() - *closedAt_ < kReopenGuard; }

void PopupController::loadView()
{
    if (webView_)
        return;
    WebViewConfiguration configuration = runtime_.extensionConfiguration("page");
    configuration.plainMessageHandlers.push_back("orvelPopupSize");
    addCloseScript(configuration);
    configuration.userScripts.push_back(UserScript{sizeScript, ContentWorld::page, true, false});
    configuration.userScripts.push_back(UserScript{AppResources::hostScript("app-copy.js"), ContentWorld::page, true,
                                                   false});
    webView_ = platform_.webViews().makeWebView(configuration);
    WebView& view = *webView_;
    view.setDrawsBackground(false);
    view.onPlainMessage = [this](const std::string& handler, const Json& body) {
        if (handler == "orvelPopupSize")
            sizeMessage(body);
        else if (handler == closeHandler)
            close();
    };
    view.onLoadCommitted = [this] { runtime_.contextEnded(*webView_); };
    view.onClose = [this] { close(); };
    // The popup shows no panels: alerts, prompts and file inputs are
    // answered as dismissed by the view itself.
    view.onScriptDialog = nullptr;
    view.onFileChooser = nullptr;
    runtime_.attachBridge(view);
    // Only the extension's own documents load here, in any frame; a web
    // page opens where the shell says, and the popup closes.
    runtime_.addPage(view, [this](const Url& url) {
        if (!app_)
            return;
        app_->open(url, runtime_);
        close();
    });
    if (popover_)
        popover_->setContent(view);
}

void PopupController::show(std::optional<ScreenPoint> anchor)
{
    loadView();
    webView_->load(ExtensionRuntime::popupURL().text());
    if (!popover_) {
        Log::write("warn", "Could not show the action popup: this desktop has no popup windows.");
        return;
    }
    popover_->show(anchor);
}

void PopupController::close()
{
    if (popover_)
        popover_->close();
}

void PopupController::popoverDidClose()
{
    closedAt_ = now();
    if (!webView_)
        return;
    // The page stops running; the ports it had open close.
    webView_->loadHTML("", "about:blank");
    runtime_.contextEnded(*webView_);
}

int PopupController::clampedHeight(double pageHeight)
{
    return static_cast<int>(std::ceil(std::clamp(pageHeight, double(minHeight), double(maxHeight))));
}

void PopupController::sizeMessage(const Json& body)
{
    if (!body.is_number())
        return;
    onHeight(body.get<double>());
}

void PopupController::onHeight(double pageHeight)
{
    if (!popover_ || !std::isfinite(pageHeight))
        return;
    int clamped = clampedHeight(pageHeight);
    if (std::abs(clamped - popover_->contentHeight()) > 1)
        popover_->setContentSize(width, clamped);
}

} // namespace orvel
