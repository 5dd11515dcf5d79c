#include "OrvelCore/Foundation/Task.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

namespace orvel {

namespace detail {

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
    // An idle source rather than g_main_context_invoke: invoke would run the
    // task inline when called on the main thread.
    auto* boxed = new std::coroutine_handle<>(handle);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<std::coroutine_handle<>*>(data)->resume();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::coroutine_handle<>*>(data); });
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

bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    GMainContext* context = g_main_context_default();
    while (!condition()) {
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
