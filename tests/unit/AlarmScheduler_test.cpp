#include "OrvelCore/ExtensionHost/AlarmScheduler.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <ctime>
#include <map>

using namespace orvel;
using Alarm = AlarmScheduler::Alarm;

namespace {

// A clock that moves only when told, and timers that fire when it passes
// their time. Timers fire at the time the clock is moved to, so a test can
// make one fire late.
class FakeTimers : public AlarmScheduler::Timers {
public:
    struct Pending {
        double due;
        double delay;
        double tolerance;
        std::function<void()> fire;
    };

    double clock = 1'700'000'000; // seconds since 1970
    std::map<Id, Pending> pending;
    Id lastId = 0;

    double now() override { return clock; }
    Id start(double delay, double tolerance, std::function<void()> fire) override
    {
        pending[++lastId] = Pending{clock + delay, delay, tolerance, std::move(fire)};
        return lastId;
    }
    void stop(Id id) override { pending.erase(id); }

    // Moves the clock to `seconds` after the start and fires, in due order,
    // every timer due by then (also those that firing arms).
    void advanceTo(double target)
    {
        clock = std::max(clock, target);
        for (;;) {
            auto next = pending.end();
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->second.due <= clock && (next == pending.end() || it->second.due < next->second.due))
                    next = it;
            if (next == pending.end())
                return;
            auto fire = std::move(next->second.fire);
            pending.erase(next);
            fire();
        }
    }
    void advanceBy(double seconds) { advanceTo(clock + seconds); }
    // Fires what is due now: the next turn of the main loop.
    void turn() { advanceTo(clock); }

    const Pending& only() const
    {
        EXPECT_EQ(pending.size(), 1u);
        return pending.begin()->second;
    }
};

constexpr double kStartMs = 1'700'000'000'000.0;

class AlarmSchedulerTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    AlarmScheduler scheduler{timers};
    std::vector<Alarm> fired;

    void SetUp() override
    {
        scheduler.onAlarm = [this](const Alarm& alarm) { fired.push_back(alarm); };
    }
};

} // namespace

TEST_F(AlarmSchedulerTest, FirstTimeComesFromWhenThenDelayThenPeriod)
{
    struct Case {
        const char* info;
        double scheduledOffsetMs;
        std::optional<double> period;
    } cases[] = {
        {R"({})", 0, std::nullopt},
        {R"({"when": 1700000005000})", 5000, std::nullopt},
        {R"({"when": 1700000005000, "delayInMinutes": 2})", 5000, std::nullopt},
        {R"({"delayInMinutes": 2})", 120000, std::nullopt},
        {R"({"delayInMinutes": 2, "periodInMinutes": 5})", 120000, 5},
        {R"({"periodInMinutes": 1})", 60000, 1},
        {R"({"when": 1700000005000, "periodInMinutes": 1})", 5000, 1},
        // Members that are not numbers are passed over.
        {R"({"when": "soon", "delayInMinutes": 1})", 60000, std::nullopt},
        {R"({"when": null, "delayInMinutes": "1", "periodInMinutes": 3})", 180000, 3},
        {R"({"delayInMinutes": true})", 0, std::nullopt},
        // Below the minimum of half a minute, delays and periods are raised.
        {R"({"periodInMinutes": 0})", 30000, 0.5},
        {R"({"periodInMinutes": -3})", 30000, 0.5},
        {R"({"delayInMinutes": 0})", 30000, std::nullopt},
        {R"({"delayInMinutes": 0.1, "periodInMinutes": 2})", 30000, 2},
        // "when" is taken as it is; a past one is due at once.
        {R"({"when": 1699999000000})", -1000000, std::nullopt},
    };
    for (const auto& c : cases) {
        test::captureStderr([&] { scheduler.create("a", json::parse(c.info)); });
        auto alarm = scheduler.get("a");
        ASSERT_TRUE(alarm) << c.info;
        EXPECT_EQ(alarm->scheduledTime, kStartMs + c.scheduledOffsetMs) << c.info;
        EXPECT_EQ(alarm->periodInMinutes, c.period) << c.info;
        // One pending timer, due at the scheduled time or at once.
        EXPECT_DOUBLE_EQ(timers->only().delay, std::max(0.0, c.scheduledOffsetMs / 1000)) << c.info;
    }
    EXPECT_TRUE(fired.empty());
}

TEST_F(AlarmSchedulerTest, RaisingADelayOrPeriodIsLogged)
{
    std::string log = test::captureStderr([&] { scheduler.create("fast", json::parse(R"({"periodInMinutes": 0})")); });
    EXPECT_NE(log.find("[Orvel] warn: "), std::string::npos) << log;
    EXPECT_NE(log.find("fast"), std::string::npos) << log;
    EXPECT_NE(log.find("periodInMinutes"), std::string::npos) << log;

    log = test::captureStderr([&] { scheduler.create("ok", json::parse(R"({"periodInMinutes": 0.5})")); });
    EXPECT_EQ(log, "");
}

TEST_F(AlarmSchedulerTest, ZeroPeriodCannotSpin)
{
    test::captureStderr([&] { scheduler.create("spin", json::parse(R"({"when": 0, "periodInMinutes": 0})")); });
    timers->turn(); // the past "when" fires at once...
    ASSERT_EQ(fired.size(), 1u);
    timers->advanceBy(29);
    EXPECT_EQ(fired.size(), 1u); // ...and the next firing waits half a minute.
    timers->advanceBy(1);
    EXPECT_EQ(fired.size(), 2u);
}

TEST(AlarmSchedulerTolerance, TenPercentAtMostFiveSeconds)
{
    struct Case {
        double delay, tolerance;
    } cases[] = {{0, 0}, {1, 0.1}, {20, 2}, {30, 3}, {50, 5}, {3600, 5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(AlarmScheduler::tolerance(c.delay), c.tolerance) << c.delay;
}

TEST_F(AlarmSchedulerTest, TimersGetTheTolerance)
{
    scheduler.create("hour", json::parse(R"({"delayInMinutes": 60})"));
    EXPECT_DOUBLE_EQ(timers->only().tolerance, 5);
    scheduler.clearAll();
    scheduler.create("half", json::parse(R"({"delayInMinutes": 0.5})"));
    EXPECT_DOUBLE_EQ(timers->only().tolerance, 3);
}

TEST_F(AlarmSchedulerTest, OneShotFiresOnceAndIsGone)
{
    scheduler.create("now", json::parse(R"({"when": 1600000000000})"));
    EXPECT_TRUE(fired.empty()); // never inside create
    timers->turn();
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], (Alarm{"now", 1600000000000, std::nullopt}));
    EXPECT_FALSE(scheduler.get("now"));
    EXPECT_EQ(scheduler.call("alarms.getAll", Json::object()), "[]");
    EXPECT_TRUE(timers->pending.empty());
    timers->advanceBy(3600);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(AlarmSchedulerTest, CreatingUnderTheSameNameReplacesTheAlarm)
{
    scheduler.create("sync", json::parse(R"({"delayInMinutes": 1})"));
    scheduler.create("sync", json::parse(R"({"delayInMinutes": 2})"));
    EXPECT_EQ(timers->pending.size(), 1u);
    timers->advanceBy(90);
    EXPECT_TRUE(fired.empty()); // the first timer never fires
    timers->advanceBy(30);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0].scheduledTime, kStartMs + 120000);

    // A repeating alarm replaced by a one-shot one stops repeating.
    scheduler.create("beat", json::parse(R"({"periodInMinutes": 1})"));
    scheduler.create("beat", json::parse(R"({"delayInMinutes": 1})"));
    timers->advanceBy(600);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(AlarmSchedulerTest, RepeatingAlarmCountsTheNextTimeFromTheFiring)
{
    scheduler.create("beat", json::parse(R"({"periodInMinutes": 1})"));
    // The timer is late: it fires at 90 s instead of 60 s.
    timers->advanceTo(timers->clock + 90);
    ASSERT_EQ(fired.size(), 1u);
    // The event carries the time that was due; the alarm now shows the next.
    EXPECT_EQ(fired[0], (Alarm{"beat", kStartMs + 60000, 1}));
    EXPECT_EQ(scheduler.get("beat"), (Alarm{"beat", kStartMs + 150000, 1}));
    EXPECT_EQ(json::parse(*scheduler.call("alarms.get", Json{{"name", "beat"}})),
              json::parse(R"({"name": "beat", "scheduledTime": 1700000150000, "periodInMinutes": 1})"));

    timers->advanceBy(60);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].scheduledTime, kStartMs + 150000);
    EXPECT_EQ(timers->pending.size(), 1u);
}

TEST_F(AlarmSchedulerTest, ClearStopsTheTimer)
{
    scheduler.create("a", json::parse(R"({"delayInMinutes": 1})"));
    EXPECT_EQ(scheduler.call("alarms.clear", Json{{"name", "a"}}), "true");
    EXPECT_EQ(scheduler.call("alarms.clear", Json{{"name", "a"}}), "false");
    EXPECT_TRUE(timers->pending.empty());
    timers->advanceBy(120);
    EXPECT_TRUE(fired.empty());

    EXPECT_EQ(scheduler.call("alarms.clearAll", Json::object()), "false");
    scheduler.create("b", json::parse(R"({"delayInMinutes": 1})"));
    scheduler.create("c", json::parse(R"({"periodInMinutes": 1})"));
    EXPECT_EQ(scheduler.call("alarms.clearAll", Json::object()), "true");
    EXPECT_EQ(scheduler.call("alarms.clearAll", Json::object()), "false");
    EXPECT_TRUE(timers->pending.empty());
    timers->advanceBy(600);
    EXPECT_TRUE(fired.empty());
}

TEST_F(AlarmSchedulerTest, ClearingFromTheAlarmCallbackEndsARepeatingAlarm)
{
    scheduler.onAlarm = [this](const Alarm& alarm) {
        fired.push_back(alarm);
        scheduler.clear(alarm.name);
    };
    scheduler.create("once", json::parse(R"({"periodInMinutes": 1})"));
    timers->advanceBy(600);
    EXPECT_EQ(fired.size(), 1u);
    EXPECT_TRUE(timers->pending.empty());
}

TEST_F(AlarmSchedulerTest, LateTimerOfARemovedAlarmDoesNothing)
{
    scheduler.fire("never-created");
    scheduler.create("a", json::parse(R"({"delayInMinutes": 1})"));
    auto stale = timers->pending.begin()->second.fire;
    scheduler.clear("a");
    stale();
    EXPECT_TRUE(fired.empty());
}

TEST_F(AlarmSchedulerTest, GetAllListsAlarmsByNameInTheExtensionsShape)
{
    scheduler.create("zeta", json::parse(R"({"when": 1700000100000})"));
    scheduler.create("alpha", json::parse(R"({"periodInMinutes": 2.5})"));
    scheduler.create("mid", json::parse(R"({"delayInMinutes": 1})"));
    auto all = scheduler.getAll();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "alpha");
    EXPECT_EQ(all[1].name, "mid");
    EXPECT_EQ(all[2].name, "zeta");

    Json list = json::parse(*scheduler.call("alarms.getAll", Json::object()));
    EXPECT_EQ(list, json::parse(R"([
        {"name": "alpha", "scheduledTime": 1700000150000, "periodInMinutes": 2.5},
        {"name": "mid", "scheduledTime": 1700000060000},
        {"name": "zeta", "scheduledTime": 1700000100000}
    ])"));
    // Whole milliseconds are written as integers, as the extension writes them.
    EXPECT_NE(scheduler.call("alarms.get", Json{{"name", "mid"}})->find("1700000060000}"), std::string::npos);
}

TEST_F(AlarmSchedulerTest, CallsFillInTheirArgumentDefaults)
{
    // No name and no info: the alarm "" is due now.
    EXPECT_EQ(scheduler.call("alarms.create", Json::object()), std::nullopt);
    EXPECT_EQ(scheduler.get(""), (Alarm{"", kStartMs, std::nullopt}));
    // A name or info of the wrong type counts as missing.
    EXPECT_EQ(scheduler.call("alarms.create", Json{{"name", 5}, {"info", "x"}}), std::nullopt);
    EXPECT_EQ(scheduler.getAll().size(), 1u);
    EXPECT_EQ(scheduler.call("alarms.create", Json::array({"a", {{"delayInMinutes", 1}}})), std::nullopt);
    EXPECT_EQ(scheduler.getAll().size(), 1u);

    EXPECT_EQ(scheduler.call("alarms.create", Json{{"name", "x"}, {"info", {{"delayInMinutes", 3}}}}), std::nullopt);
    EXPECT_EQ(scheduler.get("x")->scheduledTime, kStartMs + 180000);
    EXPECT_EQ(scheduler.call("alarms.get", Json{{"name", "missing"}}), std::nullopt);
    EXPECT_EQ(json::parse(*scheduler.call("alarms.get", Json::object())),
              json::parse(R"({"name": "", "scheduledTime": 1700000000000})"));
    EXPECT_EQ(scheduler.call("alarms.clear", Json{{"name", 1}}), "true"); // clears ""

    EXPECT_TRUE(AlarmScheduler::isAlarmCall("alarms.getAll"));
    EXPECT_FALSE(AlarmScheduler::isAlarmCall("alarms.update"));
    EXPECT_THROW(scheduler.call("alarms.update", Json::object()), RuntimeError);
}

TEST(AlarmSchedulerLifetime, GoingAwayStopsEveryTimer)
{
    auto timers = std::make_shared<FakeTimers>();
    {
        AlarmScheduler scheduler(timers);
        scheduler.create("a", json::parse(R"({"delayInMinutes": 1})"));
        scheduler.create("b", json::parse(R"({"periodInMinutes": 1})"));
        EXPECT_EQ(timers->pending.size(), 2u);
    }
    EXPECT_TRUE(timers->pending.empty());
}

TEST(AlarmSchedulerMainLoop, FiresOnTheMainLoopAndStopsWhenCleared)
{
    AlarmScheduler scheduler; // the GLib main loop's timers
    std::vector<std::string> fired;
    scheduler.onAlarm = [&](const Alarm& alarm) { fired.push_back(alarm.name); };

    // The real clock is the wall clock in milliseconds.
    scheduler.create("now", Json::object());
    const double nowMs = double(std::time(nullptr)) * 1000;
    EXPECT_NEAR(scheduler.get("now")->scheduledTime, nowMs, 2000);

    scheduler.create("cleared", json::parse(R"({"when": 0})"));
    scheduler.clear("cleared");
    scheduler.create("later", json::parse(R"({"delayInMinutes": 60})"));
    EXPECT_TRUE(fired.empty()); // due now, but only on a turn of the loop

    ASSERT_TRUE(test::pumpUntil([&] { return !fired.empty(); }, 2000));
    test::pumpFor(50);
    EXPECT_EQ(fired, std::vector<std::string>{"now"});
    EXPECT_TRUE(scheduler.get("later"));
}

TEST(AlarmSchedulerMainLoop, AnAlarmDueDuringSuspendFiresOnWake)
{
    // Suspend is simulated by moving the wall clock while the monotonic
    // clock (which stands still in sleep) does not move.
    struct Clock {
        std::int64_t sleptUs = 0;
    };
    auto clock = std::make_shared<Clock>();
    auto clocks = [clock](std::int64_t stepUs) {
        return AlarmScheduler::Clocks{[clock] { return std::int64_t(g_get_real_time()) + clock->sleptUs; },
                                      [] { return std::int64_t(g_get_monotonic_time()); }, stepUs};
    };
    const std::int64_t hourUs = std::int64_t(3600) * 1000000;

    // The desktop reports the wake: the due alarm fires at once, the one
    // still ahead does not.
    {
        AlarmScheduler scheduler(mainLoopAlarmTimers(clocks(0)));
        std::vector<std::string> fired;
        scheduler.onAlarm = [&](const Alarm& alarm) { fired.push_back(alarm.name); };
        scheduler.create("sync", json::parse(R"({"delayInMinutes": 30})"));
        scheduler.create("tomorrow", json::parse(R"({"delayInMinutes": 1440})"));
        test::pumpFor(20);
        clock->sleptUs = hourUs;
        scheduler.systemResumed();
        EXPECT_EQ(fired, std::vector<std::string>{"sync"});
        EXPECT_TRUE(scheduler.get("tomorrow"));
    }
    // Without a wake notice the next short step sees the wall clock.
    clock->sleptUs = 0;
    {
        AlarmScheduler scheduler(mainLoopAlarmTimers(clocks(20000)));
        std::vector<std::string> fired;
        scheduler.onAlarm = [&](const Alarm& alarm) { fired.push_back(alarm.name); };
        scheduler.create("sync", json::parse(R"({"periodInMinutes": 30})"));
        test::pumpFor(30);
        EXPECT_TRUE(fired.empty());
        clock->sleptUs = hourUs;
        ASSERT_TRUE(test::pumpUntil([&] { return !fired.empty(); }, 2000));
        EXPECT_EQ(fired, std::vector<std::string>{"sync"});
        // The repeating alarm's next time counts from the wall clock after
        // the wake.
        double wallMs = double(g_get_real_time() + clock->sleptUs) / 1000;
        EXPECT_NEAR(scheduler.get("sync")->scheduledTime, wallMs + 30 * 60000, 2000);
    }
}
