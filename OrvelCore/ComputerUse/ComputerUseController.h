#pragma once

#include "OrvelCore/ComputerUse/ComputerEnvironment.h"
#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/StudentInput.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

// The two floating panels of the feature, as the controller drives them.
class ComputerPanels {
public:
    virtual ~ComputerPanels() = default;
    // Shows the task prompt (made on first use), activated and key.
    virtual void showPrompt() = 0;
    virtual void hidePrompt() = 0;
    // Shows the progress panel and places it.
    virtual void showHUD() = 0;
    virtual void hideHUD() = 0;
    // Brings the progress panel to the front without activating the program.
    virtual void bringHUDForward() = 0;
};

// "Let Orvel Do It": the service's agent carries out a task for the student,
// step by step. Each cycle takes a picture of where the agent works, posts it
// to the step endpoint with the task or the run's id, and carries out the
// actions that come back, one at a time, behind the safety gate. A finished
// step waits for the student's reply. Everything lives on the main thread.
class ComputerUseController {
public:
    struct Phase {
        enum class Kind { confirming, paused, waiting, failed, idle, working };
        Kind kind = Kind::idle;
        // The question, pause notice, closing message or failure sentence.
        std::string text;

        static Phase idle() { return {}; }
        static Phase working() { return {Kind::working, {}}; }
        static Phase confirming(std::string question) { return {Kind::confirming, std::move(question)}; }
        static Phase paused(std::string notice) { return {Kind::paused, std::move(notice)}; }
        static Phase waiting(std::string message) { return {Kind::waiting, std::move(message)}; }
        static Phase failed(std::string sentence) { return {Kind::failed, std::move(sentence)}; }
        bool operator==(const Phase&) const = default;
        // "idle", "working", "confirming", ... for the developer probe.
        std::string name() const;
        // A task is under way (confirming, paused, waiting or working).
        bool busy() const { return kind != Kind::idle && kind != Kind::failed; }
    };

    enum class Scope { browser, mac };
    static std::optional<Scope> scopeNamed(const std::string& name);
    static std::string scopeName(Scope scope);

    struct Action {
        std::string id;
        std::string name;
        Json args = Json::object();
        std::optional<std::string> intent;
        std::optional<std::string> confirm;
    };

    // What the controller needs of the rest of the program. Set once by the
    // shell; tests give fakes.
    struct Services {
        // The bearer token, or nothing when signed out.
        std::function<std::optional<std::string>()> token;
        // Whether an account is signed in (the prompt opens only then).
        std::function<bool()> signedIn;
        // Brings the main window forward (signed out: instead of the prompt).
        std::function<void()> showMainWindow;
        std::shared_ptr<HttpClient> http;
        Url stepURL;
        Url webOrigin;
        // The run's pauses; the main loop's timers by default.
        std::function<Task<void>(std::chrono::milliseconds)> sleep;
        // Screen capture and input on the whole desktop are allowed, and the
        // system's requests for them when not.
        std::function<bool()> desktopPermitted;
        std::function<void()> requestDesktopPermissions;
        // A new environment for a run in that scope, or nothing (for the
        // browser: no Canvas tab could be had).
        std::function<std::shared_ptr<ComputerEnvironment>(Scope)> makeEnvironment;
        // Whether a URL is the student's LMS (absent once the extension
        // runtime is gone).
        std::function<bool(const Url&)> isCanvasRelated;
        // The desktop-wide input watcher; may be absent.
        std::shared_ptr<StudentInputSource> studentInput;
        std::shared_ptr<ComputerPanels> panels;
        // Registers Ctrl+Alt+K with its action; the handle unregisters when
        // released. Absent or returning nothing: no shortcut.
        std::function<std::shared_ptr<void>(std::function<void()>)> registerHotKey;
    };

    static constexpr size_t kLogLimit = 40;
    static constexpr std::chrono::milliseconds kActionPause{450};
    static constexpr std::chrono::milliseconds kRetryPause{2000};
    // A service that answers with nothing to do is not asked again at once:
    // a tight loop of full-screen uploads helps nobody.
    static constexpr std::chrono::milliseconds kEmptyCyclePause{1000};
    static constexpr std::chrono::milliseconds kStepTimeout{90000};
    static constexpr const char* pausedNotice = "You used the mouse or keyboard, so Orvel paused.";

    explicit ComputerUseController(Services services);
    ~ComputerUseController();
    ComputerUseController(const ComputerUseController&) = delete;
    ComputerUseController& operator=(const ComputerUseController&) = delete;

    // Observable state.
    const Phase& phase() const { return phase_; }
    const std::string& task() const { return task_; }
    const std::vector<std::string>& log() const { return log_; }
    int step() const { return step_; }
    int limit() const { return limit_; }
    std::string draft;
    Scope scope = Scope::browser;
    std::string reply;
    // Any change of the observable state (also a request to redraw the
    // permission rows).
    Signal<> changed;

    // Opens the task prompt while signed in; with a prefill (its first 1000
    // characters) as the draft.
    void showPrompt(const std::optional<std::string>& prefill = std::nullopt);
    void start();
    void stop();
    void answer(bool yes);
    void sendReply();
    void close();
    void resume();

    // The run's id from the service, if any.
    const std::optional<std::string>& runID() const { return runID_; }
    bool stopRequested() const { return stopRequested_; }
    bool paused() const { return paused_; }
    bool running() const { return running_; }
    bool hasHotKey() const { return static_cast<bool>(hotKey_); }

    // The safety gate and the action table, also used by tests.
    static std::vector<Action> actions(const Json& value);
    static std::string describe(const Action& action);
    static bool isGradedWork(const std::string& label, bool onLMS);
    bool isLMS(const ComputerEnvironment& environment) const;
    struct Performed {
        Json result;
        bool halt = false;
    };
    Task<Performed> perform(Action action, std::shared_ptr<ComputerEnvironment> environment);
    Task<void> execute(const Action& action, ComputerEnvironment& environment);

    // The step protocol: posts one request body and returns the answer
    // object; failures are ComputerErrors with the student's sentence.
    Task<Json> send(Json body);

    // The watcher's report of one key or button press.
    void studentInput(const StudentInput& input);

private:
    Task<void> run(std::shared_ptr<bool> alive);
    Task<void> sleep(std::chrono::milliseconds delay);
    Task<void> waitWhilePaused();
    Task<bool> ask(std::string question);
    Task<std::optional<std::string>> waitForReply(std::string message);
    Task<std::optional<Performed>> inspectActivation(const Action& action, ComputerEnvironment& environment,
                                                     bool& confirmed, bool askedOwnQuestion);
    void note(const std::string& line);
    void fail(const std::string& sentence);
    void finish();
    void endRun();
    void watchTheStudent();
    void stopWatching();
    void setPhase(Phase phase);

    Services services_;
    Phase phase_;
    std::string task_;
    std::vector<std::string> log_;
    int step_ = 0;
    int limit_ = 40;
    std::shared_ptr<ComputerEnvironment> environment_;
    std::optional<std::string> runID_;
    bool stopRequested_ = false;
    bool paused_ = false;
    bool running_ = false;
    bool watching_ = false;
    // The scope noted when the watcher was installed.
    Scope watchedScope_ = Scope::browser;
    std::optional<Completion<bool>> confirmation_;
    std::optional<Completion<std::optional<std::string>>> replyWaiter_;
    std::optional<Completion<void>> resumeWaiter_;
    std::shared_ptr<void> hotKey_;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
