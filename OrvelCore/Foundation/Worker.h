#pragma once

#include "OrvelCore/Foundation/Task.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace orvel {

// One thread of its own for blocking work (a library that is not thread
// safe, or calls that wait on another process). Jobs run one at a time, in
// the order they were posted; `run` hands the result back to the main loop.
// Destroying the worker runs the jobs still queued, then joins the thread.
class Worker {
public:
    explicit Worker(std::string name);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> job);

    // Runs `fn` on the worker; the awaiting task resumes on the main loop
    // with its result, or with the exception it threw.
    template <typename F>
    auto run(F fn) -> Task<std::invoke_result_t<F>>
    {
        using R = std::invoke_result_t<F>;
        Completion<R> done;
        post([done, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    done.resolve();
                } else {
                    done.resolve(fn());
                }
            } catch (...) {
                done.reject(std::current_exception());
            }
        });
        co_return co_await done;
    }

    bool onWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace orvel
