#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvel::test {

// A Secret Service of our own on a D-Bus bus: one collection, the "default"
// alias, plain sessions, items with attributes, a label and a value. The
// collection may be locked; then writes are refused as locked, searches list
// items as locked, and Unlock hands out a prompt that answers `promptDelay`
// after the client shows it, as a student typing the keyring's password
// would (or dismisses it, when `dismissPrompts` is set). It serves from a
// thread of its own, so that a client that blocks its own thread waiting for
// an answer is still answered.
//
//   SecretServiceStandin service(address);   // owns org.freedesktop.secrets
//   service.lock();
//   ... libsecret calls from this process on the same bus ...
//   service.promptsShown(), service.value({{"account", "x"}})
class SecretServiceStandin {
public:
    explicit SecretServiceStandin(const std::string& busAddress);
    ~SecretServiceStandin();
    SecretServiceStandin(const SecretServiceStandin&) = delete;
    SecretServiceStandin& operator=(const SecretServiceStandin&) = delete;

    // False when it could not take the bus name; `error` says why.
    bool running() const;
    const std::string& error() const;

    void lock();
    bool locked() const;
    void setPromptDelay(std::chrono::milliseconds delay);
    void setDismissPrompts(bool dismiss);

    // How many prompts clients have shown (called Prompt on).
    int promptsShown() const;
    // The value of the one item whose attributes include all of `attributes`.
    std::optional<std::string> value(const std::map<std::string, std::string>& attributes) const;
    size_t itemCount() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace orvel::test
