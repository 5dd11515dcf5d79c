/*
 * Keeps a list of input the program posted, each entry for kWindow, so a matching event can be
 * claimed as its own.
 */
#include "OrvelCore/Platform/InputPoster.h"

namespace orvel {

void OwnInputLedger::expire(std::chrono::steady_clock::time_point now)
{
    while (!entries_.empty() && now - entries_.front().when > kWindow)
        entries_.pop_front();
}

void OwnInputLedger::posted(Kind kind, uint32_t detail)
{
    std::lock_guard lock(mutex_);
    // Read under the lock so entries stay in time order; expire stops at the first fresh one.
    const auto now = std::chrono::steady_clock::now();
    expire(now);
    entries_.push_back({kind, detail, now});
}

bool OwnInputLedger::consume(Kind kind, uint32_t detail)
{
    std::lock_guard lock(mutex_);
    expire(std::chrono::steady_clock::now());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->kind == kind && it->detail == detail) {
            // Two equal posts satisfy two calls; a third gets false.
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace orvel
