#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
        // The service did not answer within the time limit.
        timedOut,
        // The service answered with an error.
        failed,
    };
    Kind kind = Kind::failed;
    int code = 0;          // the platform's error code, for log lines
    std::string message;   // the platform's description; never holds a value
};

// The operating system's store of small secrets. A call that the service
// does not answer within its time limit is abandoned and reported as
// timedOut. The one wait that has no limit is the store's own unlock prompt:
// while that window is open the student is typing a password, and the call
// goes on until the prompt is answered or dismissed.
class SecretStore {
public:
    using Bytes = std::vector<uint8_t>;
    using Done = std::function<void(std::optional<SecretStoreError> error)>;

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

    // The same writes without waiting: they return at once and call `done`
    // from the main loop when the service has answered (or, for a store that
    // never waits, before they return). The main loop keeps running while the
    // service works or its prompt is open.
    virtual void storeLater(const SecretItemKey& key, const Bytes& value, std::chrono::milliseconds timeLimit,
                            Done done)
    {
        auto error = store(key, value, timeLimit);
        if (done)
            done(std::move(error));
    }
    virtual void clearLater(const SecretItemKey& key, std::chrono::milliseconds timeLimit, Done done)
    {
        auto error = clear(key, timeLimit);
        if (done)
            done(std::move(error));
    }

    // Starts reading these items without waiting, so that the next lookup
    // of each finds its answer ready instead of waiting for the service.
    // An answer is used by one lookup only, and a write or delete of the
    // item drops it: a lookup never gives an older value than one without
    // the read ahead would. A store that answers at once ignores this.
    virtual void readAhead(const std::vector<SecretItemKey>& keys, std::chrono::milliseconds timeLimit) {}
};

} // namespace orvel
