// The launcher badge: which items count as due today, in the student's
// time zone, and when the badge is recounted.
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Shell/DockBadge.h"
#include "support/FakePlatform.h"
#include "support/FakeWebView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Milliseconds since 1970 of a wall-clock time in a zone.
double at(GTimeZone* zone, int y, int mo, int d, int h, int mi, double s = 0)
{
    // The Unix time holds whole seconds only, so the fraction is read apart as microseconds: a
    // time with s = 0.5 adds 500000 / 1000 = 500 ms.
    GDateTime* t = g_date_time_new(zone, y, mo, d, h, mi, s);
    double ms = static_cast<double>(g_date_time_to_unix(t)) * 1000 + g_date_time_get_microsecond(t) / 1000.0;
    g_date_time_unref(t);
    return ms;
}

std::chrono::system_clock::time_point when(double ms)
{
    // The cast drops a fraction of a millisecond, since the clock's time point is built from whole
    // milliseconds.
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(static_cast<int64_t>(ms)));
}

// Holds one reference to a GLib time zone for the length of a test. An identifier GLib does not
// know gives null, so tests assert on zone before using it and the destructor checks it before
// letting go.
struct Zone {
    GTimeZone* zone;
    explicit Zone(const char* id) : zone(g_time_zone_new_identifier(id)) {}
    ~Zone()
    {
        if (zone)
            g_time_zone_unref(zone);
    }
};

} // namespace

TEST(DockBadgeTest, ItemsDueTodayCountFromMidnightToTheNextMidnight)
{
    Zone ny("America/New_York");
    ASSERT_TRUE(ny.zone);
    // An ordinary day, a 23-hour day (clocks forward on 9 March 2025) and a
    // 25-hour day (clocks back on 2 November 2025).
    for (int day : {0, 1, 2}) {
        // Day 0 is 18 June, day 1 is 9 March and day 2 is 2 November.
        int y = 2025, m = day == 0 ? 6 : day == 1 ? 3 : 11, d = day == 0 ? 18 : day == 1 ? 9 : 2;
        GDateTime* next = g_date_time_add_days(g_date_time_new(ny.zone, y, m, d, 12, 0, 0), 1);
        // The neighbouring days are kept as dates and not as instants. at() then finds their
        // midnights with the offset that holds on that date, whereas adding 24 hours to a midnight
        // would miss by an hour on the two days when the clocks change.
        int ny_, nm, nd;
        g_date_time_get_ymd(next, &ny_, &nm, &nd);
        g_date_time_unref(next);
        GDateTime* prev = g_date_time_add_days(g_date_time_new(ny.zone, y, m, d, 12, 0, 0), -1);
        int py, pm, pd;
        g_date_time_get_ymd(prev, &py, &pm, &pd);
        g_date_time_unref(prev);

        // The day is a half-open range: its first moment counts and the first moment of the next
        // day does not. Only a boolean true in "done" takes an item out, so the text "true" leaves
        // it counted, and a due time has to be a number.
        struct Case {
            const char* name;
            Json item;
            bool counts;
        } cases[] = {
            {"09:00", {{"dueAt", at(ny.zone, y, m, d, 9, 0)}}, true},
            {"23:59", {{"dueAt", at(ny.zone, y, m, d, 23, 59)}}, true},
            {"the day's first moment", {{"dueAt", at(ny.zone, y, m, d, 0, 0)}}, true},
            {"a millisecond before the next day", {{"dueAt", at(ny.zone, ny_, nm, nd, 0, 0) - 1}}, true},
            {"the next day's first moment", {{"dueAt", at(ny.zone, ny_, nm, nd, 0, 0)}}, false},
            {"yesterday", {{"dueAt", at(ny.zone, py, pm, pd, 18, 0)}}, false},
            {"done", {{"dueAt", at(ny.zone, y, m, d, 10, 0)}, {"done", true}}, false},
            {"not done", {{"dueAt", at(ny.zone, y, m, d, 10, 0)}, {"done", false}}, true},
            {"done as text", {{"dueAt", at(ny.zone, y, m, d, 10, 0)}, {"done", "true"}}, true},
            {"a date string", {{"dueAt", "2025-06-18T10:00:00Z"}}, false},
            {"no due time", {{"title", "x"}}, false},
            {"fractional milliseconds", {{"dueAt", at(ny.zone, y, m, d, 0, 0) + 0.5}}, true},
        };
        // Counted at noon of that day.
        auto now = when(at(ny.zone, y, m, d, 12, 0));
        Json all = Json::array();
        // Seven of the twelve cases count, so the whole list is expected to give 7 on each of the
        // three days.
        int64_t expected = 0;
        for (const auto& c : cases) {
            // Each item is first counted alone, so that a failure names its case.
            EXPECT_EQ(DockBadge::dueToday(Json::array({c.item}), now, ny.zone), c.counts ? 1 : 0)
                << m << "/" << d << ": " << c.name;
            all.push_back(c.item);
            expected += c.counts;
        }
        // The same items in one list show that those that do not count neither stop the counting
        // nor disturb the others.
        EXPECT_EQ(DockBadge::dueToday(all, now, ny.zone), expected);
        // Counted just after midnight and just before the next one: the same day.
        EXPECT_EQ(DockBadge::dueToday(all, when(at(ny.zone, y, m, d, 0, 0) + 1), ny.zone), expected);
        // One millisecond before the next midnight is the latest time at which this day is still
        // today. On 2 November that is almost 25 hours after the day began.
        EXPECT_EQ(DockBadge::dueToday(all, when(at(ny.zone, ny_, nm, nd, 0, 0) - 1), ny.zone), expected);
    }
}

TEST(DockBadgeTest, ADayThatStartsAfterMidnightEndsAtTheNextMidnight)
{
    // In Santiago the clocks went from 00:00 to 01:00 on 7 September 2025:
    // that day starts at 01:00 and has 23 hours; the next starts at 00:00.
    Zone cl("America/Santiago");
    ASSERT_TRUE(cl.zone);
    auto now = when(at(cl.zone, 2025, 9, 7, 12, 0));
    const double startOfNextDay = at(cl.zone, 2025, 9, 8, 0, 0);
    // Only the first and third items fall inside the day. If its end were taken as its start plus
    // 24 hours, the day would run until 01:00 on 8 September, the item at 00:30 would count too,
    // and the result would be 3.
    Json items = Json::array({
        {{"dueAt", at(cl.zone, 2025, 9, 7, 1, 0)}},            // the day's first moment
        {{"dueAt", at(cl.zone, 2025, 9, 7, 1, 0) - 1}},        // 23:59:59.999 the day before
        {{"dueAt", startOfNextDay - 1}},                       // the day's last moment
        {{"dueAt", startOfNextDay + 30 * 60 * 1000}},          // 00:30 the next day
    });
    EXPECT_EQ(DockBadge::dueToday(items, now, cl.zone), 2);
}

TEST(DockBadgeTest, MalformedListsCountNothing)
{
    // The time does not matter here, because nothing in these lists has a due time that could
    // match it. A list of the wrong type and a list with entries of the wrong type both give 0
    // without throwing.
    auto now = std::chrono::system_clock::now();
    for (const Json& items : {Json(nullptr), Json("x"), Json::object(), Json::array({1, "a", nullptr})})
        EXPECT_EQ(DockBadge::dueToday(items, now), 0) << items.dump();
}

namespace {

// A started runtime over a fake background page, storage in memory.
struct BadgeTest : ::testing::Test {
    // The order of the members matters: they are destroyed from last to first, so the account
    // controller goes before the runtime it refers to, and the runtime before its storage,
    // settings and view factory.
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    test::FakeWebViewFactory views;
    std::unique_ptr<ExtensionRuntime> runtime;
    test::FakePlatform::RecordingHttp http;
    std::unique_ptr<AccountController> account;
    test::FakePlatform::FakeDockTile tile;
    std::vector<Json> pageMessages;

    // The manifest must be on disk before the runtime is built. start() then creates the
    // background view, which gets its responder before host.ready so that no script finds it
    // without one.
    void SetUp() override
    {
        std::filesystem::create_directories(dir / "Extension");
        std::filesystem::create_directories(dir / "Host");
        std::ofstream(dir / "Extension" / "manifest.json") << R"({"version":"1.0.0"})";
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, views,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->start();
        auto& background = *views.made[0];
        // Host calls get an empty answer and are left out of pageMessages, so that the tests see
        // extension messages only. The reply is JSON text inside a JSON string, which is why the
        // object is dumped first.
        background.responder = [this](const test::FakeWebView::Call& call) {
            if (call.body.find("__orvelHost") != std::string::npos)
                return ScriptResult{Json(""), std::nullopt};
            Json message = Json::parse(call.arguments["message"].get<std::string>());
            pageMessages.push_back(message);
            return ScriptResult{Json(Json{{"ok", true}}.dump()), std::nullopt};
        };
        background.call("host.ready");
        account = std::make_unique<AccountController>(*runtime, http);
    }
    Json dueNow(int n)
    {
        // The items are all due at the present moment, which lies within today in whatever zone
        // the badge counts.
        Json items = Json::array();
        double now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (int i = 0; i < n; ++i)
            items.push_back({{"dueAt", now}});
        return Json{{"items", items}};
    }
    void signIn() { storage.set(ExtensionStorage::Area::local, {{"orvelAppToken", "tok"}, {"orvelUserId", "u1"}}); }
};

} // namespace

TEST_F(BadgeTest, TheBadgeFollowsTheDueListAndTheSession)
{
    // The list is stored before the badge exists, so the single 0 on the tile below comes from the
    // count made during construction.
    storage.set(ExtensionStorage::Area::local, {{"orvelDue", dueNow(2)}});
    DockBadge badge(*runtime, *account, &tile);
    // Signed out: nothing shows, whatever the list says.
    EXPECT_EQ(tile.counts, (std::vector<int64_t>{0}));
    signIn();
    EXPECT_EQ(badge.count(), 2);
    storage.set(ExtensionStorage::Area::local, {{"orvelDue", dueNow(3)}});
    EXPECT_EQ(badge.count(), 3);
    // The session area and other keys are not looked at.
    storage.set(ExtensionStorage::Area::session, {{"orvelDue", dueNow(5)}});
    storage.set(ExtensionStorage::Area::local, {{"orvelPrefs", Json::object()}});
    // No event loop runs between the writes and this check, so the tile shows what was set during
    // the storage calls themselves.
    EXPECT_EQ(tile.counts.back(), 3);
    // Signing out removes the badge at once, through the token's change.
    storage.remove(ExtensionStorage::Area::local, {"orvelAppToken"});
    EXPECT_EQ(tile.counts.back(), 0);
    // A list that is not a list of records counts as empty.
    signIn();
    // The session is back at this point. Signed out, a 0 would say nothing about how the list was
    // read.
    storage.set(ExtensionStorage::Area::local, {{"orvelDue", Json{{"items", Json::array({1, 2})}}}});
    EXPECT_EQ(tile.counts.back(), 0);
}

TEST_F(BadgeTest, TheHourlyRefreshAsksForTheDueListOnlyWhenSignedInWithACanvasSite)
{
    // The last argument shortens the time between refreshes to 30 ms, so each 100 ms wait leaves
    // room for about three of them.
    DockBadge badge(*runtime, *account, &tile, 30ms);
    test::pumpFor(100);
    EXPECT_TRUE(pageMessages.empty()) << "signed out";
    signIn();
    test::pumpFor(100);
    EXPECT_TRUE(pageMessages.empty()) << "no Canvas site known";

    storage.set(ExtensionStorage::Area::local, {{"canvasOrigin", "https://school.instructure.com"}});
    ASSERT_TRUE(test::pumpUntil([&] { return !pageMessages.empty(); }, 2000));
    EXPECT_EQ(pageMessages[0], (Json{{"type", "due.list"}}));
    // The number of updates is compared and not the count, because no due list is stored and the
    // count stays 0 throughout.
    size_t updates = tile.counts.size();
    ASSERT_TRUE(test::pumpUntil([&] { return tile.counts.size() > updates; }, 2000)) << "recounted after the reply";
}

TEST_F(BadgeTest, ARefreshThatOutlivesTheBadgeDoesNothing)
{
    signIn();
    storage.set(ExtensionStorage::Area::local, {{"canvasOrigin", "https://school.instructure.com"}});
    auto& background = *views.made[0];
    // Without a responder the fake view keeps each call in pendingCalls, and the test decides when
    // to answer it.
    background.responder = nullptr; // the extension does not answer yet
    auto badge = std::make_unique<DockBadge>(*runtime, *account, &tile);
    badge->refresh();
    test::pumpFor(20);
    ASSERT_FALSE(background.pendingCalls.empty());
    // Taken before the badge is destroyed, so an update made by the destructor would be noticed as
    // well as one made by the late reply.
    size_t updates = tile.counts.size();
    badge.reset();
    // The call is moved out before its entry is popped, as its done callback has to outlive the
    // queue entry.
    auto call = std::move(background.pendingCalls.front());
    background.pendingCalls.pop_front();
    call.done(ScriptResult{Json("{}"), std::nullopt});
    test::pumpFor(20);
    EXPECT_EQ(tile.counts.size(), updates);
}
