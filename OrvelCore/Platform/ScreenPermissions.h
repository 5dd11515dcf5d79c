#pragma once

#include <string>

namespace orvel {

// What the desktop lets the program do with other programs' windows.
class ScreenPermissions {
public:
    virtual ~ScreenPermissions() = default;
    // The window system lets this program see other programs' windows at
    // all (false on a desktop without X11).
    virtual bool canSeeOtherWindows() = 0;
    // The program may read other programs' accessibility trees.
    virtual bool accessibilityTrusted() = 0;
    // Asks the student to allow reading other programs; no answer.
    virtual void promptAccessibility() = 0;
    // The program may take pictures of other programs' windows.
    virtual bool screenCaptureAllowed() = 0;
    // Asks the student to allow pictures; no answer.
    virtual void requestScreenCapture() = 0;
    // Opens the desktop's settings for one permission ("Privacy_Accessibility"
    // or "Privacy_ScreenCapture").
    virtual void openSettings(const std::string& anchor) = 0;
};

} // namespace orvel
