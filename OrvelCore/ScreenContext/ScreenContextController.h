#pragma once

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/ScreenServices.h"
#include "OrvelCore/ScreenContext/GlobalHotKey.h"
#include "OrvelCore/ScreenContext/ScreenReading.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class ScreenContextController;

// The floating panel that shows the flow; built by the shell's view code.
class ScreenPanel {
public:
    virtual ~ScreenPanel() = default;
    // Brings the program and the panel to the front, the panel focused.
    virtual void present() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // A picture of the panel's content as PNG bytes, for the developer
    // probe; nothing when it is not on screen.
    virtual std::optional<std::string> picture() { return std::nullopt; }
};

// "Ask About My Screen": reads the words of another program's front window,
// shows them in a small panel with prompt modes and a question field,
// uploads them as study context and opens a chat about them in the main
// window.
class ScreenContextController {
public:
    struct Phase {
        enum class Kind { reading, ready, failed, idle, needsPermission, sending };
        Kind kind = Kind::idle;
        // reading: the program being read; failed: the sentence shown.
        std::string text;
        // ready: the reading shown.
        std::optional<ScreenReading> reading;

        static Phase idle() { return {}; }
        static Phase readingApp(std::string name) { return {Kind::reading, std::move(name), {}}; }
        static Phase ready(ScreenReading reading) { return {Kind::ready, {}, std::move(reading)}; }
        static Phase failed(std::string sentence) { return {Kind::failed, std::move(sentence), {}}; }
        static Phase needsPermission() { return {Kind::needsPermission, {}, {}}; }
        static Phase sending() { return {Kind::sending, {}, {}}; }
        static const char* name(Kind kind);
    };

    struct Mode {
        std::string id;
        std::string label;
        std::string symbol;
        std::string prefix;
        std::string say(const std::string& subject) const { return prefix + subject; }
    };
    static const std::vector<Mode>& modes();
    static const Mode* mode(const std::string& id);

    // What the controller reads of the account.
    struct Account {
        std::function<AccountController::State()> state;
        std::function<std::optional<std::string>()> token;
    };
    // What it asks of the application: both unset once the application is
    // gone.
    struct Host {
        std::function<void()> bringMainWindowForward;
        // Brings the main window forward and loads the page in it.
        std::function<void(const Url&)> openInMainWindow;
    };

    using PanelFactory = std::function<std::unique_ptr<ScreenPanel>(ScreenContextController&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ScreenContextController(ScreenServices services, HttpClient& http, Account account, Host host,
                            PanelFactory makePanel);
    ~ScreenContextController();
    ScreenContextController(const ScreenContextController&) = delete;
    ScreenContextController& operator=(const ScreenContextController&) = delete;

    const Phase& phase() const { return phase_; }
    const std::string& question() const { return question_; }
    void setQuestion(std::string question);
    // After every change of `phase` or `question`.
    Signal<> changed;

    void ask();
    void close();
    // With a mode, sends that mode's request; without one, the typed
    // question. Only while a reading is ready.
    void send(const Mode* mode);

    std::optional<RunningApp> target();
    const std::optional<RunningApp>& lastOtherApp() const { return lastOtherApp_; }
    GlobalHotKey* hotKey() const { return hotKey_.get(); }
    ScreenPanel* panel() const { return panel_.get(); }
    void showPanel();
    ScreenServices& services() { return services_; }
    Json debugSummary() const;

    // The parts of the flow, for the panel and for tests.
    static std::string subject(const ScreenReading& reading);
    static std::string request(const ScreenReading& reading, const Mode& mode);
    static Url chatURL(const std::optional<std::string>& contextID, const std::string& request,
                       const std::optional<std::string>& modeID);
    // Percent-encodes everything but RFC 3986's unreserved characters.
    static std::string encodeQueryComponent(const std::string& text);

    // Reads the front window of the program `pid`: its accessibility tree
    // first, a picture of it when that gives little.
    static Task<std::optional<ScreenReading>> read(ScreenServices services, int pid, Clock now);

    // The study-context upload: the body, and one best-effort POST that
    // gives the context's id or nothing (never throws).
    static Json contextPayload(const ScreenReading& reading, const std::optional<std::string>& mode,
                               const std::string& request, const std::string& subject);
    static Task<std::optional<std::string>> createContext(HttpClient& http, ScreenReading reading,
                                                          std::optional<std::string> mode, std::string request,
                                                          std::string subject, std::optional<std::string> token,
                                                          std::chrono::milliseconds timeout);
    static bool isContextID(const std::string& id);

    // Tests shorten the upload's time-out and replace the walk's clock.
    std::chrono::milliseconds contextTimeout{8000};
    Clock clock;

    static constexpr size_t maxSubject = 80;
    static constexpr size_t maxRequest = 600;
    static constexpr const char* noTargetSentence = "Open the window you want to ask about, then press Ctrl+Alt+L.";
    static constexpr const char* noWordsSentence = "Orvel couldn't find any words in that window.";
    static constexpr const char* noCaptureSentence = " Turning on screen capture for Orvel lets it read pictures of text too.";
    static constexpr const char* noWindowsSentence =
        "Orvel can't read other windows on this desktop. It needs an X11 session.";

private:
    void setPhase(Phase phase);
    Task<void> readTask(int pid, uint64_t generation);
    Task<void> sendTask(ScreenReading reading, std::optional<std::string> modeID, std::string request,
                        std::string subject, uint64_t generation);

    ScreenServices services_;
    HttpClient& http_;
    Account account_;
    Host host_;
    PanelFactory makePanel_;
    Phase phase_;
    std::string question_;
    std::unique_ptr<ScreenPanel> panel_;
    std::optional<RunningApp> lastOtherApp_;
    std::unique_ptr<GlobalHotKey> hotKey_;
    // Each ask() starts a new generation; only the latest may set the
    // result, so a slow read of one window never shows over a newer one.
    uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
