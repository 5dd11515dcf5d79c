#pragma once

#include "OrvelCore/Platform/StatusItem.h"
#include "OrvelCore/Platform/Window.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

class WebView;

// The buttons of one Canvas page's toolbar.
struct CanvasToolbarActions {
    std::function<void()> back;
    std::function<void()> forward;
    std::function<void()> reload;
    std::function<void()> orvel; // the extension's popup
};

// What one page's toolbar and tab show.
struct CanvasPageChrome {
    bool canGoBack = false;
    bool canGoForward = false;
    std::string address; // the toolbar's address text
    std::string title;   // the tab's label, and the window's title while the page is shown
    bool operator==(const CanvasPageChrome&) const = default;
};

struct CanvasWindowFrameOptions {
    WindowOptions window;
    // The "Orvel" button's image (the brand mark) and tool tip.
    Pixmap orvelIcon;
    std::string orvelTooltip;
};

// The Canvas window's frame: one window whose pages are Canvas tabs, each
// page a toolbar over its web view, with a tab to pick it and close it.
// Pages are named by the caller's numbers (the tab ids).
class CanvasWindowFrame : public Window {
public:
    using Page = int;
    // Appended after the last page; it is shown when `select`.
    virtual void addPage(Page page, WebView& webView, CanvasToolbarActions actions, bool select) = 0;
    // Takes the page out (its web view goes back to its owner); the window
    // hides itself when its last page goes.
    virtual void removePage(Page page) = 0;
    virtual void selectPage(Page page) = 0;
    virtual std::optional<Page> selectedPage() const = 0;
    // The pages in their tab order.
    virtual std::vector<Page> pages() const = 0;
    virtual void setPageChrome(Page page, const CanvasPageChrome& chrome) = 0;
    // The window's size (the default size while it is not shown).
    virtual std::pair<int, int> size() const = 0;
    // True while the window is the focused window.
    virtual bool isActive() const = 0;

    // Another page was picked (by the student or by `selectPage`).
    std::function<void(Page page)> onPageSelected;
    // The student asked to close one page (its tab's close button).
    std::function<void(Page page)> onPageCloseRequested;
    // Called after a resize.
    std::function<void(int width, int height)> onResized;
};

} // namespace orvel
