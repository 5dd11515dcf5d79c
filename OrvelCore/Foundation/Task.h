// Coroutines bound to the GLib main loop.
//
// Every piece of program state lives on the main thread. Asynchronous work is
// written as a `Task<T>` coroutine that suspends on timers, callbacks of the
// platform (HTTP replies, script results) and waits for the student, and is
// always resumed from the main context. A `Task` is lazy: it starts when it is
// awaited or handed to `spawn`, and an exception thrown inside it is rethrown
// at the `co_await` that awaits it.
//
// A lambda with captures that is itself a coroutine keeps its captures in the
// closure object, not in the coroutine frame: the closure must outlive the
// task (name it, or pass what it needs as parameters, which are copied into
// the frame).
#pragma once

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvel {

template <typename T = void>
class Task;

namespace detail {

// Runs `fn` on the main context, from the main loop, never inline. Safe to
// call from any thread.
void postToMainContext(std::function<void()> fn);

// Resumes `handle` on the main context, never inside the caller: when the
// caller runs inside a `ResumeScope` on the main thread, as soon as that
// scope ends; otherwise from the main loop. Safe to call from any thread.
void resumeOnMainContext(std::coroutine_handle<> handle);

// Logs an exception that escaped a detached task.
void reportDetachedFailure(std::exception_ptr error) noexcept;

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    bool detached = false;
    bool started = false;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept
        {
            PromiseBase& promise = handle.promise();
            if (promise.continuation)
                return promise.continuation;
            if (promise.detached) {
                if (promise.error)
                    reportDetachedFailure(promise.error);
                handle.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return static_cast<bool>(handle_); }
    bool done() const { return handle_ && handle_.done(); }

    auto operator co_await() && noexcept
    {
        struct Awaiter {
            Handle handle;
            bool await_ready() noexcept { return !handle || handle.done(); }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
            {
                handle.promise().continuation = awaiting;
                handle.promise().started = true;
                return handle;
            }
            T await_resume() { return handle.promise().take(); }
        };
        return Awaiter{handle_};
    }

    // Starts the task without anyone awaiting it; it owns itself until it ends.
    Handle release() noexcept { return std::exchange(handle_, {}); }

    // The result of a finished task (rethrows its exception).
    T result() { return handle_.promise().take(); }
    // Runs the task up to its first suspension; does nothing once started.
    void start()
    {
        if (handle_ && !handle_.promise().started) {
            handle_.promise().started = true;
            handle_.resume();
        }
    }

private:
    void reset()
    {
        if (handle_)
            handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
} // namespace detail

// Starts `task` on the main loop as an independent task, like a main-thread
// task that nobody waits for: never inside the caller, but at the next turn
// of the loop, or at the end of the `ResumeScope` the caller runs in. An
// exception that escapes it is logged.
void spawn(Task<void> task);

// Starts `task` now, inline, and returns once it first suspends.
void spawnNow(Task<void> task);

// Suspends the awaiting task for `delay`, resuming it from the main loop.
struct SleepAwaiter {
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline SleepAwaiter sleepFor(std::chrono::milliseconds delay) { return SleepAwaiter{delay}; }

// Calls `tick` from the main loop every `seconds`, at low priority, while
// `alive` holds true. Returns the loop's source id: g_source_remove ends it.
unsigned everySeconds(unsigned seconds, std::weak_ptr<bool> alive, std::function<void()> tick);

// A one-shot result that something else provides later: a platform callback,
// a worker thread or another task. The awaiting task is always resumed on the
// main context (see `resumeOnMainContext`), so `resolve` and `reject` may be
// called from any thread and never run the waiter inside themselves.
template <typename T = void>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool settled = false;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    bool settled() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->settled;
    }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool resolve(U value)
    {
        return settle([&](State& s) { s.value.emplace(std::move(value)); });
    }
    template <typename U = T>
        requires std::is_void_v<U>
    bool resolve()
    {
        return settle([](State& s) { s.value.emplace(); });
    }
    bool reject(std::exception_ptr error)
    {
        return settle([&](State& s) { s.error = error; });
    }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready()
            {
                std::lock_guard lock(state->mutex);
                return state->settled;
            }
            bool await_suspend(std::coroutine_handle<> handle)
            {
                std::lock_guard lock(state->mutex);
                if (state->settled)
                    return false;
                state->waiter = handle;
                return true;
            }
            T await_resume()
            {
                std::lock_guard lock(state->mutex);
                if (state->error)
                    std::rethrow_exception(state->error);
                if constexpr (!std::is_void_v<T>)
                    return std::move(*state->value);
            }
        };
        return Awaiter{state_};
    }

private:
    template <typename F>
    bool settle(F&& set)
    {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->settled)
                return false;
            set(*state_);
            state_->settled = true;
            waiter = std::exchange(state_->waiter, {});
        }
        if (waiter)
            detail::resumeOnMainContext(waiter);
        return true;
    }

    std::shared_ptr<State> state_;
};

// A platform callback that the main loop dispatched (a web view's signal, a
// script's result) and that is about to return to it. Tasks spawned and
// waiters settled while it runs are resumed when it ends instead of one turn
// of the main loop later each, which would put every hop of a message behind
// whatever else the loop has ready. Each still runs outside the code that
// spawned or settled it, in the order they were queued, and one after the
// other: a task that spawns, settles or destroys something while it runs
// only queues more work behind itself, so nothing runs inside another's
// resume or inside a destructor. Open it first in the callback, so that it
// ends after everything else the callback holds is gone; only on the main
// thread. A scope opened inside another at the same loop depth adds nothing.
class ResumeScope {
public:
    ResumeScope();
    ~ResumeScope();
    ResumeScope(const ResumeScope&) = delete;
    ResumeScope& operator=(const ResumeScope&) = delete;

    struct State;

private:
    State* state_ = nullptr;
};

// Thrown into the waiters of a stopped `WaitList`.
class WaitStopped : public std::exception {
public:
    const char* what() const noexcept override { return "The wait was stopped."; }
};

// Tasks waiting for the same event. `resumeAll` resumes every waiter with the
// value, in the order they began to wait; `stop` resumes every waiter by
// throwing `WaitStopped`, so that a stopped flow leaves nobody waiting.
template <typename T = void>
class WaitList {
public:
    Completion<T> wait()
    {
        Completion<T> completion;
        waiters_.push_back(completion);
        return completion;
    }

    template <typename... V>
    void resumeAll(V&&... value)
    {
        auto waiters = std::exchange(waiters_, {});
        for (auto& waiter : waiters)
            waiter.resolve(value...);
    }

    void failAll(std::exception_ptr error)
    {
        auto waiters = std::exchange(waiters_, {});
        for (auto& waiter : waiters)
            waiter.reject(error);
    }

    void stop() { failAll(std::make_exception_ptr(WaitStopped())); }

    size_t size() const { return waiters_.size(); }
    bool empty() const { return waiters_.empty(); }

private:
    std::vector<Completion<T>> waiters_;
};

// Runs the default main context until `task` finishes or `timeout` passes.
// For the entry point's bounded waits and for tests; true when it finished.
bool runUntilDone(Task<void>& task, std::chrono::milliseconds timeout);

// Iterates the default main context until `condition` holds or `timeout`
// passes; returns whether it holds.
bool runMainLoopUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

} // namespace orvel
