#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvel {

class WakeWatcher;
class Notifications;

// Asks the extension, at fixed moments, to sync the student's Canvas courses
// when a sync is due ("autoSyncIfDue"), keeps the last answer, follows
// whether the student must sign in to Canvas again, and reminds them with
// one notification at most every 20 hours. The moments: every 30 minutes,
// 60 s after start, 45 s after each wake, and when the probe asks.
class BackgroundSync {
public:
    using Check = std::function<Task<std::string>()>;
    using Notify = std::function<void(const std::string& title, const std::string& body)>;

    static constexpr const char* notificationID = "orvel.canvas-signed-out";
    static constexpr const char* notificationTitle = "Sign in to Canvas";
    static constexpr const char* notificationBody = "Sign in to Canvas so Orvel can keep your courses up to date.";
    static constexpr double kInterval = 1800;
    static constexpr std::chrono::milliseconds kLaunchDelay{60000};
    static constexpr std::chrono::milliseconds kWakeDelay{45000};
    static constexpr double kReminderSpacing = 72000;

    // `now` gives seconds since 1970; `sleep` the pauses before the launch
    // and wake checks (both the main loop's by default).
    BackgroundSync(Check check, Notify notify, Settings& defaults, std::function<double()> now = {},
                   std::function<Task<void>(std::chrono::milliseconds)> sleep = {});
    ~BackgroundSync();

    // The repeating check, the launch check and the wake check. Once.
    void start(WakeWatcher* wake);
    // One check; every trigger goes through it.
    Task<Json> run(std::string trigger);
    // A notification of this program was clicked.
    void notificationActivated(const std::string& id);

    bool checking() const { return checking_; }
    bool needsCanvasSignIn() const { return needsCanvasSignIn_; }
    // The shell clears the flag itself when a sync finishes.
    void setNeedsCanvasSignIn(bool value);
    const Json& lastAnswer() const { return lastAnswer_; }

    std::function<void(bool)> onNeedsCanvasSignIn;
    std::function<void()> openCanvas;

private:
    void handle(const Json& answer);
    void remindToSignIn();
    double now() const;
    Task<void> sleep(std::chrono::milliseconds delay);

    Check check_;
    Notify notify_;
    Settings& defaults_;
    std::function<double()> now_;
    std::function<Task<void>(std::chrono::milliseconds)> sleep_;
    bool checking_ = false;
    bool needsCanvasSignIn_ = false;
    Json lastAnswer_ = Json::object();
    unsigned timer_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
