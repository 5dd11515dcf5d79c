// The background Canvas check joins the program: it asks the extension's
// background page, posts its reminder through the desktop's notifications
// and marks the status item while the student must sign in to Canvas.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/MainWindow/BackgroundSync.h"
#include "OrvelCore/Platform/SystemEvents.h"
#include "OrvelCore/Settings/DebugRegistry.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

void AppDelegate::buildBackgroundSync()
{
    std::weak_ptr<bool> alive = alive_;
    auto living = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    auto check = [this, living]() -> Task<std::string> {
        if (!living() || !runtime)
            throw RuntimeError("The extension isn't running.");
        co_return co_await runtime->host("autoSyncIfDue", {});
    };
    auto notify = [this, living](const std::string& title, const std::string& body) {
        if (!living())
            return;
        if (Notifications* notifications = platform_.notifications())
            notifications->post(BackgroundSync::notificationID, title, body);
    };
    backgroundSync = std::make_unique<BackgroundSync>(check, notify, defaults_);
    backgroundSync->onNeedsCanvasSignIn = [this, living](bool) {
        if (living() && onCanvasSignInChanged)
            onCanvasSignInChanged();
    };
    backgroundSync->openCanvas = [this, living] {
        if (living())
            openCanvas();
    };
    // After a wake, the extension's alarms that fell due during the sleep
    // fire at once rather than at their next timer.
    if (WakeWatcher* wake = platform_.wakeWatcher())
        wake->onWake([this, living] {
            if (living() && runtime)
                runtime->alarms().systemResumed();
        });
    if (Notifications* notifications = platform_.notifications())
        notifications->onActivated([this, living](const std::string& id) {
            if (living() && backgroundSync)
                backgroundSync->notificationActivated(id);
        });

    debug.addRow("backgroundSync", [this] { return backgroundSync->lastAnswer(); });
    debug.addAction("backgroundSyncCheck", [this](std::optional<std::string>) -> Task<Json> {
        co_return co_await backgroundSync->run("probe");
    });
}

} // namespace orvel
