#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <atomic>

namespace orvel {

// The freedesktop Secret Service through libsecret: items of the schema
// "com.orvel.ai.mac.Keychain" with the attributes service and account,
// labelled "Orvel: <account>", holding binary values.
//
// Each call runs the asynchronous libsecret operation on a private main
// context with a cancellable that a timer cancels at the time limit, so the
// caller's main loop is never re-entered and a hidden unlock prompt cannot
// block it for longer than the limit.
class LibsecretStore : public SecretStore {
public:
    LibsecretStore() = default;

    std::optional<SecretStoreError> store(const SecretItemKey& key, const Bytes& value,
                                          std::chrono::milliseconds timeLimit) override;
    std::optional<Bytes> lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                SecretStoreError* error = nullptr) override;
    std::optional<SecretStoreError> clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit) override;

private:
    // Logs once per store that the secret service cannot be used, so that a
    // session without one says why secrets are not kept, without repeating
    // it for every call.
    void reportUnusable(const SecretStoreError& error, std::chrono::milliseconds timeLimit);

    std::atomic<bool> reportedUnavailable_{false};
    std::atomic<bool> reportedTimeout_{false};
};

} // namespace orvel
