#include "OrvelCore/Foundation/Task.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

#include <deque>

namespace orvel {

struct ResumeScope::State {
    std::deque<std::coroutine_handle<>> ready;
    int depth = 0;      // of the main loop's dispatch it belongs to
    State* outer = nullptr;
};

namespace {

// The innermost open scope of this thread (only the main thread opens any).
thread_local ResumeScope::State* openScope = nullptr;

void resumeFromIdle(std::coroutine_handle<> handle)
{
    // An idle source rather than g_main_context_invoke: invoke would run the
    // coroutine inline when called on the main thread.
    auto* boxed = new std::coroutine_handle<>(handle);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<std::coroutine_handle<>*>(data)->resume();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::coroutine_handle<>*>(data); });
}

// Hands what a scope has queued to the main loop: a loop run inside the
// scope's callback must not wait for work that only the scope's end starts.
void handQueueToLoop(ResumeScope::State* scope)
{
    if (!scope)
        return;
    for (auto handle : std::exchange(scope->ready, {}))
        resumeFromIdle(handle);
}

} // namespace

ResumeScope::ResumeScope()
{
    GMainContext* context = g_main_context_default();
    // Another thread runs the loop: nothing may be resumed here.
    if (!g_main_context_acquire(context))
        return;
    const int depth = g_main_depth();
    if (openScope && openScope->depth == depth) {
        g_main_context_release(context);
        return;
    }
    // A callback of a loop run inside another scope's callback.
    handQueueToLoop(openScope);
    state_ = new State{{}, depth, openScope};
    openScope = state_;
}

ResumeScope::~ResumeScope()
{
    if (!state_)
        return;
    // One after the other, first queued first; what a resumed task queues
    // joins the end and runs after it has suspended or ended.
    while (!state_->ready.empty()) {
        auto handle = state_->ready.front();
        state_->ready.pop_front();
        handle.resume();
    }
    openScope = state_->outer;
    delete state_;
    g_main_context_release(g_main_context_default());
}

namespace detail {

void resumeOnMainContext(std::coroutine_handle<> handle)
{
    if (openScope && openScope->depth == g_main_depth()) {
        openScope->ready.push_back(handle);
        return;
    }
    resumeFromIdle(handle);
}

void postToMainContext(std::function<void()> fn)
{
    // Always through a source of the default context: g_main_context_invoke
    // would run `fn` at once on a thread that can acquire the context.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void reportDetachedFailure(std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const WaitStopped&) {
        // A stopped wait ends its task on purpose; nothing to report.
    } catch (const std::exception& e) {
        Log::write("error", std::string("A background task failed: ") + e.what());
    } catch (...) {
        Log::write("error", "A background task failed.");
    }
}

} // namespace detail

void spawnNow(Task<void> task)
{
    auto handle = task.release();
    if (!handle)
        return;
    handle.promise().detached = true;
    handle.promise().started = true;
    handle.resume();
}

void spawn(Task<void> task)
{
    auto handle = task.release();
    if (!handle)
        return;
    handle.promise().detached = true;
    handle.promise().started = true;
    detail::resumeOnMainContext(handle);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) const
{
    auto* boxed = new std::coroutine_handle<>(handle);
    auto ms = delay.count() < 0 ? 0 : delay.count();
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(ms),
        [](gpointer data) -> gboolean {
            static_cast<std::coroutine_handle<>*>(data)->resume();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::coroutine_handle<>*>(data); });
}

unsigned everySeconds(unsigned seconds, std::weak_ptr<bool> alive, std::function<void()> tick)
{
    struct Context {
        std::weak_ptr<bool> alive;
        std::function<void()> tick;
    };
    return g_timeout_add_seconds_full(
        G_PRIORITY_LOW, seconds,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Context*>(data);
            if (auto living = c->alive.lock(); living && *living)
                c->tick();
            return G_SOURCE_CONTINUE;
        },
        new Context{std::move(alive), std::move(tick)}, [](gpointer data) { delete static_cast<Context*>(data); });
}

bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    GMainContext* context = g_main_context_default();
    while (!condition()) {
        handQueueToLoop(openScope);
        if (g_get_monotonic_time() >= deadline)
            return false;
        // Wake at least every 10 ms so that the deadline is honoured even
        // when no source is ready.
        guint wake = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(context, TRUE);
        if (GSource* s = g_main_context_find_source_by_id(context, wake))
            g_source_destroy(s);
    }
    return true;
}

bool runUntilDone(Task<void>& task, std::chrono::milliseconds timeout)
{
    task.start();
    return runMainLoopUntil([&] { return task.done(); }, timeout);
}

} // namespace orvel
