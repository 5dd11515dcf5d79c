#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace orvel {

// A connection of our own to the X server, separate from GTK's, for one
// thread. X errors on it are caught and kept (never passed to GTK's
// handler, which would end the program): `sync()` answers the first error
// code since the last call, 0 for none.
class X11Connection {
public:
    // Nothing when the display cannot be opened. An empty name means
    // $DISPLAY.
    static std::unique_ptr<X11Connection> open(const std::string& displayName = {});
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    // Waits for the server to handle every request so far; returns the first
    // error code that arrived since the last call (0: none).
    int sync();
    // The first error code since the last call, without waiting.
    int takeError();
    unsigned long atom(const char* name);

    // Window helpers (errors are swallowed: a window may vanish at any time).
    // A text property (UTF-8 or Latin-1 strings), nothing when absent.
    std::optional<std::string> textProperty(unsigned long window, const char* name);
    // The window's title: _NET_WM_NAME, else WM_NAME.
    std::string title(unsigned long window);
    // The client window (the one with WM_STATE) at or below a top-level
    // window, or the window itself.
    unsigned long clientWindow(unsigned long window);
    // The process that owns the window: the X server's client id (XRes),
    // else the window's _NET_WM_PID; 0 when unknown.
    int windowPid(unsigned long window);
    // The top-level client windows on screen, the top-most first.
    std::vector<unsigned long> stackedClients();

private:
    explicit X11Connection(Display* display);
    Display* display_;
};

// The parent of `window` (None for the root); nothing when the server
// cannot say, as for a window that is gone. X errors are the caller's.
std::optional<unsigned long> parentWindow(Display* display, unsigned long window);
// The first of `window` and its ancestors below the root (at most 32 levels
// up) for which `match` holds; None (0) when there is none, or when the
// server cannot say. `window` may be None or PointerRoot, as the input focus
// can be. X errors are the caller's.
unsigned long windowAbove(Display* display, unsigned long window, const std::function<bool(unsigned long)>& match);
// The first window, breadth first, at `window` or below it within `levels`
// levels (the window itself is the first) for which `match` holds; None
// (0) when there is none. X errors are the caller's.
unsigned long windowBelow(Display* display, unsigned long window, int levels,
                          const std::function<bool(unsigned long)>& match);

} // namespace orvel
