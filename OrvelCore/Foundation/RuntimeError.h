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

// A script that failed inside a web page (an exception, a rejected promise):
// its text is the page's own and not meant for the student as it stands.
class ScriptError : public RuntimeError {
public:
    using RuntimeError::RuntimeError;
};

} // namespace orvel
