#include "OrvelCore/Shell/Keychain.h"

#include "OrvelCore/Foundation/Log.h"

#include <deque>
#include <utility>

namespace orvel {

namespace {

void logWriteFailure(const SecretStoreError& error, const std::string& account)
{
    // The secret service adds or replaces in one call. When the service was
    // never reached (none running, or no answer in time) the failure is the
    // general one of touching the item at all, logged as an update; when the
    // service itself refused the write, it is logged as an add.
    const char* step = error.kind == SecretStoreError::Kind::failed ? "add" : "update";
    Log::write("warn", std::string("Keychain ") + step + " for " + account + " failed: " + std::to_string(error.code));
}

} // namespace

// The writes not finished yet, oldest first; the first one is running.
struct Keychain::Queue {
    struct Write {
        std::string account;
        std::optional<Bytes> value; // nothing: remove the item
        std::function<void(bool)> done;
    };
    std::deque<Write> writes;
    bool running = false;
};

namespace {

// Runs the first queued write, and the next when it ends, until the queue is
// empty. Callbacks hold the queue weakly: a keychain that goes away drops
// what is still queued.
void runNext(const std::shared_ptr<Keychain::Queue>& queue, const std::shared_ptr<SecretStore>& store,
             const std::string& service, std::chrono::milliseconds timeLimit)
{
    if (queue->running || queue->writes.empty())
        return;
    queue->running = true;
    const auto& write = queue->writes.front();
    std::weak_ptr<Keychain::Queue> weak = queue;
    auto finished = [weak, store, service, timeLimit](std::optional<SecretStoreError> error) {
        auto queue = weak.lock();
        if (!queue || queue->writes.empty())
            return;
        Keychain::Queue::Write write = std::move(queue->writes.front());
        queue->writes.pop_front();
        queue->running = false;
        if (error && write.value)
            logWriteFailure(*error, write.account);
        if (write.done)
            write.done(!error);
        runNext(queue, store, service, timeLimit);
    };
    SecretItemKey key{service, write.account};
    if (write.value)
        store->storeLater(key, *write.value, timeLimit, std::move(finished));
    else
        store->clearLater(key, timeLimit, std::move(finished));
}

} // namespace

Keychain::Keychain(std::string service, std::shared_ptr<SecretStore> store, std::chrono::milliseconds timeLimit)
    : service_(std::move(service))
    , store_(std::move(store))
    , timeLimit_(timeLimit)
    , queue_(std::make_shared<Queue>())
{
}

SecretItemKey Keychain::base(const std::string& account) const
{
    return SecretItemKey{service_, account};
}

bool Keychain::set(const Bytes& value, const std::string& account) const
{
    if (!store_)
        return false;
    std::optional<SecretStoreError> error = store_->store(base(account), value, timeLimit_);
    if (!error)
        return true;
    logWriteFailure(*error, account);
    return false;
}

bool Keychain::set(std::string_view value, const std::string& account) const
{
    return set(Bytes(value.begin(), value.end()), account);
}

std::optional<Keychain::Bytes> Keychain::data(const std::string& account) const
{
    if (!store_)
        return std::nullopt;
    for (auto it = queue_->writes.rbegin(); it != queue_->writes.rend(); ++it)
        if (it->account == account)
            return it->value;
    return store_->lookup(base(account), timeLimit_);
}

void Keychain::readAhead(const std::vector<std::string>& accounts) const
{
    if (!store_)
        return;
    std::vector<SecretItemKey> keys;
    for (const auto& account : accounts)
        keys.push_back(base(account));
    store_->readAhead(keys, timeLimit_);
}

void Keychain::remove(const std::string& account) const
{
    if (store_)
        store_->clear(base(account), timeLimit_);
}

void Keychain::setLater(Bytes value, const std::string& account, std::function<void(bool)> done) const
{
    if (!store_) {
        if (done)
            done(false);
        return;
    }
    queue_->writes.push_back({account, std::move(value), std::move(done)});
    runNext(queue_, store_, service_, timeLimit_);
}

void Keychain::removeLater(const std::string& account, std::function<void()> done) const
{
    if (!store_) {
        if (done)
            done();
        return;
    }
    std::function<void(bool)> then;
    if (done)
        then = [done = std::move(done)](bool) { done(); };
    queue_->writes.push_back({account, std::nullopt, std::move(then)});
    runNext(queue_, store_, service_, timeLimit_);
}

bool Keychain::writing() const { return !queue_->writes.empty(); }

} // namespace orvel
