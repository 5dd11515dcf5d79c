#pragma once

#include "OrvelCore/Foundation/Settings.h"

#include <optional>
#include <string>

namespace orvel {

// A window's size as the settings store keeps it between launches:
// {"width": W, "height": H} under the window's own key.
struct WindowSize {
    int width = 0;
    int height = 0;
};

// The size kept under `key`, when it is one a window with these minimums
// can take; nothing for a missing, damaged or absurd entry.
std::optional<WindowSize> savedWindowSize(const Settings& defaults, const std::string& key, int minWidth,
                                          int minHeight);
// Keeps a size; sizes that are not positive are ignored.
void keepWindowSize(Settings& defaults, const std::string& key, int width, int height);

} // namespace orvel
