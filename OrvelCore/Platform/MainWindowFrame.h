#pragma once

#include "OrvelCore/Platform/Window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// A view that a subsystem's view code made (the sidebar, the sign-in
// screen). The platform only places it; `nativeWidget` is the toolkit's
// widget behind it (a GtkWidget* on Linux).
class NativeView {
public:
    virtual ~NativeView() = default;
    virtual void* nativeWidget() = 0;
    // The number of rows of the first list in the view; -1 when it has none.
    virtual int listRows() { return -1; }
    // Opens (or closes) the view's menu as a click on its menu button does;
    // false when the view has none.
    virtual bool showMenu(bool shown)
    {
        (void)shown;
        return false;
    }
    // Whether that menu is on screen now.
    virtual bool menuShown() { return false; }
    // What the view shows now, in a few words for the developer probe;
    // empty when it has nothing to say.
    virtual std::string describe() { return {}; }
};

// One button of the main window's toolbar.
struct ToolbarItem {
    std::string id;
    std::string icon; // a symbolic icon name of the desktop's theme
    std::string title; // label and tool tip
    std::function<void()> action;
};

struct MainWindowFrameOptions {
    WindowOptions window;
    int sidebarMinWidth = 210;
    int sidebarMaxWidth = 320;
    int sidebarWidth = 240;
};

// The main window's frame: a header bar with the toolbar, a sidebar pane
// beside the content (a web view), and a layer that can cover the whole
// window (the sign-in screen).
class MainWindowFrame : public Window {
public:
    virtual void setSidebar(NativeView* view) = 0;
    // Covers the content and the sidebar; nullptr removes it.
    virtual void setOverlay(NativeView* view) = 0;
    // Shows `view` behind the content, where the content paints nothing;
    // nullptr removes it.
    virtual void setBackdrop(NativeView* view) { (void)view; }
    virtual void setSidebarCollapsed(bool collapsed) = 0;
    virtual bool sidebarCollapsed() const = 0;
    // The sidebar's width, kept within the options' bounds.
    virtual int sidebarWidth() const = 0;
    virtual void setSidebarWidth(int width) = 0;
    virtual void setToolbar(std::vector<ToolbarItem> items) = 0;
    virtual void setToolbarVisible(bool visible) = 0;
    virtual bool toolbarVisible() const = 0;
    // The window's size (the default size while it is not shown).
    virtual std::pair<int, int> size() const = 0;
    // True while the window is the focused window.
    virtual bool isActive() const = 0;
    // A picture of the covering layer (PNG bytes); nothing without one.
    virtual std::optional<std::string> overlaySnapshot() { return std::nullopt; }

    // Called after the student moved the divider, and after a resize.
    std::function<void(int width)> onSidebarResized;
    std::function<void(int width, int height)> onResized;
};

} // namespace orvel
