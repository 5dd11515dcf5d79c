/*
 * Manages the autostart entry that opens the program at login. The file itself is the only state:
 * the status is parsed from it on every call, turning the setting on writes a new entry for the
 * running executable, and turning it off deletes the file. Both go through the same path function,
 * so they agree on the location as long as the environment stays the same.
 */
#include "OrvelCore/Shell/LoginItem.h"

#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/MainMenu.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace orvel {

std::filesystem::path LoginItem::autostartFile()
{
    // Read each time rather than through GLib, which keeps the first value.
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is passed over, as the base directory rules require absolute
    // paths; an empty HOME also falls through to GLib's answer.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/')
        config = c;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    else
        config = g_get_user_config_dir();
    return config / "autostart" / (std::string(AppConfig::bundleID) + ".desktop");
}

std::filesystem::path LoginItem::executable()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the bare name is used, which leaves finding the program to the
    // desktop's search path.
    return error ? std::filesystem::path("orvel") : path;
}

std::string LoginItem::execArgument(const std::string& argument)
{
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string quoted;
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needsQuotes = argument.empty() || argument.find_first_of(reserved) != std::string::npos;
    if (needsQuotes) {
        quoted = "\"";
        for (char c : argument) {
            // These four characters keep a special meaning inside double quotes, so each gets a
            // backslash; the other reserved ones need only the quotes.
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    // The value is a desktop-entry string: its own escapes apply first when
    // it is read, and "%" introduces field codes.
    std::string value;
    // This second pass must follow the quoting, because it also doubles the backslashes added
    // there: /a$b becomes "/a\$b" and then "/a\\$b". A percent sign alone needs no quotes, so /a%b
    // becomes /a%%b.
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        case '%': value += "%%"; break;
        default: value += c;
        }
    }
    return value;
}

std::string LoginItem::desktopEntry(const std::filesystem::path& executable)
{
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Orvel\n"
                       "Comment=") +
           MainMenu::openAtLoginTooltip +
           "\n"
           "Exec=" +
           execArgument(executable.string()) +
           "\n"
           "Icon=" +
           AppConfig::bundleID +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

LoginItem::Status LoginItem::status()
{
    GKeyFile* file = g_key_file_new();
    bool loaded = g_key_file_load_from_file(file, autostartFile().c_str(), G_KEY_FILE_NONE, nullptr);
    Status status = Status::notRegistered;
    if (loaded) {
        // A key that is missing or not a boolean gives an error and so takes the fallback; an
        // entry with neither key therefore counts as enabled.
        auto flag = [&](const char* key, bool fallback) {
            GError* error = nullptr;
            gboolean value = g_key_file_get_boolean(file, "Desktop Entry", key, &error);
            if (error) {
                g_error_free(error);
                return fallback;
            }
            return static_cast<bool>(value);
        };
        if (!flag("Hidden", false) && flag("X-GNOME-Autostart-enabled", true))
            status = Status::enabled;
    }
    g_key_file_free(file);
    return status;
}

void LoginItem::set(bool openAtLogin)
{
    const auto file = autostartFile();
    if (openAtLogin) {
        std::error_code ignored;
        // The result can be ignored: if the folder is still missing, the write below fails and is
        // logged.
        std::filesystem::create_directories(file.parent_path(), ignored);
        std::string error;
        if (!files::writeAtomically(file, desktopEntry(executable()), 0644, &error))
            Log::write("warn", "Open at Login: " + error);
    } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        // A file that was already absent (ENOENT) is the wanted outcome and is not logged.
        Log::write("warn", std::string("Open at Login: ") + std::strerror(errno));
    }
    // This desktop asks for no approval of autostart entries, so there is no
    // settings pane to open.
}

} // namespace orvel
