#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Platform/Platform.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

class AppDelegate;
class ExtensionRuntime;

// The extension's action popup: its popup page in a small window next to
// the status item. The page is loaded afresh at every show and blanked at
// every close (which ends its extension context and closes its ports); the
// window's height follows the page's. Links that leave the extension go to
// the shell, and the popup closes. The page gets no alert, confirmation,
// prompt or file panel.
class PopupController {
public:
    static constexpr int width = 384;
    static constexpr int startHeight = 480;
    static constexpr int minHeight = 240;
    static constexpr int maxHeight = 600;
    // Posts the page's height to "orvelPopupSize" at load and on every change.
    static const char* const sizeScript;
    // Lets a page's window.close() reach its window through `closeHandler`.
    static const char* const closeHandler;
    static const char* const closeScript;
    static void addCloseScript(WebViewConfiguration& configuration);

    PopupController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform);
    ~PopupController();
    PopupController(const PopupController&) = delete;
    PopupController& operator=(const PopupController&) = delete;

    // The popup page's web view, once the popup was first shown.
    WebView* webView() const { return webView_.get(); }
    bool isShown() const;
    // Reloads the popup page and shows the popup next to `anchor` (screen
    // coordinates of the status item), else where it was last anchored, else
    // at the top right of the screen.
    void show(std::optional<ScreenPoint> anchor);
    // Asks the popup to close, as a click elsewhere would.
    void close();
    // True for a short while after the popup closed: a click on the status
    // item that took the focus from the popup must not open it again.
    bool closedRecently() const;
    // The popup's content height now.
    int height() const;

    // The height the popup takes for a page of `pageHeight`.
    static int clampedHeight(double pageHeight);

    // The page's size message ("orvelPopupSize"): only numbers count.
    void sizeMessage(const Json& body);
    void onHeight(double pageHeight);

    // For tests: the clock that `closedRecently` reads.
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

private:
    void loadView();
    void popoverDidClose();

    ExtensionRuntime& runtime_;
    AppDelegate* app_;
    Platform& platform_;
    std::unique_ptr<PopupWindow> popover_;
    std::unique_ptr<WebView> webView_;
    std::optional<std::chrono::steady_clock::time_point> closedAt_;
};

} // namespace orvel
