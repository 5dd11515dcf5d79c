#pragma once

#include <string_view>

namespace orvel {

// The program's one log: "[Orvel] <level>: <message>" on standard error, one
// write per line, from any thread. Levels: "info", "warn", "error".
struct Log {
    static void write(std::string_view level, std::string_view message) noexcept;
};

} // namespace orvel
