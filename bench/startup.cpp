// Prints, in the form "name: median X ms, p99 Y ms, n N" that scripts/bench
// reads, how long the real `orvel` takes from its start (fork and exec) to
//   startup_ready          the line "Extension ... is running": the
//                          background page has said "host.ready"
//   startup_first_child    its first child process (the web engine's first
//                          process), as a marker of how much runs before it
//   startup_loader         `orvel --version` from its start to its end: the
//                          dynamic loader with the program's libraries, which
//                          every start pays before main()
// Each sample is one launch against the stand-in service with its own
// folders; the folders of a home are made by one launch that is not
// counted, so the samples are ordinary starts, not first ones. Compare
// startup_ready with a cold page load in a new web process.
//   bench_startup [LAUNCHES]     (default 5; needs a display and a bus:
//                                 run it inside scripts/desktop-session)
// With ORVEL_BENCH_TIMELINE set, the program's output of the last start goes
// to standard error, each line with the time it arrived.
#include "bench/support/BenchFigures.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef ORVEL_EXECUTABLE
#error "ORVEL_EXECUTABLE must name the orvel program"
#endif

using namespace orvel;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms;

namespace {

struct Launch {
    std::optional<double> ready;
    std::optional<double> firstChild;
    std::string log;
};

// ORVEL_BENCH_PROGRAM times another build of the program (to compare two
// versions in the same run); it must sit beside its resources.
std::string benchProgram()
{
    const char* other = std::getenv("ORVEL_BENCH_PROGRAM");
    return other && *other ? other : ORVEL_EXECUTABLE;
}

bool hasChild(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string text;
    std::getline(in, text);
    return !text.empty();
}

// One start of the program, timed until its background page is ready; then
// it is asked to quit and reaped, so that the next start is the primary
// instance again.
Launch launch(const fs::path& home, const std::vector<std::pair<std::string, std::string>>& standinEnv)
{
    // No probe: the program starts as a student's does.
    auto env = standinEnv;
    env.emplace_back("ORVEL_DEBUG_DIR", "");
    env.emplace_back("ORVEL_BENCH_PROGRAM", "");
    std::vector<std::string> texts = test::programEnvironment(home, env);
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("bench_startup: no pipe");
    const std::string program = benchProgram();
    const char* argv[] = {program.c_str(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        int nullFd = ::open("/dev/null", O_RDONLY);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (pid < 0)
        throw std::runtime_error("bench_startup: fork failed");

    Launch result;
    std::string pending;
    const auto limit = t0 + std::chrono::seconds(60);
    while (!result.ready && Clock::now() < limit) {
        // Short polls, so that the first child is seen within a millisecond.
        pollfd fd{pipeFds[0], POLLIN, 0};
        int n = ::poll(&fd, 1, 1);
        if (!result.firstChild && hasChild(pid))
            result.firstChild = ms(Clock::now() - t0);
        if (n <= 0)
            continue;
        char buffer[4096];
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break; // the program ended
        const double at = ms(Clock::now() - t0);
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%8.1f ms  ", at);
            result.log += stamp + line + "\n";
            if (line.find("info: Extension ") != std::string::npos && line.find(" is running") != std::string::npos)
                result.ready = at;
        }
    }
    ::kill(pid, SIGTERM);
    // Drain what it still says, so that it never blocks on a full pipe.
    for (;;) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0)
            break;
        char buffer[4096];
        if (::read(pipeFds[0], buffer, sizeof buffer) <= 0)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return result;
}

// One `--version` run: the program loads all its libraries, prints one
// line and ends before it touches a display or a bus.
double versionRun(const std::string& program)
{
    const char* argv[] = {program.c_str(), "--version", nullptr};
    const auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int nullFd = ::open("/dev/null", O_RDWR);
        ::dup2(nullFd, STDOUT_FILENO);
        ::dup2(nullFd, STDERR_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("bench_startup: fork failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("bench_startup: " + program + " --version failed");
    return ms(Clock::now() - t0);
}

} // namespace

int main(int argc, char** argv)
{
    const int launches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "bench_startup needs a display and a session bus: run it inside scripts/desktop-session\n");
        return 1;
    }
    test::Standin standin;
    standin.start();
    test::TempDir home;

    // The first start makes the program's folders and files.
    Launch first = launch(home.path(), standin.env());
    if (!first.ready) {
        std::fprintf(stderr, "bench_startup: the program never said its extension is running:\n%s", first.log.c_str());
        return 1;
    }
    std::vector<double> ready, child;
    std::string lastLog;
    for (int i = 0; i < launches; ++i) {
        Launch run = launch(home.path(), standin.env());
        if (!run.ready) {
            std::fprintf(stderr, "bench_startup: a start never got ready:\n%s", run.log.c_str());
            return 1;
        }
        ready.push_back(*run.ready);
        lastLog = run.log;
        if (run.firstChild)
            child.push_back(*run.firstChild);
    }
    if (std::getenv("ORVEL_BENCH_TIMELINE") && !lastLog.empty())
        std::fprintf(stderr, "%s", lastLog.c_str());
    std::vector<double> loader;
    for (int i = 0; i < 5 * launches; ++i)
        loader.push_back(versionRun(benchProgram()));
    bench::printFigure("startup_ready", ready);
    bench::printFigure("startup_first_child", child);
    bench::printFigure("startup_loader", loader);
    return 0;
}
