/*
 * Reads whole files, replaces them through a temporary file and a rename, sets damaged ones aside,
 * and gets folders ready for use. makeDirectory is the shared base: prepareDirectory wraps it in a
 * check that yields a sentence for people, and writeAtomically calls it when the parent folder is
 * missing. The functions share no state, so what links one call to the next is the file system
 * itself and, within a call, errno.
 */
#include "OrvelCore/Foundation/Files.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel::files {

namespace fs = std::filesystem;

std::optional<std::string> readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file sets the fail bit on buffer, not on in, so it passes this test and comes back
    // as an empty string rather than as nothing.
    if (in.bad())
        return std::nullopt;
    return buffer.str();
}

bool makeDirectory(const fs::path& path, mode_t mode, std::string* error)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    std::error_code statError;
    // The outcome is judged by whether a folder stands at path, not by ec, so one that exists by
    // now counts as success even if creating it reported an error.
    if (!fs::is_directory(path, statError)) {
        if (error)
            *error = ec ? ec.message() : statError ? statError.message() : std::strerror(ENOTDIR);
        return false;
    }
    ::chmod(path.c_str(), mode);
    return true;
}

std::optional<std::string> prepareDirectory(const fs::path& path, mode_t mode)
{
    // A file where a folder should be is the likely fault, and the one a
    // person can mend: name that file rather than the folder below it.
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        std::error_code ec;
        // Looks at the link itself, so a dangling link counts as being in the way; the status call
        // below follows links, so a link to a folder is accepted.
        auto status = fs::symlink_status(at, ec);
        if (!ec && fs::exists(status)) {
            if (!fs::is_directory(fs::status(at, ec)))
                return "The folder " + path.string() + " cannot be made because a file is in the way: " + at.string() +
                       ". Move or rename that file, then start again.";
            break;
        }
        // The parent of the root is the root, so without this stop the climb would never end.
        if (at == at.parent_path())
            break;
    }
    std::string why;
    if (!makeDirectory(path, mode, &why))
        return "The folder " + path.string() + " cannot be made: " + why + ".";
    // Making a file in a folder needs both write and search permission on it.
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return "The folder " + path.string() + " cannot be written to: " + std::strerror(errno) + ".";
    return std::nullopt;
}

bool writeAtomically(const fs::path& path, const std::string& contents, mode_t mode, std::string* error)
{
    // Reads errno when called, which is why the failure paths below save it before close or unlink
    // and restore it afterwards.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return false;
    };
    fs::path dir = path.parent_path();
    std::string why;
    if (!dir.empty() && !fs::is_directory(dir) && !makeDirectory(dir, 0700, &why)) {
        // errno says nothing about the folder here; the reason does.
        if (error)
            *error = "cannot create " + dir.string() + ": " + why;
        return false;
    }

    // The temporary file sits beside the target because rename cannot cross file systems. For
    // notes.txt the pattern is .notes.txt.XXXXXX, and mkstemp writes the real name back into tmpl.
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return fail("cannot create a temporary file in " + dir.string());
    ::fchmod(fd, mode);
    const char* p = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int saved = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            errno = saved;
            return fail("cannot write " + path.string());
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("cannot flush " + path.string());
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        return fail("cannot replace " + path.string());
    }
    // The rename is recorded in the folder, so that is synced too. By now the target is already
    // replaced, so failing to open the folder does not turn the result into false.
    int dirfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

fs::path keepAside(const fs::path& path)
{
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    fs::path aside = path;
    aside += std::string(".corrupt-") + stamp;
    // Two files set aside within one second would share a name, so -1, -2 and so on are tried,
    // each built afresh from path so that suffixes do not pile up.
    for (int n = 1; fs::exists(aside); ++n) {
        aside = path;
        aside += std::string(".corrupt-") + stamp + "-" + std::to_string(n);
    }
    std::error_code ec;
    fs::rename(path, aside, ec);
    return aside;
}

} // namespace orvel::files
