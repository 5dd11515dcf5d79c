/*
 * Gives tests short-lived process state: a scratch folder, redirected standard error, changed
 * environment variables, main-loop waits and an unused port. TempDir and ScopedEnv undo their work
 * in their destructors, while captureStderr puts the descriptor back before it returns. Descriptor
 * 2 and the environment belong to the whole process, so overlapping uses have to be nested.
 */
#include "support/TestSupport.h"
#include <sys/socket.h>
#include <netinet/in.h>

#include "OrvelCore/Foundation/Task.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace orvel::test {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvel-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : tmpl;
}

TempDir::~TempDir()
{
    // With `ec` a failed removal is dropped; an exception leaving a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string captureStderr(const std::function<void()>& fn)
{
    // Text already buffered goes to the real stream, not into the capture.
    std::fflush(stderr);
    char name[] = "/tmp/orvel-stderr-XXXXXX";
    int capture = ::mkstemp(name);
    int saved = ::dup(STDERR_FILENO);
    ::dup2(capture, STDERR_FILENO);
    fn();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string out;
    ::lseek(capture, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(capture, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    ::close(capture);
    ::unlink(name);
    return out;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    // The old value is copied before the variable changes, as getenv's pointer may then go stale;
    // `had_` tells an unset variable from an empty one.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

bool pumpUntil(const std::function<bool()>& condition, int ms)
{
    return runMainLoopUntil(condition, std::chrono::milliseconds(ms));
}

void pumpFor(int ms)
{
    runMainLoopUntil([] { return false; }, std::chrono::milliseconds(ms));
}

int closedLoopbackPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back;
    // a failure leaves 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace orvel::test
