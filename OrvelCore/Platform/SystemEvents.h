#pragma once

#include <functional>
#include <string>

namespace orvel {

// Tells when the computer wakes from sleep.
class WakeWatcher {
public:
    virtual ~WakeWatcher() = default;
    // Runs `handler` on the main thread after every wake; several handlers
    // may watch.
    virtual void onWake(std::function<void()> handler) = 0;
};

// The desktop's notifications of this program.
class Notifications {
public:
    virtual ~Notifications() = default;
    // Posts (or replaces) the notification with this id.
    virtual void post(const std::string& id, const std::string& title, const std::string& body) = 0;
    // Runs `handler` with the id of a notification the student clicked.
    virtual void onActivated(std::function<void(const std::string& id)> handler) = 0;
};

} // namespace orvel
