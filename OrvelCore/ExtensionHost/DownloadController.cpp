#include "OrvelCore/ExtensionHost/DownloadController.h"

#include <glib.h>

namespace orvel {

namespace fs = std::filesystem;

std::string DownloadController::cleanedName(const std::string& suggested)
{
    std::string name = suggested;
    for (char& c : name)
        if (c == '/' || c == ':')
            c = '-';
    bool blank = true;
    for (const char* p = name.c_str(); *p && blank; p = g_utf8_next_char(p))
        blank = g_unichar_isspace(g_utf8_get_char_validated(p, -1));
    // ".." and "." would name a folder, not a file in the Downloads folder.
    if (blank || name == "." || name == "..")
        return "download";
    return name;
}

fs::path DownloadController::unique(const fs::path& candidate)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)))
        return candidate;
    const std::string base = candidate.stem().string();
    const std::string extension = candidate.extension().string(); // with its dot, or empty
    for (int n = 2; n <= 999; ++n) {
        fs::path next = candidate.parent_path() / (base + " " + std::to_string(n) + extension);
        if (!fs::exists(fs::symlink_status(next, ec)))
            return next;
    }
    return candidate;
}

fs::path DownloadController::destination(const std::string& suggested, const fs::path& folder)
{
    return unique(folder / cleanedName(suggested));
}

fs::path DownloadController::downloadsFolder()
{
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder)
        return folder;
    return fs::path(g_get_home_dir()) / "Downloads";
}

} // namespace orvel
