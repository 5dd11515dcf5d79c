#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Platform/WebView.h"
#include "OrvelCore/Platform/Window.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace orvel {

// A web view as the developer probe names it ("main", "background",
// "canvas0", ...). `window` is the window that shows it, or nullptr for a
// view that is never on screen; `pictureWhenHidden` pictures it even while
// its window is not visible (the popup's page).
struct DebugWebView {
    std::string name;
    WebView* webView = nullptr;
    Window* window = nullptr;
    bool pictureWhenHidden = false;
};

// A visible window as the probe names it ("window", ...).
struct DebugWindow {
    std::string name;
    Window* window = nullptr;
};

// A native view (an overlay or a panel's content): `picture` gives its PNG,
// or nothing when it cannot be drawn.
struct DebugNativeView {
    std::string name;
    std::function<std::optional<std::string>()> picture;
};

// What the probe needs of the program. The application delegate answers
// through its registry of rows and actions (DebugRegistry); tests pass fakes.
class DebugProbeApp {
public:
    virtual ~DebugProbeApp() = default;
    // The state report: read live, changes nothing.
    virtual Json debugState() = 0;
    // The named web views, fresh on each call, in their fixed order.
    virtual std::vector<DebugWebView> debugWebViews() = 0;
    // The web view of the first entry with exactly this name, or nullptr.
    virtual WebView* debugWebView(const std::string& name);
    virtual std::vector<DebugWindow> debugWindows() = 0;
    virtual std::vector<DebugNativeView> debugNativeViews() = 0;
    // Runs one named action; never throws: failures are reply entries.
    virtual Task<Json> debugAction(std::string name, std::optional<std::string> argument) = 0;
};

struct DebugProbeOptions {
    // How often the directory is looked at.
    std::chrono::milliseconds interval{300};
    // Command files above this size are refused.
    size_t maxCommandBytes = 1024 * 1024;
};

// The developer probe: when ORVEL_DEBUG_DIR names a directory, a developer
// or a test harness drives the running program by dropping command files
// ("cmd-<id>.json") into it; each is taken once, in name order, carried out
// on the main thread, and answered in "out-<id>.json" (written aside and
// renamed into place, so a reply is complete as soon as it exists).
//
// A command can run any script in any of the program's web views, so the
// directory must be private: the probe only runs when it is a real directory
// (not a symbolic link) owned by this user and writable by nobody else.
class DebugProbe : public std::enable_shared_from_this<DebugProbe> {
public:
    static constexpr const char* variable = "ORVEL_DEBUG_DIR";

    using Options = DebugProbeOptions;

    // Reads ORVEL_DEBUG_DIR: nothing (and no log line) when it is absent or
    // empty; otherwise as `make(value, ...)`.
    static std::shared_ptr<DebugProbe> fromEnvironment(DebugProbeApp& app, std::weak_ptr<void> appAlive,
                                                       Options options = {});
    // Creates the directory (0700, with its parents) when missing and starts
    // polling it. Nothing, after one warning, when the directory cannot be
    // made or is not private to this user. `appAlive` tells whether `app`
    // still exists; a command that finds it gone is answered "no app".
    static std::shared_ptr<DebugProbe> make(const std::string& value, DebugProbeApp& app,
                                            std::weak_ptr<void> appAlive, Options options = {});

    ~DebugProbe();
    DebugProbe(const DebugProbe&) = delete;
    DebugProbe& operator=(const DebugProbe&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    // True from the moment a command file is taken until its reply exists.
    bool busy() const { return busy_; }

    // The snapshot routine: pictures the named web views (those whose window
    // is visible), then the named windows, then the native views, into
    // "snap-<id>-<name>.png"; returns the absolute paths of the files really
    // written, in that order.
    Task<std::vector<std::string>> snapshot(std::string id);

    // One look at the directory (the timer's work; public for tests).
    void poll();

private:
    struct Private {};

public:
    DebugProbe(Private, std::filesystem::path directory, DebugProbeApp& app, std::weak_ptr<void> appAlive,
               Options options);

private:
    // A command file that was refused and could not be removed: it is not
    // taken again until it changes.
    using FileIdentity = std::tuple<std::string, uint64_t, uint64_t, int64_t, int64_t>;

    void startTimer();
    // The directory, opened without following a link and checked again;
    // -1 when it cannot be used now.
    int openDirectory();
    Task<void> carryOut(Json command, std::string id);
    Task<Json> run(Json command, std::string id);
    Task<Json> eval(const Json& command);
    // Waits for a web view's answer; gives `gone` when the view leaves the
    // named list (or the program goes) before it answers.
    template <typename T>
    Task<T> awaitView(Completion<T> answer, WebView::Id view, T gone);
    bool appAlive() const { return !appAlive_.expired(); }
    bool viewListed(WebView::Id view);
    void writeReply(const std::string& id, const Json& reply);
    // Writes `bytes` as `name` in the directory (0600, aside and renamed).
    bool writeFile(const std::string& name, const std::string& bytes);
    void refuse(int directory, const std::string& name, const std::string& id, const FileIdentity& identity,
                const std::string& error);

    std::filesystem::path directory_;
    DebugProbeApp& app_;
    std::weak_ptr<void> appAlive_;
    Options options_;
    bool busy_ = false;
    bool warnedUnsafe_ = false;
    std::set<FileIdentity> refused_;
    uint64_t temporaryCounter_ = 0;
};

} // namespace orvel
