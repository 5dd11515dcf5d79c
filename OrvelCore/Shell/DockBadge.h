#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Platform/StatusItem.h"

#include <glib.h>

#include <chrono>
#include <memory>

namespace orvel {

class ExtensionRuntime;
class AccountController;

// The number of the student's items due today on the program's launcher
// icon, counted from the due list the extension keeps ("orvelDue"). It
// recounts whenever that list or the session token changes, and once an
// hour asks the extension for a fresh list first.
class DockBadge {
public:
    DockBadge(ExtensionRuntime& runtime, AccountController& account, DockTileHost* tile,
              std::chrono::milliseconds interval = std::chrono::hours(1));
    ~DockBadge();
    DockBadge(const DockBadge&) = delete;
    DockBadge& operator=(const DockBadge&) = delete;

    // Recounts and sets the badge (none when the count is 0).
    void update();
    // Asks the extension for its due list (when signed in and the Canvas
    // site is known), then recounts.
    void refresh();
    // The count last shown.
    int64_t count() const { return count_; }

    // Items due in the local day that contains `now`: not done, with a
    // numeric "dueAt" in milliseconds since 1970 at or after the day's
    // first moment and before the next day's. `zone` null means the local
    // time zone.
    static int64_t dueToday(const Json& items, std::chrono::system_clock::time_point now, GTimeZone* zone = nullptr);

private:
    Task<void> refreshEvery(std::chrono::milliseconds interval);
    Task<void> askForDueList();

    ExtensionRuntime& runtime_;
    AccountController& account_;
    DockTileHost* tile_;
    int64_t count_ = 0;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
