#pragma once

#include "OrvelCore/Foundation/Task.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace orvel {

// Takes `item` out of the list that owns it and destroys it on the next turn
// of the main loop: a window that reports its own closing is still inside
// that report, and must not go under its own feet. False when the list does
// not hold it (a second report of the same close).
template <typename T>
bool releaseLater(std::vector<std::unique_ptr<T>>& owners, T& item)
{
    auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& owned) { return owned.get() == &item; });
    if (it == owners.end())
        return false;
    auto leaving = std::shared_ptr<T>(std::move(*it));
    owners.erase(it);
    detail::postToMainContext([leaving] {});
    return true;
}

} // namespace orvel
