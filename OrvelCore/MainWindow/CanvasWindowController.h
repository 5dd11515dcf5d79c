#pragma once

#include "OrvelCore/ExtensionHost/ExtensionTab.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/Platform.h"

#include <memory>
#include <optional>

namespace orvel {

class AppDelegate;
class DownloadController;
class ExtensionRuntime;

// A window that shows the student's Canvas site in one web view and is a
// browser tab for the extension: it registers with the runtime before its
// first load and reports its page's URL, title, commits and finished loads,
// its becoming key and its closing.
class CanvasWindowController final : public ExtensionTab {
public:
    // `configuration`: nothing for the runtime's Canvas configuration.
    // `url`: nothing loads when absent. The window is not shown here.
    CanvasWindowController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform,
                           std::optional<WebViewConfiguration> configuration, std::optional<Url> url);
    ~CanvasWindowController() override;
    CanvasWindowController(const CanvasWindowController&) = delete;
    CanvasWindowController& operator=(const CanvasWindowController&) = delete;

    WebView& webView() override { return *webView_; }
    Window* window() override { return window_.get(); }
    // The id `registerTab` gave this window.
    int tabID = 0;

    // The window's notifications to the runtime.
    void observe();
    void windowDidBecomeKey();
    void didCommit();
    void didFinish();
    void windowWillClose();

private:
    void stopObserving();

    ExtensionRuntime& runtime_;
    AppDelegate* app_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<Window> window_;
    std::shared_ptr<DownloadController> downloads_;
    bool closed_ = false;
};

} // namespace orvel
