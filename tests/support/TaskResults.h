#pragma once

// Running one task to its end on the main loop, for tests of code that
// suspends (timed pauses, web views, the accessibility worker).
#include "OrvelCore/Foundation/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace orvel::test {

// The task's value. A task that does not end within `limit` fails the test
// and gives a default value; one that throws passes the error on.
template <typename T>
T resultOf(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    std::optional<T> out;
    auto wrapper = [](Task<T> t, std::optional<T>& o) -> Task<void> { o = co_await std::move(t); }(std::move(task), out);
    EXPECT_TRUE(runUntilDone(wrapper, limit)) << "the task did not end in time";
    if (!out)
        return T{};
    return std::move(*out);
}

// The sentence of the error the task ended with; "" when it succeeded.
template <typename T>
std::string errorOf(Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    std::string error;
    auto wrapper = [](Task<T> t, std::string& e) -> Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& x) {
            e = x.what();
        }
    }(std::move(task), error);
    EXPECT_TRUE(runUntilDone(wrapper, limit)) << "the task did not end in time";
    return error;
}

} // namespace orvel::test
