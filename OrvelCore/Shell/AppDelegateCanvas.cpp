// The Canvas window joins the program: one window whose pages are the
// Canvas tabs, made with the first tab and kept for the life of the process.
// New tabs open in it (pop-ups keep their opener), and closed tabs leave
// `canvasWindows` after their close notification.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/ReleaseLater.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/StatusItem.h"

namespace orvel {

namespace {
// The brand mark on the toolbar's "Orvel" button: 18 pixels, in a grey
// that reads on light and dark toolbars alike.
constexpr int kOrvelIconSize = 18;
constexpr uint32_t kOrvelIconColour = 0x6e6e73;
} // namespace

void AppDelegate::bringForward(CanvasWindowController& controller)
{
    controller.canvasWindow().show(controller);
    platform_.application().activate();
}

void AppDelegate::openCanvasTab(const std::optional<Url>& url, const std::optional<WebViewConfiguration>& configuration,
                                bool active)
{
    if (!runtime)
        return;
    if (!canvasWindow) {
        canvasWindow = std::make_unique<CanvasWindow>(platform_, defaults_,
                                                      StatusItem::glyphPixmap(kOrvelIconSize, kOrvelIconColour));
        // The window lives as long as the delegate that owns it.
        canvasWindow->openPopup = [this](const WebViewConfiguration& configuration) {
            return openCanvasPopup(configuration);
        };
        canvasWindow->openInMainWindow = [this](const Url& page) { runtimeOpenInMainWindow(page); };
        canvasWindow->showExtensionPopup = [this] { showPopup(); };
    }
    // The first tab of a window that is not on screen is always shown and
    // made key, whatever `active` says; a later inactive tab only joins the
    // tabs and brings the window to the front.
    bool show = active || canvasWindows.empty() || !canvasWindow->frame().isVisible();
    canvasWindows.push_back(
        std::make_unique<CanvasWindowController>(*runtime, this, platform_, *canvasWindow, configuration, url, show));
    CanvasWindowController& controller = *canvasWindows.back();
    if (!show) {
        canvasWindow->orderFront();
        return;
    }
    bringForward(controller);
}

WebView* AppDelegate::openCanvasPopup(const WebViewConfiguration& configuration)
{
    size_t before = canvasWindows.size();
    openCanvasTab(std::nullopt, configuration, true);
    if (canvasWindows.size() == before)
        return nullptr;
    return &canvasWindows.back()->webView();
}

void AppDelegate::canvasWindowClosed(CanvasWindowController& controller) { releaseLater(canvasWindows, controller); }

} // namespace orvel
