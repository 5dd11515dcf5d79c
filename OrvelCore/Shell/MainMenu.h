#pragma once

#include "OrvelCore/Platform/Menu.h"

#include <string>
#include <vector>

namespace orvel {

// The menu bar and the tray item's menu, from one table of titles, actions
// and shortcuts. Program actions carry the delegate's action names (e.g.
// "showSettings"); standard ones are the desktop's (about, quit, editing,
// window commands). Shortcuts are written for this desktop: Ctrl where a
// Mac program has Command, Alt for Option, and Ctrl+Alt for the two global
// Control-Option commands.
struct MainMenu {
    // The nine menus of the menu bar, in order: Orvel, File, Edit, View, Go,
    // Canvas, Tools, Window, Help. Built once at launch.
    static std::vector<Menu> build();
    // A new tray menu; built for every opening. No entry has a shortcut.
    static std::vector<MenuItem> statusMenu();

    // The action of the application menu's "Sign Out" item, which is shown
    // only while a student is signed in.
    static constexpr const char* signOutItem = "signOut";
    static constexpr const char* openAtLoginItem = "toggleOpenAtLogin";
    static constexpr const char* openAtLoginTooltip =
        "Orvel keeps your Canvas courses up to date once a day while it's running";
};

} // namespace orvel
