#pragma once

#include "OrvelCore/Platform/WebView.h"
#include "OrvelCore/Platform/WindowCapture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvel {

// The on-screen side of one web view, for acting in it as the student
// would: its window, size and zoom, its history, and input aimed at it.
// The view is looked up afresh on every call, so a closed window reads as
// gone rather than as a dangling view. Main thread.
class BrowserSurface {
public:
    enum class Pointer { move, press, release };

    virtual ~BrowserSurface() = default;

    // The web view, or nullptr once it has gone.
    virtual WebView* view() = 0;
    // The view is inside a window that is still open.
    virtual bool hasWindow() = 0;
    // Makes the view's window the active one, in front, with the keyboard
    // focus in the view.
    virtual void makeKey() = 0;
    // The view's window is the active one.
    virtual bool active() = 0;
    // The view's size in its own coordinates, and its zoom factor.
    virtual double width() = 0;
    virtual double height() = 0;
    virtual double zoom() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // A picture of the view's visible part; nothing when it cannot be
    // made. `done` is always called once.
    virtual void snapshot(std::function<void(std::optional<WindowPicture>)> done) = 0;

    // Input aimed at the view, at a point in the view's coordinates (the
    // left button). False, with nothing posted, when the view's window is
    // not shown and active or another window covers the point.
    virtual bool pointer(Pointer action, double x, double y) = 0;
    // A key by its keysym, aimed at the view's window; false, with nothing
    // posted, when the window does not have the keyboard focus.
    virtual bool key(uint32_t keysym, bool down) = 0;
    // Typed text, aimed like `key`.
    virtual bool typeText(const std::u32string& characters) = 0;
    // Lets go of every key and button still held down.
    virtual void releaseAll() = 0;
};

} // namespace orvel
