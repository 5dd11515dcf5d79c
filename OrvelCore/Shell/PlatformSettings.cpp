/*
 * Fills the Linux platform's settings from the program's configuration, taking only the
 * application id from the caller.
 */
#include "OrvelCore/Shell/PlatformSettings.h"

#include <glib.h>

namespace orvel {

LinuxPlatform::Settings linuxPlatformSettings(const std::string& applicationID)
{
    LinuxPlatform::Settings settings;
    settings.applicationID = applicationID;
    settings.secretSchema = AppConfig::secretSchema;
    settings.secretLabel = AppConfig::appName;
    // The second folder follows the user's cache directory as GLib reports it. Joining the paths
    // creates no folder.
    settings.webDirectories = {AppConfig::supportDirectory() / "WebKit",
                               std::filesystem::path(g_get_user_cache_dir()) / AppConfig::appName / "WebKit"};
    settings.developmentTrust = AppConfig::developmentTrust();
    return settings;
}

} // namespace orvel
