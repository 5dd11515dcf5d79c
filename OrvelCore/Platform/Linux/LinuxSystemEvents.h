#pragma once

#include "OrvelCore/Platform/SystemEvents.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace orvel {

// Wakes from logind's PrepareForSleep(false) on the system bus. Without a
// system bus (a container, a test session) it says so once and watches
// nothing.
class LogindWakeWatcher final : public WakeWatcher {
public:
    LogindWakeWatcher();
    ~LogindWakeWatcher() override;
    void onWake(std::function<void()> handler) override;

private:
    void connected(GDBusConnection* bus);
    std::vector<std::function<void()>> handlers_;
    GDBusConnection* bus_ = nullptr;
    unsigned subscription_ = 0;
    std::shared_ptr<bool> alive_;
};

// The program's notifications through GIO's GNotification, which speaks to
// whatever notification service the desktop has. A click runs the
// application action "notification-clicked" with the notification's id.
class GioNotifications final : public Notifications {
public:
    GioNotifications();
    ~GioNotifications() override;
    void post(const std::string& id, const std::string& title, const std::string& body) override;
    void onActivated(std::function<void(const std::string& id)> handler) override;

    static constexpr const char* actionName = "notification-clicked";

private:
    std::vector<std::function<void(const std::string&)>> handlers_;
    bool actionAdded_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
