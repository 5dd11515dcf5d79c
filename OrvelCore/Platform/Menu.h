#pragma once

#include <string>
#include <vector>

namespace orvel {

// One entry of a menu as the program describes it; the desktop adapters
// turn it into a menu bar or an exported tray menu.
struct MenuItem {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    std::string title;
    // The action's name: one of the program's own (sent to its handler) or
    // one of the desktop's standard ones (`standard`), handled by the adapter.
    std::string action;
    bool standard = false;
    // Keyboard shortcuts in GTK's accelerator syntax, the first one shown.
    std::vector<std::string> accelerators;
    // The item shows a check mark that follows the action's state.
    bool checkable = false;
    // The item is left out of the menu while its action is hidden.
    bool hideable = false;
    // A disabled item is shown greyed out.
    bool enabled = true;
    std::vector<MenuItem> items; // a submenu's entries

    static MenuItem separator()
    {
        MenuItem item;
        item.kind = Kind::separator;
        return item;
    }
};

// A top-level menu of the menu bar.
struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

} // namespace orvel
