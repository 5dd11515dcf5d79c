#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

// A secret store in memory. `failWith` makes every following call fail with
// that error until it is reset; `calls` records each call as
// "<store|lookup|clear> <account>". The queued forms finish inline, unless
// `holdWrites` is set: then each waits in `held` until `releaseWrite` lets the
// oldest one happen, as a keyring that waits for its unlock prompt would.
class FakeSecretStore : public SecretStore {
public:
    std::optional<SecretStoreError> store(const SecretItemKey& key, const Bytes& value,
                                          std::chrono::milliseconds timeLimit) override;
    std::optional<Bytes> lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                SecretStoreError* error = nullptr) override;
    std::optional<SecretStoreError> clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit) override;
    void storeLater(const SecretItemKey& key, const Bytes& value, std::chrono::milliseconds timeLimit,
                    Done done) override;
    void clearLater(const SecretItemKey& key, std::chrono::milliseconds timeLimit, Done done) override;
    // Performs the oldest held write and reports it; false when none is held.
    bool releaseWrite();

    // The stored value of (service, account), read without a recorded call.
    std::optional<std::string> peek(const std::string& service, const std::string& account) const;

    std::map<std::pair<std::string, std::string>, Bytes> items;
    std::optional<SecretStoreError> failWith;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> timeLimits;
    bool holdWrites = false;
    std::deque<std::function<void()>> held;
};

} // namespace orvel::test
