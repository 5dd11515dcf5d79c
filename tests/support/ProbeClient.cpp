/*
 * Runs the real program as a child process, talks to it through files in a folder both can reach,
 * and helps tests keep and measure its pictures. ProbeClient::send() places a command file and
 * polls for the reply file of the same id; evals, actions, snapshots and the polling waits go
 * through it. OrvelProcess owns the temporary home, the child's pid and the client, and gives the
 * client callbacks that end a wait once the child has exited. start() comes before any request,
 * since it makes the probe folder and launches the program; running() and stop() collect the exit
 * status.
 */
#include "support/ProbeClient.h"

#include "support/Standin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvel::test {

namespace {

// A file that is missing or cannot be opened reads as empty text, without an error. So log() is
// empty before the first start, and pngSize() finds too few bytes and gives nothing.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// O_EXCL makes a file that already has this name an error instead of overwriting it, and mode 0600
// keeps it to the current user.
void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("probe client: cannot write " + path.string() + ": " + std::strerror(errno));
    const char* p = bytes.data();
    size_t left = bytes.size();
    // write() may take fewer bytes than asked for: of 10 bytes with 4 taken, p moves on by 4, left
    // falls to 6 and the rest goes out in the next round. A call interrupted by a signal is
    // repeated unchanged.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("probe client: cannot write " + path.string());
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

ProbeClient::ProbeClient(std::filesystem::path directory) : directory_(std::move(directory)) {}

Json ProbeClient::send(const Json& command, std::chrono::milliseconds timeout)
{
    // The id ties a reply to its command: in process 812 the first command is cmd-t812-1.json and
    // its reply out-t812-1.json. The counter grows with each send, so a reply that comes after a
    // time-out is never taken for the answer to a later command of this client.
    std::string id = "t" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
    const auto reply = directory_ / ("out-" + id + ".json");
    const auto hidden = directory_ / (".client-" + id);
    writeFile(hidden, command.dump());
    // Both names lie in one directory, hence on one file system, which rename() needs to put the
    // complete file in place in a single step.
    if (::rename(hidden.c_str(), (directory_ / ("cmd-" + id + ".json")).c_str()) != 0)
        throw std::runtime_error("probe client: cannot place the command: " + std::string(std::strerror(errno)));

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The reply is looked for before the exit and time checks, so one that arrived during the last
    // sleep still counts even if the deadline has passed meanwhile.
    while (!std::filesystem::exists(reply)) {
        if (alive && !alive())
            throw std::runtime_error("probe client: the program ended before it answered " + command.dump()
                                     + (failure ? "\n" + failure() : std::string()));
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("probe client: no answer to " + command.dump() + " within "
                                     + std::to_string(timeout.count()) + " ms"
                                     + (failure ? "\n" + failure() : std::string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Parsed as soon as the file exists, without a second try: the program has to place its reply
    // whole, as send() does with the command.
    auto parsed = json::tryParse(readFile(reply));
    // Removed before the check below, so a malformed reply does not stay behind in the folder
    // either.
    std::filesystem::remove(reply);
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("probe client: the reply to " + command.dump() + " is not a JSON object");
    return *parsed;
}

// The "world" key is sent only for the extension world; without it the program uses its default.
// The wait is send()'s own 30 seconds.
Json ProbeClient::eval(const std::string& js, const std::string& target, bool extensionWorld)
{
    Json command = {{"cmd", "eval"}, {"js", js}, {"target", target}};
    if (extensionWorld)
        command["world"] = "extension";
    return send(command);
}

// The result is JSON text inside a JSON string, so a number arrives as "2" with type string, and a
// page's string keeps its inner quotes.
std::string ProbeClient::evalResult(const std::string& js, const std::string& target, bool extensionWorld)
{
    Json reply = eval(js, target, extensionWorld);
    if (!reply.contains("result") || !reply["result"].is_string())
        throw std::runtime_error("probe client: eval in " + target + " failed: " + reply.dump());
    return reply["result"].get<std::string>();
}

// Without an argument the "arg" key is left out altogether; an empty string is still sent as an
// argument.
Json ProbeClient::action(const std::string& name, std::optional<std::string> argument,
                         std::chrono::milliseconds timeout)
{
    Json command = {{"cmd", "action"}, {"name", name}};
    if (argument)
        command["arg"] = *argument;
    return send(command, timeout);
}

// A reply without "files" gives an empty list, not an error, so a caller that needs a picture has
// to check for one.
std::vector<std::filesystem::path> ProbeClient::snapshot()
{
    Json reply = send({{"cmd", "snapshot"}});
    std::vector<std::filesystem::path> files;
    for (const auto& file : reply.value("files", Json::array()))
        files.emplace_back(file.get<std::string>());
    return files;
}

// The deadline is looked at only between evals, and each eval may wait up to send()'s 30 seconds.
// With the default 20 seconds, an eval begun just before the end can stretch the whole call to
// about 50. What send() throws, such as for an exited program, passes straight through.
void ProbeClient::waitForResult(const std::string& js, const std::string& target, const std::string& expected,
                                bool extensionWorld, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Json reply = eval(js, target, extensionWorld);
        // An error reply has no "result" and compares as null, which equals no text, so it leads
        // to another try. `expected` is JSON text: a page string Done has to be given with its
        // quotes.
        if (reply.value("result", Json()) == expected)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("probe client: " + js + " in " + target + " never gave " + expected
                                     + "; last reply: " + reply.dump() + (failure ? "\n" + failure() : std::string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Json ProbeClient::waitFor(const std::function<bool(const Json&)>& predicate, std::chrono::milliseconds timeout,
                          const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Json last;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Near the deadline a request still gets 5 seconds: with 300 ms left, or a negative rest,
        // it waits up to 5000 ms. A slow answer then still reaches the predicate, and a failure
        // can report a last state.
        last = send({{"cmd", "state"}}, std::max(left, std::chrono::milliseconds(5000)));
        if (predicate(last))
            return last;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("probe client: the state never showed " + (what.empty() ? "the condition" : what)
                                     + "; last state:\n" + last.dump(2)
                                     + (failure ? "\n" + failure() : std::string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The callbacks hold `this`, so the object has to stay where it was made; its copy operations are
// deleted. alive() is more than a question: running() also collects the child when it has exited.
OrvelProcess::OrvelProcess() : probe_(std::make_unique<ProbeClient>(home_.path() / "probe"))
{
    probe_->alive = [this] { return running(); };
    probe_->failure = [this] { return "orvel's log:\n" + log(); };
}

// The body runs before the members are destroyed, so the home folder and the client still exist
// while the program shuts down.
OrvelProcess::~OrvelProcess() { stop(); }

void OrvelProcess::start(const Standin& standin, std::vector<std::pair<std::string, std::string>> env,
                         std::chrono::milliseconds timeout)
{
    auto all = standin.env();
    all.insert(all.end(), env.begin(), env.end());
    start(std::move(all), timeout);
}

std::vector<std::string> programEnvironment(const std::filesystem::path& home,
                                            const std::vector<std::pair<std::string, std::string>>& env)
{
    for (const char* folder : {"data", "config", "cache"})
        std::filesystem::create_directories(home / folder);
    // The desktop's GTK settings (no animations, no caret blink: pictures
    // that can be compared, and no frames drawn for motion nobody watches)
    // follow the program into its own folders, unless the test put its own.
    if (const char* config = std::getenv("XDG_CONFIG_HOME")) {
        const auto session = std::filesystem::path(config) / "gtk-4.0" / "settings.ini";
        const auto own = home / "config" / "gtk-4.0" / "settings.ini";
        // Copying the settings is a convenience: a failure here goes into `ignored` and the
        // program starts with its own defaults.
        std::error_code ignored;
        if (std::filesystem::exists(session) && !std::filesystem::exists(own)) {
            std::filesystem::create_directories(own.parent_path(), ignored);
            std::filesystem::copy_file(session, own, ignored);
        }
    }

    // This process's environment, with the program's own folders, then the
    // caller's settings over it.
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Split at the first "=", so a value may contain more of them: "A=b=c" gives name A and
        // value "b=c". Entries without one are dropped.
        auto eq = text.find('=');
        if (eq != std::string::npos)
            values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    values["XDG_DATA_HOME"] = (home / "data").string();
    values["XDG_CONFIG_HOME"] = (home / "config").string();
    values["XDG_CACHE_HOME"] = (home / "cache").string();
    // Applied last and in order, so `env` may replace even the XDG folders set above, and the map
    // leaves a single entry for each name.
    for (auto& [name, value] : env)
        values[name] = value;
    std::vector<std::string> texts;
    for (const auto& [name, value] : values)
        texts.push_back(name + "=" + value);
    return texts;
}

void OrvelProcess::start(std::vector<std::pair<std::string, std::string>> env, std::chrono::milliseconds timeout)
{
    // A program that exited by itself still counts as running here until running() or stop() has
    // collected it and reset pid_.
    if (pid_ > 0)
        throw std::runtime_error("orvel is already running");
    // The same home serves each start of this object, so a program started again after stop()
    // finds the data of its earlier run. Only the log is emptied, by O_TRUNC below.
    const auto& home = home_.path();
    ::mkdir(probeDirectory().c_str(), 0700);
    // Put first, so a caller's own ORVEL_DEBUG_DIR would win; probe_ would still look in
    // probeDirectory() and get no answer.
    env.insert(env.begin(), {"ORVEL_DEBUG_DIR", probeDirectory().string()});
    std::vector<std::string> texts = programEnvironment(home, env);
    // These pointers lead into `texts`, which must not change or go away before execve(). The
    // arrays are built before fork() because the child of a process with several threads should
    // allocate no memory before exec.
    std::vector<char*> envp;
    for (auto& text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    const std::string program = ORVEL_EXECUTABLE;
    const std::string logFile = (home / "orvel.log").string();
    const char* argv[] = {program.c_str(), nullptr};
    int logFd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0)
        throw std::runtime_error("orvel: cannot open its log file " + logFile);
    // Read before the fork for the child's check: if the parent died before prctl() took effect,
    // no death signal would come, but getppid() would differ and the child quits. The signal
    // follows the thread that forked, so that thread has to outlive the program.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // The program must not outlive a test process that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
        ::_exit(127);
    }
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0)
        throw std::runtime_error(std::string("orvel: fork failed: ") + std::strerror(errno));
    pid_ = pid;
    // Should execve() fail, the child exits with 127; the client's alive() notices this while
    // waiting below and throws long before `timeout` is used up. When the wait fails with the
    // program still alive, pid_ stays set and the destructor ends it.
    status_ = -1;

    // Up once the probe answers.
    probe_->send({{"cmd", "state"}}, timeout);
}

bool OrvelProcess::running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    // A successful waitpid() frees the pid for reuse by the system, so pid_ is cleared at once and
    // no later kill() can hit a stranger. The status is kept for stop(); death by a signal is
    // recorded as -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

int OrvelProcess::stop(std::chrono::milliseconds grace)
{
    // A program that ended by itself with status 3 makes this return 3, and a repeated stop()
    // returns the same status again.
    if (!running())
        return status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    // Zero means the child is still alive. After `grace`, SIGKILL cannot be caught or ignored, so
    // the blocking waitpid() that follows it comes back.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            status_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
}

std::string OrvelProcess::log() const { return readFile(home_.path() / "orvel.log"); }

std::vector<std::filesystem::path> keepShots(const std::vector<std::filesystem::path>& files, const std::string& label)
{
    std::string name = "unnamed";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized tests have slashes in their names, which would make nested folders:
    // "Pages/Shots.Opens/0" becomes "Pages_Shots.Opens_0".
    for (auto& c : name)
        if (c == '/')
            c = '_';
    const std::filesystem::path folder = std::filesystem::path(ORVEL_BINARY_DIR) / "test-shots" / name;
    // The first pictures of a test in this run replace those of earlier runs.
    static std::map<std::string, int> taken;
    // Counts the calls for each test in this process, labelled or not: a labelled first call
    // followed by one without a label gives "shot2".
    int& count = taken[name];
    if (count == 0) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ++count;
    std::filesystem::create_directories(folder);
    const std::string prefix = label.empty() ? "shot" + std::to_string(count) : label;
    std::vector<std::filesystem::path> copies;
    for (const auto& file : files) {
        // "snap-<id>-<view>.png": the view's name is after the last dash.
        std::string base = file.filename().string();
        auto dash = base.rfind('-');
        // "snap-7-canvas0.png" gives "canvas0.png", stored as "shot1-canvas0.png". A view name
        // with a dash of its own would keep only its last part, and a second call with the same
        // label replaces the earlier copies.
        std::string view = dash == std::string::npos ? base : base.substr(dash + 1);
        auto target = folder / (prefix + "-" + view);
        std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing);
        copies.push_back(target);
    }
    return copies;
}

std::optional<std::pair<int, int>> pngSize(const std::filesystem::path& file)
{
    std::string head = readFile(file).substr(0, 24);
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    // The length is tested first, so the fixed offsets below stay inside `head`. In a PNG the IHDR
    // chunk comes first, with its type at byte 12, the width at 16 and the height at 20.
    if (head.size() < 24 || head.compare(0, 8, signature) != 0 || head.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    // Reads four bytes, highest first: 00 00 05 00 is 5 * 256 = 1280. The casts to unsigned char
    // keep bytes from 0x80 up from turning negative where char is signed.
    auto number = [&](size_t at) {
        return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16)
               | (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
    };
    return std::make_pair(static_cast<int>(number(16)), static_cast<int>(number(20)));
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Asked once more after the limit, so a change during the last sleep counts and a limit of
    // zero still asks once.
    return condition();
}

// Matches any part of an entry, so "Dialog" finds "[GtkMessageDialog]" and an empty `entry` finds
// any text entry. Entries that are not strings are passed over.
bool hasWindow(const Json& state, const std::string& entry)
{
    const Json& windows = state["windows"];
    return windows.is_array() && std::any_of(windows.begin(), windows.end(), [&](const Json& w) {
               return w.is_string() && w.get<std::string>().find(entry) != std::string::npos;
           });
}

} // namespace orvel::test
