/*
 * Keeps secrets in a map keyed by service and account, and logs every store, lookup and clear
 * before deciding whether it fails, so failed attempts are recorded too. The queued forms wrap the
 * direct ones in a closure that runs at once or waits in the queue. A held write therefore logs,
 * checks for failure and touches the map only when it is released.
 */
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
    // An absent item gives nullopt without writing to `error`, which is how a caller tells it from
    // a failed lookup.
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
    // Erasing a key that isn't there does nothing, so clearing an absent item succeeds.
    items.erase({key.service, key.account});
    return std::nullopt;
}

void FakeSecretStore::storeLater(const SecretItemKey& key, const Bytes& value, std::chrono::milliseconds timeLimit,
                                 Done done)
{
    // Key and value are captured by copy because a held write can run long after the caller's
    // references have ended.
    auto write = [this, key, value, timeLimit, done = std::move(done)] {
        auto error = store(key, value, timeLimit);
        if (done)
            done(error);
    };
    if (holdWrites)
        held.push_back(std::move(write));
    else
        write();
}

void FakeSecretStore::clearLater(const SecretItemKey& key, std::chrono::milliseconds timeLimit, Done done)
{
    auto write = [this, key, timeLimit, done = std::move(done)] {
        auto error = clear(key, timeLimit);
        if (done)
            done(error);
    };
    if (holdWrites)
        held.push_back(std::move(write));
    else
        write();
}

bool FakeSecretStore::releaseWrite()
{
    if (held.empty())
        return false;
    // Taken off the queue before it runs, so a `done` callback that queues or releases another
    // write finds the queue already without this one.
    auto write = std::move(held.front());
    held.pop_front();
    write();
    return true;
}

std::optional<std::string> FakeSecretStore::peek(const std::string& service, const std::string& account) const
{
    auto it = items.find({service, account});
    if (it == items.end())
        return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
}

} // namespace orvel::test
