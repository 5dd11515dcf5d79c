#include "OrvelCore/Shell/Keychain.h"

#include "OrvelCore/Foundation/Log.h"

#include <utility>

namespace orvel {

Keychain::Keychain(std::string service, std::shared_ptr<SecretStore> store, std::chrono::milliseconds timeLimit)
    : service_(std::move(service)), store_(std::move(store)), timeLimit_(timeLimit)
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
    // The secret service adds or replaces in one call. When the service was
    // never reached (none running, or no answer in time) the failure is the
    // general one of touching the item at all, logged as an update; when the
    // service itself refused the write, it is logged as an add.
    const char* step = error->kind == SecretStoreError::Kind::failed ? "add" : "update";
    Log::write("warn", std::string("Keychain ") + step + " for " + account + " failed: " + std::to_string(error->code));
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
    return store_->lookup(base(account), timeLimit_);
}

void Keychain::remove(const std::string& account) const
{
    if (store_)
        store_->clear(base(account), timeLimit_);
}

} // namespace orvel
