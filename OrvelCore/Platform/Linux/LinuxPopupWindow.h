#pragma once

#include "OrvelCore/Platform/Linux/LinuxDialogs.h"
#include "OrvelCore/Platform/PopupWindow.h"

#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace orvel {

// The popup as an undecorated GTK window, kept out of the task bar, placed
// on X11 next to the status item's activation point (or at the top right of
// the screen) and closed when it loses the focus or Escape is pressed.
class LinuxPopupWindow final : public PopupWindow, public GtkBackedWindow {
public:
    struct Area {
        int x = 0, y = 0, width = 0, height = 0;
    };

    LinuxPopupWindow(GtkApplication* application, int width, int height);
    ~LinuxPopupWindow() override;
    LinuxPopupWindow(const LinuxPopupWindow&) = delete;
    LinuxPopupWindow& operator=(const LinuxPopupWindow&) = delete;

    void show(std::optional<ScreenPoint> anchor) override;
    void close() override;
    bool isShown() const override { return shown_; }
    void setContentSize(int width, int height) override;
    int contentHeight() const override { return height_; }
    void setContent(WebView& webView) override;
    void onClosed(std::function<void()> handler) override { closed_ = std::move(handler); }
    GtkWindow* gtkWindow() override { return window_; }

    // Where a popup of the given size goes inside the work area: centred
    // under the anchor, or above it when the anchor is in the lower half (a
    // panel at the bottom); with no anchor, at the top right. Always wholly
    // inside the area when it fits.
    static ScreenPoint origin(std::optional<ScreenPoint> anchor, const Area& workArea, int width, int height);

    // Where the window is on the screen now (X11), for tests.
    std::optional<ScreenPoint> screenPosition() const;

private:
    void place();
    void activeChanged();
    Area workArea() const;

    GtkWindow* window_ = nullptr;
    int width_;
    int height_;
    bool shown_ = false;
    bool wasActive_ = false;
    std::optional<ScreenPoint> anchor_;
    std::function<void()> closed_;
};

} // namespace orvel
