#pragma once

#include "OrvelCore/Platform/ScreenPermissions.h"

namespace orvel {

// On X11 every client may read the accessibility bus and take pictures of
// windows: there is nothing to grant. Without an X11 display (a Wayland
// session) other programs' windows cannot be seen at all.
class LinuxScreenPermissions final : public ScreenPermissions {
public:
    explicit LinuxScreenPermissions(bool x11) : x11_(x11) {}
    bool canSeeOtherWindows() override { return x11_; }
    bool accessibilityTrusted() override { return x11_; }
    void promptAccessibility() override {}
    bool screenCaptureAllowed() override { return x11_; }
    void requestScreenCapture() override {}
    // Opens the desktop's accessibility settings when it has a settings
    // program that offers them.
    void openSettings(const std::string& anchor) override;

private:
    bool x11_;
};

} // namespace orvel
