#pragma once

#include <stdexcept>
#include <string>

namespace orvel {

// A failure that reaches the student or an extension: its message is one
// finished sentence, shown as it stands.
class RuntimeError : public std::runtime_error {
public:
    explicit RuntimeError(const std::string& sentence) : std::runtime_error(sentence) {}
    std::string message() const { return what(); }
};

} // namespace orvel
