#pragma once

// The program's menus as the desktop reaches them over D-Bus: its
// application actions (what the menu bar's items run) and its tray item's
// menu.
#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

// A method call answered while the main loop runs (so an item in this very
// process can answer it); the reply, or null with the error's message in
// `errorText` (a failure of the test when no `errorText` is asked for).
GVariant* busCall(GDBusConnection* c, const std::string& dest, const char* path, const char* iface, const char* method,
                  GVariant* args, std::string* errorText = nullptr);

// The ids and labels of the top level of the item's menu at `dest`: "-"
// for a separator, " (disabled)" after a disabled entry's label.
std::vector<std::pair<int, std::string>> trayMenuEntries(GDBusConnection* c, const std::string& dest);

// Runs one of the program's menu commands the way the desktop's menus do:
// through the action group it exports on the session bus.
bool activateMenuCommand(const std::string& name);

// Chooses an entry of the tray item's menu by its label, as a tray does
// (the first item of the process `pid`).
bool chooseTrayEntry(int pid, const std::string& label);

} // namespace orvel::test
