#pragma once

#include "OrvelCore/ExtensionHost/ExtensionTab.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/Platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

class AppDelegate;
class CanvasWindow;
class DownloadController;
class ExtensionRuntime;

// One Canvas tab: a page of the Canvas window that shows the student's
// Canvas site in its own web view under a small toolbar (back, forward,
// reload, the address, the extension's popup). It is a browser tab for the
// extension: it registers with the runtime before its first load and reports
// its page's URL, title, commits and finished loads, its being shown and its
// closing. It decides where its pages' links and pop-ups go: the service's
// own pages to the main window, pop-ups of other sites to the default
// browser, Canvas pop-ups to new tabs that keep their opener.
class CanvasWindowController final : public ExtensionTab {
public:
    static constexpr const char* defaultTitle = "Canvas";
    // Before the host of a page that came with only secure content.
    static constexpr const char* securePrefix = "\U0001F512 ";

    // `configuration`: nothing for the runtime's Canvas configuration; a
    // pop-up's configuration names its opener. `url`: nothing loads when
    // absent. `select`: the page is shown at once. The window is not
    // brought forward here.
    CanvasWindowController(ExtensionRuntime& runtime, AppDelegate* app, Platform& platform, CanvasWindow& window,
                           std::optional<WebViewConfiguration> configuration, std::optional<Url> url,
                           bool select = true);
    ~CanvasWindowController() override;
    CanvasWindowController(const CanvasWindowController&) = delete;
    CanvasWindowController& operator=(const CanvasWindowController&) = delete;

    WebView& webView() override { return *webView_; }
    // The tab as a window: on screen while its page is the one shown,
    // brought forward by showing its page, closed by closing the tab.
    Window* window() override;
    // The id `registerTab` gave this tab; its window id is the same number.
    int tabID = 0;
    CanvasWindow& canvasWindow() { return canvasWindow_; }

    // The toolbar, the tab's label and the window's title for a page.
    static CanvasPageChrome chrome(const std::optional<std::string>& url, const std::string& title, bool secure,
                                   bool canGoBack, bool canGoForward);
    const CanvasPageChrome& shownChrome() const { return chrome_; }

    // The navigation rules, as pure tables. `canvas` says whether the
    // extension counts a URL as Canvas.
    enum class ActionRule {
        cancel,
        allow,
        openExternal, // a mail or phone link after a click: the desktop's handler
    };
    static ActionRule actionRule(const NavigationAction& action);
    enum class ResponseRule {
        allow,
        download,
        mainWindow, // a page of the service's own site: cancelled, shown in the main window
    };
    static ResponseRule responseRule(const NavigationResponse& response);
    enum class PopupRule {
        mainWindow,   // the service's own site: the main window loads it, no pop-up
        canvasTab,    // a new tab that keeps its opener
        browser,      // another site: the default browser, no pop-up
        openExternal, // a mail or phone link after a click
        cancel,
    };
    static PopupRule popupRule(const NavigationAction& action, const std::function<bool(const Url&)>& canvas);
    // Whether a failed load shows the error page: not for loads that were
    // stopped or replaced, nor for those that became downloads.
    static bool showsErrorPage(const LoadFailure& failure);

    void refreshChrome();
    // Toolbar actions.
    void goBack();
    void goForward();
    void reloadPage();
    void openOrvel();
    void showLoadError(const LoadFailure& failure);

    // What the tab reports to the runtime.
    void windowDidBecomeKey();
    void didCommit();
    void didFinish();
    // Closes the tab as its close button does.
    void close();
    bool closed() const { return closed_; }

private:
    class TabWindow;
    void observe();
    void stopObserving();
    void windowWillClose();
    bool decideAction(const NavigationAction& action);
    ResponsePolicy decideResponse(const NavigationResponse& response);
    WebView* createPopup(const NavigationAction& action);
    void showInMainWindow(const Url& url);

    ExtensionRuntime& runtime_;
    AppDelegate* app_;
    Platform& platform_;
    CanvasWindow& canvasWindow_;
    std::unique_ptr<WebView> webView_;
    std::unique_ptr<TabWindow> tabWindow_;
    std::shared_ptr<DownloadController> downloads_;
    CanvasPageChrome chrome_;
    bool closed_ = false;
    // Expires with the controller: what callbacks posted for later hold.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvel
