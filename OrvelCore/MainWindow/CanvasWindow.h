#pragma once

#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/Platform.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvel {

class CanvasWindowController;

// The one window that holds the Canvas tabs, each a page with its own
// toolbar. It tells the tab that is shown when the window becomes the
// focused one or another page is picked, closes a tab whose close button
// was pressed (and every tab when the window itself is closed), and keeps
// the window's size between launches. The tabs add and remove themselves.
class CanvasWindow {
public:
    static constexpr const char* autosave = "OrvelCanvasWindow";
    static constexpr int width = 1180;
    static constexpr int height = 820;
    static constexpr int minWidth = 720;
    static constexpr int minHeight = 480;
    static constexpr const char* orvelTooltip = "Your courses, sync and this week (the Orvel extension's panel)";

    // `orvelIcon`: the brand mark for the toolbar's "Orvel" button.
    CanvasWindow(Platform& platform, Settings& defaults, Pixmap orvelIcon = {});
    ~CanvasWindow();
    CanvasWindow(const CanvasWindow&) = delete;
    CanvasWindow& operator=(const CanvasWindow&) = delete;

    CanvasWindowFrame& frame() { return *frame_; }

    // A tab's page goes in after the others, shown when `select`.
    void add(CanvasWindowController& tab, CanvasToolbarActions actions, bool select);
    void remove(CanvasWindowController& tab);
    // Shows the tab's page and brings the window forward as the key window.
    void show(CanvasWindowController& tab);
    // Brings the window to the front without taking the focus or changing
    // the page shown.
    void orderFront();
    // The tab whose page is shown, if any.
    CanvasWindowController* selected() const;
    // The tab's page is the one shown in a window that is on screen.
    bool isShown(const CanvasWindowController& tab) const;
    // The tabs in their tab order.
    std::vector<CanvasWindowController*> tabs() const;

    // Where the tabs send what leaves them; set by the shell. A pop-up
    // becomes a new tab shown at once (its web view, or nullptr when none
    // was made); the service's own pages go to the main window; the
    // toolbar's "Orvel" shows the extension's popup.
    std::function<WebView*(const WebViewConfiguration& configuration)> openPopup;
    std::function<void(const Url& url)> openInMainWindow;
    std::function<void()> showExtensionPopup;

private:
    void pageSelected(int page);
    void becameKey();
    void closeAll();
    CanvasWindowController* tab(int page) const;

    Platform& platform_;
    Settings& defaults_;
    std::unique_ptr<CanvasWindowFrame> frame_;
    std::map<int, CanvasWindowController*> tabs_; // by tab id; each tab removes itself
};

} // namespace orvel
