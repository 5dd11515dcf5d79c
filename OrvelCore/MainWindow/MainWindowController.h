#pragma once

#include "OrvelCore/Platform/Platform.h"

#include <memory>

namespace orvel {

// The program's main window. It will hold the service's web app beside the
// native sidebar; closing it only hides it, since the program keeps running.
class MainWindowController {
public:
    explicit MainWindowController(Platform& platform);

    void showWindow();
    bool isVisible() const;
    Window& window() { return *window_; }

private:
    std::unique_ptr<Window> window_;
};

} // namespace orvel
