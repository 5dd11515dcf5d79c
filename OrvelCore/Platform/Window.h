#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel {

class WebView;

struct WindowOptions {
    std::string title;
    int width = 1180;
    int height = 820;
    int minWidth = 0;
    int minHeight = 0;
    // Closing hides the window instead of destroying it (the main window).
    bool hideOnClose = false;
    // The class name the developer probe lists the window under; empty for
    // the toolkit's own.
    std::string className;
};

// A visible window of the program, as the developer probe lists it.
struct WindowDescription {
    std::string title;
    std::string className;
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

    // Shows the web view as the window's whole content.
    virtual void setContent(WebView& webView) { (void)webView; }
    // Brings the window to the front without making it the key window.
    virtual void orderFront() { present(); }
    virtual bool isMinimized() const { return false; }
    // Closes the window as the student would: the closed handler runs.
    virtual void close() { hide(); }
    // Called each time the window becomes the key (focused) window.
    virtual void onBecameKey(std::function<void()> handler) { (void)handler; }
    // True while the window is the key (focused) window.
    virtual bool isActive() const { return false; }
    // A picture of the whole window at its own size, as PNG bytes; nothing
    // when it cannot be drawn (a window that is not on screen).
    virtual std::optional<std::string> snapshot() { return std::nullopt; }
};

} // namespace orvel
