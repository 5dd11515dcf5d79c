#pragma once

#include "OrvelCore/Platform/ApplicationHost.h"
#include "OrvelCore/Platform/Window.h"

#include <memory>

namespace orvel {

// The desktop services that the program's components are built over. The
// product uses the Linux implementation; tests pass fakes.
class Platform {
public:
    virtual ~Platform() = default;
    virtual ApplicationHost& application() = 0;
    virtual std::unique_ptr<Window> makeWindow(const WindowOptions& options) = 0;
    // True when some window of the program is on screen.
    virtual bool hasVisibleWindows() const = 0;
};

} // namespace orvel
