#pragma once

#include <functional>
#include <optional>

namespace orvel {

class WebView;

// A point on the screen, in the desktop's coordinates (those of the status
// item's activation).
struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// A small undecorated window that stands for a popover: placed next to a
// point on the screen, above other windows, and closed as soon as it loses
// the focus.
class PopupWindow {
public:
    virtual ~PopupWindow() = default;
    // Shows the window, near `anchor` when given, else at the top right of
    // the screen, and gives it the keyboard focus.
    virtual void show(std::optional<ScreenPoint> anchor) = 0;
    // Hides the window; the closed handler runs when it was shown.
    virtual void close() = 0;
    virtual bool isShown() const = 0;
    virtual void setContentSize(int width, int height) = 0;
    virtual int contentHeight() const = 0;
    virtual void setContent(WebView& webView) = 0;
    // Runs after every close, whatever closed the window (`close`, a lost
    // focus, the desktop).
    virtual void onClosed(std::function<void()> handler) = 0;
};

} // namespace orvel
