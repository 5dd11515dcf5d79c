#pragma once

#include <filesystem>
#include <string>

namespace orvel {

// The program's resource folder ("Extension", "Host", "Brand/Art",
// "Brand/Fonts"): share/orvel beside the executable's bin folder, as laid
// out both in the build tree and in an installed tree. The current
// directory is never searched: host scripts run with the extension's rights.
struct AppResources {
    static const std::filesystem::path& bundle();
    // The text of a file in "Host", or "" when it is missing or unreadable.
    // Names are plain file names; a name with a path separator gives "".
    static std::string hostScript(const std::string& name);
    static std::filesystem::path hostFolder();
    static std::filesystem::path extensionFolder();

    // Locates the folder from an executable's path (exposed for tests).
    static std::filesystem::path locate(const std::filesystem::path& executable);
    static void overrideForTesting(const std::filesystem::path& folder);
};

} // namespace orvel
