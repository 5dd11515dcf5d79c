#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

// A secret store in memory. `failWith` makes every following call fail with
// that error until it is reset; `calls` records each call as
// "<store|lookup|clear> <account>".
class FakeSecretStore : public SecretStore {
public:
    std::optional<SecretStoreError> store(const SecretItemKey& key, const Bytes& value,
                                          std::chrono::milliseconds timeLimit) override;
    std::optional<Bytes> lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                SecretStoreError* error = nullptr) override;
    std::optional<SecretStoreError> clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit) override;

    // The stored value of (service, account), read without a recorded call.
    std::optional<std::string> peek(const std::string& service, const std::string& account) const;

    std::map<std::pair<std::string, std::string>, Bytes> items;
    std::optional<SecretStoreError> failWith;
    std::vector<std::string> calls;
    std::vector<std::chrono::milliseconds> timeLimits;
};

} // namespace orvel::test
