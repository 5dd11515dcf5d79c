/*
 * Runs helper programs for tests: a private X server, optionally with a window manager, and child
 * processes that talk over pipes. Each is started by spawn() and ended by stop() from its owner's
 * destructor. Startup is awaited by polling with a deadline, so a helper that never gets ready
 * costs time but can't hang the test.
 */
#include "support/PrivateDisplay.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvel::test {

namespace {

// Returns the child's pid, or 0 when a pipe can't be made. `out` receives the read end of the
// child's stdout and `in` the write end of its stdin; the caller must close both.
int spawn(const std::vector<std::string>& argv, const std::string& display, int* out, int* in, bool quiet)
{
    int outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started later. The copies dup2 makes on
    // 0 and 1 don't carry the flag, so the child keeps just those.
    if (out && pipe2(outPipe, O_CLOEXEC) != 0)
        return 0;
    if (in && pipe2(inPipe, O_CLOEXEC) != 0)
        return 0;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Ends with the test, even one that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect, and then the signal would never come.
        // A changed parent pid reveals that.
        if (getppid() != parent)
            _exit(127);
        if (out)
            dup2(outPipe[1], 1);
        if (in)
            dup2(inPipe[0], 0);
        if (quiet) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            if (!out)
                dup2(devnull, 1);
        }
        if (!display.empty())
            setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if exec failed. _exit skips the exit handlers and stream buffers inherited
        // from the test.
        _exit(127);
    }
    if (out) {
        // While the parent held this write end, reading would never report end of file after the
        // child exits.
        close(outPipe[1]);
        *out = outPipe[0];
    }
    if (in) {
        close(inPipe[0]);
        *in = inPipe[1];
    }
    return pid;
}

void stop(int pid)
{
    // Guards kill(), for which 0 means the caller's own process group and -1 nearly every process.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Allows 100 waits of 20 ms, about 2 seconds, for a clean exit before SIGKILL. Both paths reap
    // the child, so no zombie remains.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool hasWindowManager(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    // True means look up without creating: None shows that no client has ever named this atom on
    // the server, so there is no property to read.
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success)
            found = data && count == 1;
        if (data)
            XFree(data);
    }
    XCloseDisplay(d);
    return found;
}

} // namespace

PrivateDisplay::PrivateDisplay(bool windowManager, const std::string& size)
{
    int out = -1;
    // With -displayfd 1 the server picks a free display number and writes it to stdout, here the
    // pipe, once it is ready.
    server_ = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp", "-noreset", "+extension",
                     "XTEST", "-dpi", "96"},
                    "", &out, nullptr, true);
    if (!server_)
        return;
    std::string number;
    pollfd p{out, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The number counts only once its newline has arrived, since a read may end partway. "99" and
    // a newline give ":99"; on timeout or early exit the name stays empty.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) > 0) {
            char buffer[64];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<size_t>(n));
        }
    }
    close(out);
    if (number.find('\n') == std::string::npos)
        return;
    name_ = ":" + number.substr(0, number.find('\n'));
    if (windowManager) {
        windowManager_ = spawn({"openbox", "--sm-disable"}, name_, nullptr, nullptr, true);
        // Clients started before the manager is up would go unmanaged, so this waits up to 200
        // times 25 ms, about 5 seconds, then carries on regardless.
        for (int i = 0; i < 200 && !hasWindowManager(name_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // Stopped first because it is a client of the server and would otherwise lose its connection.
    stop(windowManager_);
    stop(server_);
}

const std::string& useOwnDisplay(bool windowManager)
{
    // Built once per process, so the first call's argument decides whether there is a window
    // manager; later arguments have no effect.
    static PrivateDisplay display(windowManager);
    static const std::string name = [] {
        if (display.ok())
            setenv("DISPLAY", display.name().c_str(), 1);
        return display.ok() ? display.name() : std::string();
    }();
    return name;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& display)
{
    pid_ = spawn(argv, display, &out_, &in_, false);
}

ChildProcess::~ChildProcess()
{
    if (in_ >= 0)
        close(in_);
    stop(pid_);
    if (out_ >= 0)
        close(out_);
}

std::string ChildProcess::waitForLine(const std::string& prefix, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Uses up lines as it goes: those without the prefix are dropped, and whatever follows the
        // match stays buffered. With "a", "ready 1" and an unfinished "re" buffered, the prefix
        // "ready" returns "ready 1" and leaves "re".
        for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0)
            return {};
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) {
            close(out_);
            // Marks the end of output, so the next pass returns empty instead of waiting out the
            // deadline, and the destructor doesn't close the descriptor again.
            out_ = -1;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::send(const std::string& line)
{
    if (in_ < 0)
        return;
    std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(in_, text.data(), text.size());
}

} // namespace orvel::test
