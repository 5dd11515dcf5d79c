#pragma once

#include "OrvelCore/Platform/ScreenServices.h"

#include <memory>
#include <string>

namespace orvel {

// The Linux services behind reading other programs' windows. On an X11
// display all of them work; without one (a Wayland session) no other
// program can be seen and no global shortcut taken, and the permissions say
// so.
class LinuxScreenServices {
public:
    // `displayName` empty: the display the program runs on ($DISPLAY).
    explicit LinuxScreenServices(const std::string& displayName = {});
    ~LinuxScreenServices();

    ScreenServices& services() { return *services_; }
    bool hasX11() const { return x11_; }

private:
    bool x11_ = false;
    std::unique_ptr<FrontApplications> applications_;
    std::unique_ptr<AccessibilityService> accessibility_;
    std::unique_ptr<WindowCapture> capture_;
    std::unique_ptr<TextRecognizer> recognizer_;
    std::unique_ptr<ScreenPermissions> permissions_;
    std::unique_ptr<HotKeys> hotKeys_;
    std::unique_ptr<ScreenServices> services_;
};

} // namespace orvel
