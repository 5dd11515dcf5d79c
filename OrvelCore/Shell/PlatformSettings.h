#pragma once

#include "OrvelCore/Platform/Linux/LinuxPlatform.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <string>

namespace orvel {

// The program's own settings for the Linux platform: its application id, its
// keychain schema, the web engine's folders ("WebKit" in the support folder
// and in the user's cache folder for the program) and the development trust.
// Tests pass their own application id so that they do not meet the program.
LinuxPlatform::Settings linuxPlatformSettings(const std::string& applicationID = AppConfig::bundleID);

} // namespace orvel
