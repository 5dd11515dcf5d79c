#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <libsecret/secret.h>

#include <atomic>
#include <string>

namespace orvel {

// The freedesktop Secret Service through libsecret: items of the caller's
// schema with the attributes service and account, labelled
// "<label prefix>: <account>", holding binary values.
//
// Each call runs the asynchronous libsecret operation on a private main
// context with a cancellable that a timer cancels at the time limit, so the
// caller's main loop is never re-entered and a hidden unlock prompt cannot
// block it for longer than the limit.
class LibsecretStore : public SecretStore {
public:
    LibsecretStore(std::string schemaName, std::string labelPrefix);
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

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

    // The schema borrows the name's text, so both live as long as the store.
    std::string schemaName_;
    std::string labelPrefix_;
    SecretSchema schema_{};

    std::atomic<bool> reportedUnavailable_{false};
    std::atomic<bool> reportedTimeout_{false};
};

} // namespace orvel
