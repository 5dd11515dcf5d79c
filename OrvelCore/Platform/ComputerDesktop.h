#pragma once

#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Platform/Accessibility.h"
#include "OrvelCore/Platform/WindowCapture.h"

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// A rectangle of the whole screen, in pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool operator==(const ScreenRect&) const = default;
};

// What the window system tells about the program behind a window. Any part
// may be missing; a window whose owner tells nothing is `unidentified`.
struct AppIdentity {
    int pid = 0;
    // The name the desktop shows for it.
    std::string name;
    // The base name of the process's executable.
    std::string executable;
    // WM_CLASS: instance and class.
    std::string wmInstance;
    std::string wmClass;
    // The toolkit's application id or the desktop entry id.
    std::string applicationID;

    bool identified() const
    {
        return pid != 0 || !executable.empty() || !wmClass.empty() || !wmInstance.empty() || !applicationID.empty();
    }
};

// The window at a place or with the focus: `window` false means the root
// window or the desktop itself (nobody's), true a client window of `app`.
struct WindowOwner {
    bool window = false;
    AppIdentity app;
};

// A top-level client window on screen.
struct DesktopWindow {
    ScreenRect frame;
    AppIdentity app;
};

// A program that can be opened: a desktop entry.
struct DesktopApp {
    // The entry's id ("org.gnome.Calculator.desktop").
    std::string id;
    std::string name;
    // The base name of the program the entry runs.
    std::string executable;
};

// The whole desktop as the computer-use agent acts on it: monitors,
// windows and their owners, pictures of a monitor, the accessibility
// questions and opening programs and addresses. Main thread.
class ComputerDesktop {
public:
    virtual ~ComputerDesktop() = default;

    // The monitor under the pointer; the primary one when the pointer is
    // on none; nothing without monitors.
    virtual std::optional<ScreenRect> monitorUnderPointer() = 0;
    // The primary monitor (the first one when none is marked primary).
    virtual std::optional<ScreenRect> primaryMonitor() = 0;
    // The top-level window holding the keyboard focus.
    virtual WindowOwner focusOwner() = 0;
    // The top-level window at a screen point.
    virtual WindowOwner ownerAt(int x, int y) = 0;
    // The client windows on screen, the top-most first.
    virtual std::vector<DesktopWindow> windows() = 0;
    // A picture of a rectangle of the screen with the pointer drawn in and
    // the given rectangles painted flat. Throws RuntimeError on failure.
    virtual Task<WindowPicture> capture(ScreenRect area, std::vector<ScreenRect> paintOut) = 0;

    // The name, description and (for anything but a password field) the
    // text of the deepest accessible element at a screen point, those that
    // are not empty, in that order. Empty when nothing can be read.
    virtual Task<std::vector<std::string>> accessibleTextAt(int x, int y) = 0;
    // The focused accessible element of the focused window; `wantPressed`
    // also reads what Enter would press. Never throws.
    virtual Task<FocusedElement> focusedElement(bool wantPressed) = 0;

    // The desktop entries of the programs that can be opened.
    virtual std::vector<DesktopApp> applications() = 0;
    // Starts the entry's program directly (never through a shell); throws
    // RuntimeError with a sentence when it cannot.
    virtual Task<void> launch(const DesktopApp& app) = 0;
    // Opens a web address in the desktop's default browser.
    virtual void openAddress(const std::string& url) = 0;
};

} // namespace orvel
