#pragma once

#include "OrvelCore/Platform/Menu.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// A picture in 32-bit ARGB pixels, premultiplied, row after row.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

struct ScreenPoint {
    int x = 0;
    int y = 0;
};

// The program's item in the desktop's tray (status area): an icon with an
// optional short text beside it, a tooltip, a left-click action and a menu
// that is built afresh each time it opens.
class StatusItemHost {
public:
    virtual ~StatusItemHost() = default;
    // Shows the item; called once.
    virtual void install() = 0;
    // The icon at one or more sizes, and its accessible name.
    virtual void setIcon(std::vector<Pixmap> sizes, const std::string& description) = 0;
    // The text beside the icon; empty for none.
    virtual void setTitle(const std::string& title) = 0;
    virtual void setTooltip(const std::string& tooltip) = 0;

    // A left click (primary activation), with the screen point the tray
    // gave, when it gave one.
    std::function<void(std::optional<ScreenPoint>)> onActivate;
    // The menu's entries, asked for each time the menu opens.
    std::function<std::vector<MenuItem>()> menuItems;
    // A menu entry of a program action was chosen.
    std::function<void(const std::string& action)> onMenuAction;
};

// The program's badge on its launcher or dock icon.
class DockTileHost {
public:
    virtual ~DockTileHost() = default;
    // Shows the count; 0 removes the badge.
    virtual void setBadgeCount(int64_t count) = 0;
};

} // namespace orvel
