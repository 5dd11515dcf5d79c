#pragma once

// Talking to the program's tray item over D-Bus as a tray does.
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

} // namespace orvel::test
