#pragma once

// Driving the real `orvel` through its developer probe, for e2e tests.
//
//   // ctest: RESOURCE_LOCK orvel-app-id     (one orvel per desktop session)
//   // ctest: RESOURCE_LOCK keyring          (it keeps its session there)
//   TEST(MyWindow, ShowsItself)
//   {
//       test::Standin standin;
//       standin.start();
//       test::OrvelProcess orvel;
//       orvel.start(standin);                  // own XDG folders, ORVEL_DEBUG_DIR set
//       test::ProbeClient& probe = orvel.probe();
//       Json state = probe.waitFor([](const Json& s) { return s.value("backgroundReady", false); });
//       EXPECT_EQ(state["account"], "signedOut");
//       probe.action("openCanvas", standin.canvasOrigin() + "/");
//       probe.waitFor([](const Json& s) { return s["canvasTabs"].size() == 1; }, 30s, "a Canvas tab");
//       EXPECT_EQ(probe.evalResult("return document.title", "canvas0"), "\"Log In to Canvas\"");
//       EXPECT_EQ(probe.evalResult("return typeof chrome", "canvas0", true), "\"object\""); // extension world
//       // Copies into build/test-shots/<Suite.Test>/ as canvas-canvas0.png, canvas-window.png:
//       auto shots = test::keepShots(probe.snapshot(), "canvas");
//       EXPECT_TRUE(test::pngSize(shots.at(0)));         // look at the pictures yourself, too
//   }   // orvel quits (SIGTERM, then SIGKILL after a grace period)
//
// Every call that waits has a time limit and throws std::runtime_error when
// it runs out or the program exits, with the program's log in the message.

#include "OrvelCore/Foundation/Json.h"
#include "support/TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

class Standin;

// The probe's client: writes each command under a hidden name and renames it
// into place (the program never reads half a command), then waits for its
// reply.
class ProbeClient {
public:
    explicit ProbeClient(std::filesystem::path directory);

    // Sends one command and returns its reply.
    Json send(const Json& command, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    Json state() { return send({{"cmd", "state"}}); }
    // The reply of an eval: {"result": JSON text} or {"error": text}.
    Json eval(const std::string& js, const std::string& target = "main", bool extensionWorld = false);
    // The result text of an eval; throws when the reply is an error.
    std::string evalResult(const std::string& js, const std::string& target = "main", bool extensionWorld = false);
    Json action(const std::string& name, std::optional<std::string> argument = std::nullopt,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Takes pictures; returns the files of the reply.
    std::vector<std::filesystem::path> snapshot();
    // Runs `js` in `target` until its result text is `expected` (a page
    // still loading, a view not there yet count as not yet); throws on
    // time-out with the last reply.
    void waitForResult(const std::string& js, const std::string& target, const std::string& expected,
                       bool extensionWorld = false, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Asks for the state until `predicate` holds; returns that state. On
    // time-out throws with `what` and the last state.
    Json waitFor(const std::function<bool(const Json& state)>& predicate,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20), const std::string& what = "");

    const std::filesystem::path& directory() const { return directory_; }
    // Told before each wait and poll: false ends the wait at once (the
    // program has exited); `failure` then describes why.
    std::function<bool()> alive;
    std::function<std::string()> failure;

private:
    std::filesystem::path directory_;
    unsigned counter_ = 0;
};

// The real `orvel` as a child process with ORVEL_DEBUG_DIR set, its own
// XDG data, config and cache folders in a fresh temporary directory, and its
// output in a log file.
class OrvelProcess {
public:
    OrvelProcess();
    ~OrvelProcess();
    OrvelProcess(const OrvelProcess&) = delete;
    OrvelProcess& operator=(const OrvelProcess&) = delete;

    // Starts against the stand-in and waits (bounded) until the probe answers.
    void start(const Standin& standin, std::vector<std::pair<std::string, std::string>> env = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Starts with exactly these settings on top of this process's environment.
    void start(std::vector<std::pair<std::string, std::string>> env,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Asks it to quit (SIGTERM), then kills it after `grace`; returns its
    // exit status (-1 when it had to be killed or was not running).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
    bool running();
    pid_t pid() const { return pid_; }

    ProbeClient& probe() { return *probe_; }
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path probeDirectory() const { return home_.path() / "probe"; }
    // Everything the program wrote to its standard output and error.
    std::string log() const;

private:
    TempDir home_;
    pid_t pid_ = -1;
    int status_ = -1;
    std::unique_ptr<ProbeClient> probe_;
};

// The environment `orvel` is started with in tests and benches, as
// NAME=value texts: this process's, with the program's own data, config and
// cache folders below `home` (made when missing; the desktop's GTK settings
// copied in), then `env` over it.
std::vector<std::string> programEnvironment(const std::filesystem::path& home,
                                            const std::vector<std::pair<std::string, std::string>>& env);

// Copies snapshot files into build/test-shots/<Suite.Test>/ (the running
// test's name), so that a person can look at what the program showed, as
// "<label>-<view>.png" (label "shot1", "shot2", ... by default); returns the
// copies' paths. A test's first call clears the pictures of earlier runs.
std::vector<std::filesystem::path> keepShots(const std::vector<std::filesystem::path>& files,
                                             const std::string& label = "");
// The width and height of a PNG file; nothing when it is not one.
std::optional<std::pair<int, int>> pngSize(const std::filesystem::path& file);

// Asks `condition` every 100 ms until it holds or `limit` has passed; its
// last answer.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
// Whether the probe's "windows" row (in `state`) has an entry holding
// `entry`: a title, or a class as "[GtkMessageDialog]".
bool hasWindow(const Json& state, const std::string& entry);

} // namespace orvel::test
