/*
 * Runs BackgroundSync with its check, notifier, clock and sleep replaced by lambdas that read and
 * record the fields of one Sync fixture. A test sets the answer, failure or gate first, then calls
 * run, which pumps the event loop until the coroutine has delivered its Json. Results are read
 * back from the stored last answer and from what the lambdas and hooks recorded. FakeWake supplies
 * wake events on demand.
 */
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/MainWindow/BackgroundSync.h"
#include "OrvelCore/Platform/SystemEvents.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

struct FakeWake : WakeWatcher {
    std::vector<std::function<void()>> handlers;
    void onWake(std::function<void()> handler) override { handlers.push_back(std::move(handler)); }
    void wake()
    {
        for (auto& h : handlers)
            h();
    }
};

// A check over a fake extension, clock and defaults.
struct Sync {
    // Declared ahead of sync because members are built in order and sync's constructor takes
    // defaults. As the last member, sync is also destroyed before the fields its lambdas use.
    Settings defaults;
    double clock = 1735787045; // 2025-01-02T03:04:05Z
    std::string answer = R"({"started": true, "kind": "courses"})";
    std::optional<std::string> failure;
    // Empty lets a check answer at once. When set, each check waits here until resumeAll, which
    // keeps one in flight for as long as a test needs.
    std::optional<WaitList<void>> gate;
    std::vector<std::string> notified;
    std::vector<bool> hook;
    std::vector<std::chrono::milliseconds> sleeps;
    int opened = 0;
    BackgroundSync sync{[this] { return check(); },
                        [this](const std::string& title, const std::string& body) { notified.push_back(title + "|" + body); },
                        defaults, [this] { return clock; },
                        [this](std::chrono::milliseconds d) -> Task<void> { return pause(this, d); }};

    Sync()
    {
        sync.onNeedsCanvasSignIn = [this](bool value) { hook.push_back(value); };
        sync.openCanvas = [this] { ++opened; };
    }
    // Finishes without waiting, so delays are recorded but take no time. The fixture comes in as a
    // parameter because parameters live in the coroutine's frame, while a lambda's captures would
    // go away with the lambda.
    static Task<void> pause(Sync* self, std::chrono::milliseconds delay)
    {
        self->sleeps.push_back(delay);
        co_return;
    }
    Task<std::string> check()
    {
        if (gate)
            co_await gate->wait();
        if (failure)
            throw RuntimeError(*failure);
        co_return answer;
    }
    Json run(const std::string& trigger)
    {
        std::optional<Json> result;
        spawn([](Sync* self, std::string t, std::optional<Json>* out) -> Task<void> {
            *out = co_await self->sync.run(std::move(t));
        }(this, trigger, &result));
        // EXPECT does not leave the function, so a run that never finishes reports a failure here
        // and returns a null Json.
        EXPECT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
        return result.value_or(Json());
    }
};

TEST(BackgroundSync, KeepsTheExtensionsAnswerWithTriggerAndTime)
{
    struct Case {
        std::string answer;
        std::optional<std::string> failure;
        // Written without trigger and at, which the loop adds. The first case sends a trigger of
        // its own, "x", that must give way to "probe" while the unknown key extra is kept.
        Json expected;
        std::string logLine;
    } cases[] = {
        {R"({"started": true, "kind": "courses", "trigger": "x", "extra": 1})", {},
         {{"started", true}, {"kind", "courses"}, {"extra", 1}}, "(probe): started courses"},
        {R"({"started": true})", {}, {{"started", true}}, "(probe): started \n"},
        {R"({"started": false, "reason": "not_due"})", {}, {{"started", false}, {"reason", "not_due"}}, "(probe): not_due"},
        {"", {}, {{"started", false}, {"reason", "unreadable"}}, "(probe): unreadable"},
        {"[1, 2]", {}, {{"started", false}, {"reason", "unreadable"}}, "(probe): unreadable"},
        {"\"fragment\"", {}, {{"started", false}, {"reason", "unreadable"}}, "(probe): unreadable"},
        {"{broken", {}, {{"started", false}, {"reason", "unreadable"}}, "(probe): unreadable"},
        {"", std::string("The extension isn't running."),
         {{"started", false}, {"reason", "error"}, {"message", "The extension isn't running."}}, "(probe): error"},
        // Text from the extension never starts a log line of its own.
        {R"({"started": false, "reason": "a\nfake line"})", {}, {{"started", false}, {"reason", "a\nfake line"}},
         "(probe): a fake line"},
    };
    for (const auto& c : cases) {
        Sync s;
        s.answer = c.answer;
        s.failure = c.failure;
        Json got;
        const std::string log = test::captureStderr([&] { got = s.run("probe"); });
        Json expected = c.expected;
        expected["trigger"] = "probe";
        // The clock's 1735787045 is 20090 days and 11045 s after the epoch: 2 January 2025 plus 3
        // h, 4 min and 5 s.
        expected["at"] = "2025-01-02T03:04:05Z";
        EXPECT_EQ(got, expected) << c.answer;
        EXPECT_EQ(s.sync.lastAnswer(), expected) << c.answer;
        EXPECT_NE(log.find("[Orvel] info: Background Canvas check " + c.logLine), std::string::npos)
            << c.answer << "\n" << log;
    }
}

TEST(BackgroundSync, OneCheckAtATime)
{
    Sync s;
    s.gate.emplace();
    std::optional<Json> first;
    spawn([](Sync* self, std::optional<Json>* out) -> Task<void> { *out = co_await self->sync.run("schedule"); }(&s, &first));
    ASSERT_TRUE(test::pumpUntil([&] { return s.sync.checking(); }));
    // This run can finish only if the overlap is refused before the check is called, since a
    // second check would also wait at the closed gate. The refusal carries neither trigger nor at.
    EXPECT_EQ(s.run("wake"), Json::parse(R"({"started": false, "reason": "checking"})"));
    EXPECT_EQ(s.sync.lastAnswer(), Json::object()) << "the overlapping answer is not stored";
    s.gate->resumeAll();
    ASSERT_TRUE(test::pumpUntil([&] { return first.has_value(); }));
    EXPECT_EQ(s.sync.lastAnswer()["trigger"], "schedule");
    EXPECT_FALSE(s.sync.checking());
}

TEST(BackgroundSync, FollowsCanvasSignInAndRemindsEveryTwentyHoursAtMost)
{
    Sync s;
    s.answer = R"({"started": false, "reason": "canvas_signed_out"})";
    s.run("launch");
    // 36000 s after the first reminder, short of the 72000 s limit, so the next run adds no
    // notification.
    s.clock += 10 * 3600;
    s.run("schedule");
    s.clock += 10 * 3600; // exactly 72000 s after the first reminder
    s.run("schedule");
    EXPECT_EQ(s.hook, (std::vector<bool>{true}));
    EXPECT_TRUE(s.sync.needsCanvasSignIn());
    EXPECT_EQ(s.notified, (std::vector<std::string>(2, std::string(BackgroundSync::notificationTitle) + "|"
                                                           + BackgroundSync::notificationBody)));

    // A started sync clears the flag once; "started" as text does not count.
    s.answer = R"({"started": "true", "reason": "other"})";
    s.run("probe");
    EXPECT_TRUE(s.sync.needsCanvasSignIn());
    // With both started and the signed-out reason present, started decides. The second run then
    // changes nothing, so the hook records false once.
    s.answer = R"({"started": true, "reason": "canvas_signed_out"})";
    s.run("probe");
    s.run("probe");
    EXPECT_EQ(s.hook, (std::vector<bool>{true, false}));
    EXPECT_EQ(s.notified.size(), 2u) << "a started sync reminds nobody";
}

TEST(BackgroundSync, AReminderDateFromAClockSetBackDoesNotSilenceIt)
{
    struct Case {
        // Seconds from now to the stored reminder, negative for the past. The two limits are not
        // symmetric: a reminder 72000 s old is due again, while one dated 72000 s ahead still
        // silences and one 72001 s ahead does not.
        double storedOffset;
        bool reminds;
    } cases[] = {
        {-72000, true}, {-71999, false}, {0, false}, {3600, false}, {72000, false}, {72001, true}, {1e7, true},
    };
    for (const auto& c : cases) {
        Sync s;
        s.answer = R"({"started": false, "reason": "canvas_signed_out"})";
        s.defaults.set("canvasSignedOutNotifiedAt", s.clock + c.storedOffset);
        s.run("probe");
        EXPECT_EQ(s.notified.size(), c.reminds ? 1u : 0u) << c.storedOffset;
        if (c.reminds) {
            EXPECT_EQ(s.defaults.number("canvasSignedOutNotifiedAt"), s.clock) << c.storedOffset;
        }
    }
}

TEST(BackgroundSync, TheReminderOpensCanvasAndOnlyIt)
{
    Sync s;
    s.sync.notificationActivated("something.else");
    EXPECT_EQ(s.opened, 0);
    s.sync.notificationActivated(BackgroundSync::notificationID);
    EXPECT_EQ(s.opened, 1);
}

TEST(BackgroundSync, ChecksAfterLaunchAndAfterEachWake)
{
    Sync s;
    FakeWake wake;
    s.sync.start(&wake);
    ASSERT_TRUE(test::pumpUntil([&] { return s.sync.lastAnswer().contains("trigger"); }));
    EXPECT_EQ(s.sync.lastAnswer()["trigger"], "launch");
    EXPECT_EQ(s.sleeps, (std::vector<std::chrono::milliseconds>{BackgroundSync::kLaunchDelay}));
    ASSERT_EQ(wake.handlers.size(), 1u);
    wake.wake();
    ASSERT_TRUE(test::pumpUntil([&] { return s.sync.lastAnswer()["trigger"] == "wake"; }));
    EXPECT_EQ(s.sleeps.back(), BackgroundSync::kWakeDelay);
}

TEST(BackgroundSync, NothingRunsAfterItIsGone)
{
    FakeWake wake;
    {
        Sync s;
        s.sync.start(&wake);
    }
    wake.wake();
    // Gives anything still scheduled by the launch or the wake time to run. Touching the destroyed
    // fixture would be the failure, so getting past this point is the result.
    test::pumpFor(50);
    SUCCEED();
}

} // namespace
} // namespace orvel
