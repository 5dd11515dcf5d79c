/*
 * Walks a fixed list of desktop entries, launches the first that is installed and stops there, or
 * writes a log line when none is.
 */
#include "OrvelCore/Platform/Linux/LinuxScreenPermissions.h"

#include "OrvelCore/Foundation/Log.h"

#include <gio/gdesktopappinfo.h>

namespace orvel {

void LinuxScreenPermissions::openSettings(const std::string& anchor)
{
    // The settings programs of the common desktops, by desktop entry.
    const char* entries[] = {"gnome-universal-access-panel.desktop", "gnome-accessibility-panel.desktop",
                             "kcm_access.desktop", "xfce4-accessibility-settings.desktop"};
    for (const char* id : entries) {
        // Null means that this desktop lacks the entry, so the next one is tried; the order
        // decides when several are installed.
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id)) {
            g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr);
            g_object_unref(info);
            return;
        }
    }
    Log::write("info", "No accessibility settings to open for " + anchor);
}

} // namespace orvel
