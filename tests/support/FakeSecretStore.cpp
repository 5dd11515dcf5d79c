#include "support/FakeSecretStore.h"

namespace orvel::test {

std::optional<SecretStoreError> FakeSecretStore::store(const SecretItemKey& key, const Bytes& value,
                                                       std::chrono::milliseconds timeLimit)
{
    calls.push_back("store " + key.account);
    timeLimits.push_back(timeLimit);
    if (failWith)
        return failWith;
    items[{key.service, key.account}] = value;
    return std::nullopt;
}

std::optional<SecretStore::Bytes> FakeSecretStore::lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                                          SecretStoreError* error)
{
    calls.push_back("lookup " + key.account);
    timeLimits.push_back(timeLimit);
    if (failWith) {
        if (error)
            *error = *failWith;
        return std::nullopt;
    }
    auto it = items.find({key.service, key.account});
    if (it == items.end())
        return std::nullopt;
    return it->second;
}

std::optional<SecretStoreError> FakeSecretStore::clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit)
{
    calls.push_back("clear " + key.account);
    timeLimits.push_back(timeLimit);
    if (failWith)
        return failWith;
    items.erase({key.service, key.account});
    return std::nullopt;
}

std::optional<std::string> FakeSecretStore::peek(const std::string& service, const std::string& account) const
{
    auto it = items.find({service, account});
    if (it == items.end())
        return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
}

} // namespace orvel::test
