#pragma once

#include <string>

namespace orvel::test {

// Runs this test program again as a child, with only the (disabled) test
// `filter` names, on a session bus of its own, and fails the calling test
// when the child hangs past `timeoutMs` or its checks fail. The calling test
// is skipped when there is no dbus-daemon. For code that must meet a D-Bus
// service before the toolkit or GLib has cached the session bus.
void runChildOnPrivateBus(const std::string& filter, int timeoutMs);

} // namespace orvel::test
