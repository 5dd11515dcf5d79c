#pragma once

#include <filesystem>
#include <string>

namespace orvel {

// Starting the program at login, as an autostart entry of the desktop
// ($XDG_CONFIG_HOME/autostart/com.orvel.ai.mac.desktop).
struct LoginItem {
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    // Enabled when the entry exists and is not switched off (Hidden=true or
    // X-GNOME-Autostart-enabled=false); otherwise not registered.
    static Status status();
    // Writes the entry (true) or removes it (false). A failure is logged as
    // "Open at Login: <reason>" at level warn and nothing else is reported.
    static void set(bool openAtLogin);

    static std::filesystem::path autostartFile();
    // The entry that starts `executable`.
    static std::string desktopEntry(const std::filesystem::path& executable);
    // One argument of an Exec line: quoted when it holds a reserved
    // character, with the string escapes of a desktop entry applied and "%"
    // doubled, so that the desktop runs exactly that program.
    static std::string execArgument(const std::string& argument);
    // The running program.
    static std::filesystem::path executable();
};

} // namespace orvel
