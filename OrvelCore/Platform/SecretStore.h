#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// Identifies one secret: the program's service name and the caller's account.
struct SecretItemKey {
    std::string service;
    std::string account;
};

// Why a secret store call did not complete.
struct SecretStoreError {
    enum class Kind {
        // No secret service could be reached at all (no session bus, nobody
        // owning the service name); the item was never looked at.
        unavailable,
        // The service did not answer within the time limit, typically
        // because it waits for an unlock prompt that nobody can see.
        timedOut,
        // The service answered with an error.
        failed,
    };
    Kind kind = Kind::failed;
    int code = 0;          // the platform's error code, for log lines
    std::string message;   // the platform's description; never holds a value
};

// The operating system's store of small secrets. Every call returns within
// its time limit, whatever the service does: a call that runs out of time is
// abandoned and reported as timedOut.
class SecretStore {
public:
    using Bytes = std::vector<uint8_t>;

    virtual ~SecretStore() = default;

    // Writes the item, replacing the value of an existing one. Nothing on
    // success.
    virtual std::optional<SecretStoreError> store(const SecretItemKey& key, const Bytes& value,
                                                  std::chrono::milliseconds timeLimit) = 0;

    // The item's value; nothing when there is no such item or the call
    // failed, in which case `error` (when given) describes the failure.
    virtual std::optional<Bytes> lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                        SecretStoreError* error = nullptr) = 0;

    // Deletes the item; deleting a missing item is no error.
    virtual std::optional<SecretStoreError> clear(const SecretItemKey& key,
                                                  std::chrono::milliseconds timeLimit) = 0;
};

} // namespace orvel
