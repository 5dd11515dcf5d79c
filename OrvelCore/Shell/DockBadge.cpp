/*
 * Counts the items due today in the stored list and hands the number to the launcher tile. A
 * recount is reached in two ways: directly, from the constructor or a storage change, and after a
 * request to the extension, which the timer loop starts through the refresh. Observer and
 * coroutines can outlast the object, so they hold a weak reference to a shared flag and check it
 * before they touch any member after a wait.
 */
#include "OrvelCore/Shell/DockBadge.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"

#include <exception>

namespace orvel {

namespace {

// The first moment of the local day (y, m, d): midnight, or the first
// moment after it when the clocks skip midnight.
GDateTime* startOfDay(GTimeZone* zone, int year, int month, int day)
{
    return g_date_time_new(zone, year, month, day, 0, 0, 0);
}

} // namespace

DockBadge::DockBadge(ExtensionRuntime& runtime, AccountController& account, DockTileHost* tile,
                     std::chrono::milliseconds interval)
    : runtime_(runtime), account_(account), tile_(tile), alive_(std::make_shared<bool>(true))
{
    std::weak_ptr<bool> alive = alive_;
    // Changes in the session area are ignored. The token counts as well as the list, because a
    // signed-out account shows 0 whatever the list holds.
    runtime_.storage().addObserver([this, alive](const StorageChanges& changes, ExtensionStorage::Area area) {
        auto a = alive.lock();
        if (!a || !*a || area == ExtensionStorage::Area::session || changes.empty())
            return;
        if (changes.count("orvelDue") || changes.count("orvelAppToken"))
            update();
    });
    spawn(refreshEvery(interval));
    update();
}

// Clears the flag as well as releasing it, so a callback that has locked the pointer still sees
// that the object is gone.
DockBadge::~DockBadge() { *alive_ = false; }

Task<void> DockBadge::refreshEvery(std::chrono::milliseconds interval)
{
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        // The wait comes first, so the first request goes out one full interval after
        // construction; until then the count comes from the stored list.
        co_await sleepFor(interval);
        auto a = alive.lock();
        if (!a || !*a)
            co_return;
        refresh();
    }
}

int64_t DockBadge::dueToday(const Json& items, std::chrono::system_clock::time_point now, GTimeZone* zone)
{
    // Takes a reference of its own to a given zone, so that the single unref at the end is right
    // in both cases.
    GTimeZone* local = zone ? g_time_zone_ref(zone) : g_time_zone_new_local();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // GLib takes whole seconds here, so the rest is added separately: 1,500,000 µs becomes 1 s
    // plus 500,000 µs. Each later step runs only if the one before gave a result; otherwise the
    // count stays 0.
    GDateTime* utc = g_date_time_new_from_unix_utc(micros / 1000000);
    GDateTime* moment = utc ? g_date_time_add(utc, micros % 1000000) : nullptr;
    GDateTime* here = moment ? g_date_time_to_timezone(moment, local) : nullptr;
    int64_t count = 0;
    if (here) {
        int y, m, d;
        g_date_time_get_ymd(here, &y, &m, &d);
        GDateTime* start = startOfDay(local, y, m, d);
        // The next day's first moment, not the start plus 24 hours: days
        // at the clock changes have 23 or 25 hours, and on a day that
        // starts at 01:00 the next one still starts at midnight.
        GDateTime* nextDate = start ? g_date_time_add_days(start, 1) : nullptr;
        GDateTime* end = nullptr;
        if (nextDate) {
            int ny, nm, nd;
            g_date_time_get_ymd(nextDate, &ny, &nm, &nd);
            end = startOfDay(local, ny, nm, nd);
        }
        if (start && end && items.is_array()) {
            const double from = static_cast<double>(g_date_time_to_unix(start));
            const double to = static_cast<double>(g_date_time_to_unix(end));
            for (const auto& item : items) {
                if (!item.is_object())
                    continue;
                // Only a true boolean excludes an item; one whose "done" is missing or of another
                // type is still counted.
                if (auto done = item.find("done"); done != item.end() && done->is_boolean() && done->get<bool>())
                    continue;
                auto due = item.find("dueAt");
                if (due == item.end() || !due->is_number())
                    continue;
                // Division as a double keeps the milliseconds: 1500 becomes 1.5 s. The range is
                // half open, so an item due exactly at the next day's first moment belongs to
                // tomorrow.
                const double seconds = due->get<double>() / 1000;
                if (seconds >= from && seconds < to)
                    ++count;
            }
        }
        for (GDateTime* t : {start, nextDate, end})
            if (t)
                g_date_time_unref(t);
    }
    for (GDateTime* t : {utc, moment, here})
        if (t)
            g_date_time_unref(t);
    g_time_zone_unref(local);
    return count;
}

void DockBadge::update()
{
    Json items = Json::array();
    if (auto due = runtime_.storage().value("orvelDue"); due && due->is_object())
        if (auto it = due->find("items"); it != due->end() && it->is_array()) {
            // One entry that is not an object discards the whole list, which then counts as empty.
            bool allObjects = true;
            for (const auto& i : *it)
                allObjects = allObjects && i.is_object();
            if (allObjects)
                items = *it;
        }
    count_ = account_.state().isSignedIn() ? dueToday(items, std::chrono::system_clock::now()) : 0;
    if (tile_)
        tile_->setBadgeCount(count_);
}

void DockBadge::refresh()
{
    if (!account_.state().isSignedIn() || !runtime_.canvasOrigin())
        return;
    spawn(askForDueList());
}

Task<void> DockBadge::askForDueList()
{
    // Taken before the request, since the object may be destroyed while the reply is awaited.
    std::weak_ptr<bool> alive = alive_;
    Json message = {{"type", "due.list"}};
    try {
        co_await runtime_.sendAsPage(message);
    } catch (const std::exception&) {
        // The stored list is counted all the same.
    }
    if (auto a = alive.lock(); a && *a)
        update();
}

} // namespace orvel
