/*
 * Callers append to a queue under a mutex, and a single thread takes jobs from its front, sleeping
 * on a condition variable while there are none.
 */
#include "OrvelCore/Foundation/Worker.h"

#include <pthread.h>

namespace orvel {

Worker::Worker(std::string name) : name_(std::move(name))
{
    thread_ = std::thread([this] { loop(); });
}

Worker::~Worker()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void Worker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void Worker::loop()
{
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping ends the loop only once the queue is empty: with two jobs left, both run
            // before this return.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called with the lock released, so a job may itself post another.
        job();
    }
}

} // namespace orvel
