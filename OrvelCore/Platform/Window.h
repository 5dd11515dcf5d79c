#pragma once

#include <functional>
#include <string>

namespace orvel {

struct WindowOptions {
    std::string title;
    int width = 1180;
    int height = 820;
    int minWidth = 0;
    int minHeight = 0;
    // Closing hides the window instead of destroying it (the main window).
    bool hideOnClose = false;
};

// A top-level window of the desktop.
class Window {
public:
    virtual ~Window() = default;
    virtual void present() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Called after the window was closed by the student (not by `hide`).
    virtual void onClosed(std::function<void()> handler) = 0;
};

} // namespace orvel
