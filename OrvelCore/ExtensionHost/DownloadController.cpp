/*
 * Gives each download a path in one folder and reveals the file once it has finished.
 * decideDestination cleans the suggested name, looks for a path that is neither on disk nor
 * promised to a running download, and records it under the download's id. downloadFinished and
 * downloadFailed remove that record, which frees the name for the in-memory check.
 */
#include "OrvelCore/ExtensionHost/DownloadController.h"

#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

namespace orvel {

namespace fs = std::filesystem;

DownloadController::DownloadController(Reveal reveal, fs::path folder)
    : reveal_(std::move(reveal)), folder_(std::move(folder))
{
}

std::optional<std::string> DownloadController::decideDestination(Id download, const std::string& suggestedName)
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // Two downloads of the same name at once must not choose the same file:
    // a running download's file may not exist yet.
    fs::path chosen = unique(folder_ / cleanedName(suggestedName), [this](const fs::path& path) {
        for (const auto& [id, destination] : destinations_)
            if (destination == path)
                return true;
        return false;
    });
    destinations_[download] = chosen;
    return chosen.string();
}

void DownloadController::downloadFinished(Id download)
{
    // An id without a record is ignored. The path is copied before the erase, which would leave a
    // reference to it dangling, and the record is gone by the time the callback runs.
    auto it = destinations_.find(download);
    if (it == destinations_.end())
        return;
    fs::path file = it->second;
    destinations_.erase(it);
    if (reveal_)
        reveal_(file);
}

void DownloadController::downloadFailed(Id download, const std::string& description)
{
    destinations_.erase(download);
    Log::write("warn", "Download failed: " + description);
}

std::string DownloadController::cleanedName(const std::string& suggested)
{
    std::string name;
    name.reserve(suggested.size());
    for (char c : suggested) {
        // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative and would pass
        // as control characters without this cast.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            continue; // a control character, NUL included, has no place in a file name
        // Separators become dashes, so "a/b:c.pdf" turns into "a-b-c.pdf" and stays one path
        // component.
        name += (c == '/' || c == ':') ? '-' : c;
    }
    // An empty name stays blank, as neither test finds a visible character. Valid UTF-8 is checked
    // by code point, which also catches Unicode spaces; other bytes cannot be decoded and get the
    // ASCII test.
    bool blank = true;
    if (g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr)) {
        for (const char* p = name.c_str(); *p && blank; p = g_utf8_next_char(p))
            blank = g_unichar_isspace(g_utf8_get_char(p));
    } else {
        blank = name.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    }
    // "." and ".." would name a folder, not a file in the Downloads folder.
    if (blank || name == "." || name == "..")
        return "download";
    return name;
}

fs::path DownloadController::unique(const fs::path& candidate, const std::function<bool(const fs::path&)>& taken)
{
    std::error_code ec;
    auto used = [&](const fs::path& path) {
        // symlink_status does not follow links, so a link whose target is missing still counts as
        // used.
        return fs::exists(fs::symlink_status(path, ec)) || (taken && taken(path));
    };
    if (!used(candidate))
        return candidate;
    const std::string base = candidate.stem().string();
    const std::string extension = candidate.extension().string(); // with its dot, or empty
    // Numbering starts at 2 and goes before the last extension: "report.pdf" becomes "report
    // 2.pdf", and "a.tar.gz" becomes "a.tar 2.gz".
    for (int n = 2; n <= 999; ++n) {
        fs::path next = candidate.parent_path() / (base + " " + std::to_string(n) + extension);
        if (!used(next))
            return next;
    }
    return candidate;
}

fs::path DownloadController::destination(const std::string& suggested, const fs::path& folder)
{
    // No `taken` test is passed, so only files on disk count here, not those promised to running
    // downloads.
    return unique(folder / cleanedName(suggested));
}

fs::path DownloadController::downloadsFolder()
{
    // GLib owns this string, so it is not freed; it is null when no download directory is
    // configured.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (folder)
        return folder;
    return fs::path(g_get_home_dir()) / "Downloads";
}

} // namespace orvel
