/*
 * Finds the program's resource folder once per process and serves paths and script texts from it.
 * The folder and script getters go through bundle(), which calls locate() on first use and keeps
 * the answer under a mutex.
 */
#include "OrvelCore/Shell/AppResources.h"

#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"

#include <mutex>
#include <optional>

#ifndef ORVEL_BUILD_RESOURCES
#define ORVEL_BUILD_RESOURCES ""
#endif
#ifndef ORVEL_INSTALL_RESOURCES
#define ORVEL_INSTALL_RESOURCES ""
#endif

namespace orvel {

namespace fs = std::filesystem;

namespace {
std::mutex bundleMutex;
std::optional<fs::path> bundlePath;

bool isResourceFolder(const fs::path& folder)
{
    std::error_code ec;
    // An empty path is refused first, because joined with "Host" it would name a folder in the
    // current directory. The error code turns a failed lookup into false instead of an exception.
    return !folder.empty() && fs::is_directory(folder / "Host", ec);
}
} // namespace

// The first candidate with a "Host" folder wins: /opt/a/bin/orvel gives /opt/a/share/orvel. An
// empty path means none was found.
fs::path AppResources::locate(const fs::path& executable)
{
    const fs::path candidates[] = {
        executable.parent_path().parent_path() / "share" / "orvel",
        fs::path(ORVEL_INSTALL_RESOURCES),
        fs::path(ORVEL_BUILD_RESOURCES),
    };
    for (const auto& candidate : candidates)
        if (isResourceFolder(candidate))
            return candidate;
    return {};
}

const fs::path& AppResources::bundle()
{
    std::lock_guard lock(bundleMutex);
    // A failed search is stored too, as an empty path, so it is logged once and not repeated.
    if (!bundlePath) {
        std::error_code ec;
        fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        bundlePath = locate(exe);
        if (bundlePath->empty())
            Log::write("error", "The program's resources (share/orvel/Host) were not found beside " + exe.string() + ".");
    }
    return *bundlePath;
}

fs::path AppResources::hostFolder() { return bundle() / "Host"; }
fs::path AppResources::extensionFolder() { return bundle() / "Extension"; }

std::string AppResources::hostScript(const std::string& name)
{
    // ".." holds no slash, so it needs its own test to stay inside the folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return {};
    return files::readText(hostFolder() / name).value_or("");
}

void AppResources::overrideForTesting(const fs::path& folder)
{
    std::lock_guard lock(bundleMutex);
    bundlePath = folder;
}

} // namespace orvel
