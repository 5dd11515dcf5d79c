/*
 * Exercises the coroutine layer: lazy Task objects, the calls that start them, timers, the
 * awaitable Completion and WaitList, and ResumeScope, which decides when queued resumptions run.
 * Most coroutines here are lambdas that capture test locals by reference, so the lambda object and
 * those locals have to outlive the coroutine. A test starts its coroutines, settles what they wait
 * for, and pumps the main loop with a time limit until a condition holds. It then compares values
 * or a log that shows the order in which the steps ran.
 */
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Task.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Parameters are taken by value so that they live in the coroutine frame and are still valid after
// the sleep suspends it.
Task<int> answerAfter(std::chrono::milliseconds delay, int value)
{
    co_await sleepFor(delay);
    co_return value;
}

// The throw comes after a suspension, so the exception is raised while the loop resumes the frame
// and has to travel through the task to reach whoever awaits it.
Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await sleepFor(delay);
    throw RuntimeError("The call failed.");
}

} // namespace

TEST(Task, IsLazyAndReturnsItsValueThroughCoAwait)
{
    bool started = false;
    int result = 0;
    // The lambda needs a name: its coroutine reaches started through the closure object, which
    // must still exist when the lazy body runs.
    auto inner = [&]() -> Task<int> {
        started = true;
        co_return 7;
    };
    // Both awaits feed one expression: 7 from inner, which does not wait for a timer, plus 3 after
    // 5 ms gives the 10 expected below.
    auto outer = [&]() -> Task<void> { result = co_await inner() + co_await answerAfter(5ms, 3); };
    Task<void> task = outer();
    // Checked before the loop is driven. If calling outer() ran the body, inner would already have
    // set the flag.
    EXPECT_FALSE(started);
    ASSERT_TRUE(runUntilDone(task, 2s));
    EXPECT_TRUE(started);
    EXPECT_EQ(result, 10);
}

TEST(Task, ExceptionCrossesCoAwaitAndCanBeCaught)
{
    std::string caught;
    auto outer = [&]() -> Task<void> {
        try {
            co_await failAfter(1ms);
        } catch (const RuntimeError& e) {
            // Copied into a string because e.what() points into the exception, which may be gone
            // after the handler.
            caught = e.what();
        }
    };
    Task<void> task = outer();
    ASSERT_TRUE(runUntilDone(task, 2s));
    EXPECT_EQ(caught, "The call failed.");
}

TEST(Task, UncaughtExceptionIsRethrownByResult)
{
    auto outer = []() -> Task<void> {
        co_await failAfter(1ms);
    };
    Task<void> task = outer();
    // A task that ended by throwing still counts as done here; its exception stays with the task
    // until result() is called.
    ASSERT_TRUE(runUntilDone(task, 2s));
    EXPECT_THROW(task.result(), RuntimeError);
}

TEST(Task, TimersResumeInDeadlineOrder)
{
    std::vector<int> order;
    auto waiter = [&](int ms) -> Task<void> {
        co_await sleepFor(std::chrono::milliseconds(ms));
        order.push_back(ms);
    };
    // Spawned as 30, 10, 20, so that neither spawn order nor its reverse matches the expected 10,
    // 20, 30.
    spawn(waiter(30));
    spawn(waiter(10));
    spawn(waiter(20));
    ASSERT_TRUE(test::pumpUntil([&] { return order.size() == 3; }, 2000));
    EXPECT_EQ(order, (std::vector<int>{10, 20, 30}));
}

TEST(Task, SpawnStartsOnTheNextTurnOfTheLoopNotInline)
{
    bool ran = false;
    auto body = [&]() -> Task<void> {
        ran = true;
        co_return;
    };
    spawn(body());
    // body has no suspension point, so ran would already be true here if spawn had run it inline.
    EXPECT_FALSE(ran);
    ASSERT_TRUE(test::pumpUntil([&] { return ran; }, 1000));

    bool inlineRan = false;
    auto inlineBody = [&]() -> Task<void> {
        inlineRan = true;
        co_return;
    };
    // In contrast to spawn, the coroutine runs before the call returns, which is why no pumping
    // comes before the check.
    spawnNow(inlineBody());
    EXPECT_TRUE(inlineRan);
}

TEST(Task, EverySecondsTicksUntilItsOwnerIsGone)
{
    auto alive = std::make_shared<bool>(true);
    int ticks = 0;
    unsigned source = everySeconds(1, alive, [&] { ++ticks; });
    ASSERT_TRUE(test::pumpUntil([&] { return ticks >= 1; }, 3000));
    // Once the owner is gone no tick reaches it, though the source stays.
    *alive = false;
    const int seen = ticks;
    // 1500 ms is longer than the one-second period, so a tick would fall due in this time if the
    // cleared flag were ignored.
    test::pumpFor(1500);
    EXPECT_EQ(ticks, seen);
    // Clearing the flag leaves the source in the loop, so it is removed by hand before ticks,
    // which its callback refers to, goes out of scope.
    g_source_remove(source);
}

TEST(Task, DetachedFailureIsLoggedNotLost)
{
    std::string log = test::captureStderr([] {
        auto failing = []() -> Task<void> {
            throw RuntimeError("Nothing to sync.");
            // Not reached, but needed: without a co_ keyword the lambda would be an ordinary
            // function, and the exception would leave failing() before spawn got a task.
            co_return;
        };
        spawn(failing());
        // The pump belongs inside the capture, because spawn starts the body on a later turn and
        // the error is written then.
        test::pumpFor(20);
    });
    EXPECT_NE(log.find("[Orvel] error: "), std::string::npos);
    EXPECT_NE(log.find("Nothing to sync."), std::string::npos);
}

TEST(Completion, ResolvedFromAnotherThreadResumesOnTheMainThread)
{
    Completion<std::string> completion;
    std::thread::id resumedOn;
    std::string value;
    auto waiter = [&]() -> Task<void> {
        value = co_await completion;
        resumedOn = std::this_thread::get_id();
    };
    // spawnNow brings the waiter to its co_await first, so it is already suspended when the worker
    // settles the completion.
    spawnNow(waiter());
    std::thread worker([&] { completion.resolve(std::string("text")); });
    // resolve has returned by the end of the join, while this thread's loop has not turned since;
    // the pump below is what lets the waiter continue.
    worker.join();
    ASSERT_TRUE(test::pumpUntil([&] { return !value.empty(); }, 1000));
    EXPECT_EQ(value, "text");
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST(Completion, SettlesOnceAndAnAlreadySettledOneDoesNotSuspend)
{
    Completion<int> completion;
    EXPECT_TRUE(completion.resolve(1));
    // The first settlement wins. A later resolve or reject reports false and leaves the value at
    // 1.
    EXPECT_FALSE(completion.resolve(2));
    EXPECT_FALSE(completion.reject(std::make_exception_ptr(RuntimeError("late"))));
    int got = 0;
    auto body = [&]() -> Task<void> { got = co_await completion; };
    spawnNow(body());
    EXPECT_EQ(got, 1); // resumed inline: nothing to wait for
}

TEST(WaitList, ResumeAllWakesEveryWaiterInOrder)
{
    WaitList<int> list;
    std::vector<std::pair<int, int>> woke;
    auto waiter = [&](int i) -> Task<void> {
        int v = co_await list.wait();
        woke.emplace_back(i, v);
    };
    for (int i = 0; i < 3; ++i)
        spawnNow(waiter(i));
    EXPECT_EQ(list.size(), 3u);
    list.resumeAll(42);
    // The list is empty as soon as resumeAll returns, but the waiters may still have to run, hence
    // the pump before woke is compared.
    EXPECT_TRUE(list.empty());
    ASSERT_TRUE(test::pumpUntil([&] { return woke.size() == 3; }, 1000));
    EXPECT_EQ(woke, (std::vector<std::pair<int, int>>{{0, 42}, {1, 42}, {2, 42}}));
}

TEST(WaitList, StoppedListResumesEveryWaiterWithWaitStopped)
{
    WaitList<> list;
    int stopped = 0, resumedNormally = 0;
    auto waiter = [&]() -> Task<void> {
        try {
            co_await list.wait();
            ++resumedNormally;
        } catch (const WaitStopped&) {
            ++stopped;
        }
    };
    for (int i = 0; i < 4; ++i)
        spawnNow(waiter());
    list.stop();
    ASSERT_TRUE(test::pumpUntil([&] { return stopped == 4; }, 1000));
    EXPECT_EQ(resumedNormally, 0);
    // A waiter that arrives after the stop waits for the next event.
    bool late = false;
    auto lateWaiter = [&]() -> Task<void> {
        co_await list.wait();
        late = true;
    };
    spawnNow(lateWaiter());
    // Gives a wrongly woken waiter time to run; without this pump the check below would prove
    // little.
    test::pumpFor(10);
    EXPECT_FALSE(late);
    list.resumeAll();
    EXPECT_TRUE(test::pumpUntil([&] { return late; }, 1000));
}

TEST(WaitList, FailAllCarriesTheError)
{
    WaitList<std::string> list;
    std::string error;
    auto waiter = [&]() -> Task<void> {
        try {
            co_await list.wait();
        } catch (const RuntimeError& e) {
            error = e.what();
        }
    };
    spawnNow(waiter());
    // The waiter receives the given exception from its co_await, so a plain RuntimeError handler
    // catches it.
    list.failAll(std::make_exception_ptr(RuntimeError("Sign-in expired.")));
    ASSERT_TRUE(test::pumpUntil([&] { return !error.empty(); }, 1000));
    EXPECT_EQ(error, "Sign-in expired.");
}

namespace {

// Runs `body` as a callback that the main loop dispatches, the way a
// platform signal or a script's result arrives.
void runAsLoopCallback(const std::function<void()>& body)
{
    bool ran = false;
    // The idle source is given the address of this local, so the function must stay on the stack
    // until ran is set.
    std::function<void()> call = [&] {
        body();
        ran = true;
    };
    g_idle_add(
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source makes the body run once instead of on each idle turn.
            return G_SOURCE_REMOVE;
        },
        &call);
    ASSERT_TRUE(test::pumpUntil([&] { return ran; }, 2000));
}

} // namespace

TEST(ResumeScope, WorkQueuedInACallbackRunsInOrderWhenItEndsNeverInsideTheCaller)
{
    std::vector<std::string> log;
    Completion<int> completion;
    WaitList<int> list;
    // The completion is passed by value, and resolving the original still wakes the waiter, so
    // copies share one state.
    auto waiter = [&](std::string name, Completion<int> on) -> Task<void> {
        int value = co_await on;
        log.push_back(name + " " + std::to_string(value));
    };
    auto started = [&]() -> Task<void> {
        log.push_back("spawned");
        co_return;
    };
    spawnNow(waiter("completion", completion));
    // list.wait() is evaluated as an argument, so the two waits are registered in call order,
    // before their coroutines suspend.
    spawnNow(waiter("first", list.wait()));
    spawnNow(waiter("second", list.wait()));
    runAsLoopCallback([&] {
        {
            ResumeScope scope;
            {
                // A scope inside another at the same depth leaves the
                // queue to the outer one.
                ResumeScope inner;
                spawn(started());
                completion.resolve(1);
            }
            list.resumeAll(2);
            log.push_back("all queued");
        }
        // The outer scope has closed just above. Its queue ran there in the order it was filled,
        // after "all queued" and before this entry.
        log.push_back("scope ended");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"all queued", "spawned", "completion 1", "first 2", "second 2",
                                             "scope ended"}));
}

TEST(ResumeScope, AWaiterSettledInsideAnothersResumeRunsAfterItSuspends)
{
    std::vector<std::string> log;
    Completion<> first, second;
    auto a = [&]() -> Task<void> {
        co_await first;
        log.push_back("a resumed");
        // b becomes ready here but is queued, so a goes on to log "a settled b" before b gets its
        // turn.
        second.resolve();
        log.push_back("a settled b");
        // Even a zero sleep suspends a. That lets b run at the scope's end and leaves a's last
        // entry for a later turn, so the first comparison sees four entries.
        co_await sleepFor(std::chrono::milliseconds(0));
        log.push_back("a after its sleep");
    };
    auto b = [&]() -> Task<void> {
        co_await second;
        log.push_back("b resumed");
    };
    spawnNow(a());
    spawnNow(b());
    runAsLoopCallback([&] {
        {
            ResumeScope scope;
            first.resolve();
        }
        log.push_back("scope ended");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a resumed", "a settled b", "b resumed", "scope ended"}));
    // A timer is a later turn of the loop, scope or not.
    ASSERT_TRUE(test::pumpUntil([&] { return log.size() == 5; }, 1000));
    EXPECT_EQ(log.back(), "a after its sleep");
}

TEST(ResumeScope, AWaiterRejectedByADestructorRunsAfterTheDestructorAndItsCaller)
{
    std::vector<std::string> log;
    struct Holder {
        Completion<> pending;
        std::vector<std::string>& log;
        ~Holder()
        {
            log.push_back("destructor begins");
            pending.reject(std::make_exception_ptr(WaitStopped()));
            log.push_back("destructor ends");
        }
    };
    std::unique_ptr<Holder> holder(new Holder{Completion<>(), log});
    Completion<> go;
    // The waiter's frame holds its own copy of the completion, so the shared state survives the
    // Holder that settles it.
    auto waiter = [&](Completion<> on) -> Task<void> {
        try {
            co_await on;
        } catch (const WaitStopped&) {
            log.push_back("waiter stopped");
        }
    };
    auto owner = [&]() -> Task<void> {
        co_await go;
        // The destructor runs inside owner's resumption. Its reject queues the waiter, which
        // therefore logs after "owner goes on" and not between the two destructor entries.
        holder.reset();
        log.push_back("owner goes on");
    };
    spawnNow(waiter(holder->pending));
    spawnNow(owner());
    runAsLoopCallback([&] {
        ResumeScope scope;
        go.resolve();
    });
    EXPECT_EQ(log, (std::vector<std::string>{"destructor begins", "destructor ends", "owner goes on",
                                             "waiter stopped"}));
}

TEST(ResumeScope, ALoopRunInsideTheCallbackGetsTheQueuedWork)
{
    // Waiting inside the callback for work that only the scope's end would
    // start must not hang.
    bool ran = false;
    auto body = [&]() -> Task<void> {
        ran = true;
        co_return;
    };
    bool sawIt = false;
    runAsLoopCallback([&] {
        ResumeScope scope;
        spawn(body());
        // The result is kept in sawIt because ran would also turn true later, when the scope ends,
        // even if this inner wait had timed out.
        sawIt = runMainLoopUntil([&] { return ran; }, std::chrono::milliseconds(1000));
    });
    EXPECT_TRUE(sawIt);
}

TEST(ResumeScope, ACompletionSettledOnAnotherThreadStillResumesFromTheLoopOnTheMainThread)
{
    Completion<int> completion;
    std::thread::id resumedOn;
    int value = 0;
    auto waiter = [&]() -> Task<void> {
        value = co_await completion;
        resumedOn = std::this_thread::get_id();
    };
    spawnNow(waiter());
    runAsLoopCallback([&] {
        ResumeScope scope;
        std::thread worker([&] {
            // A scope on another thread is none: the loop belongs to the main thread.
            ResumeScope elsewhere;
            completion.resolve(3);
        });
        // The main thread is blocked here with its own scope open while the worker settles the
        // completion, so the waiter cannot resume before the join returns.
        worker.join();
    });
    ASSERT_TRUE(test::pumpUntil([&] { return value == 3; }, 1000));
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}
