#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Small secrets of the program, one item per account name under one service,
// kept in the desktop's secret store. A plain value: copies share the store.
//
// Every call is bounded by `timeLimit`, so a locked keyring waiting for an
// unlock prompt cannot hang the caller. There is no fallback: when the store
// cannot be used, writes report false and reads give nothing; a value is
// never written anywhere else and never logged.
class Keychain {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr std::chrono::milliseconds defaultTimeLimit{2000};

    Keychain(std::string service, std::shared_ptr<SecretStore> store,
             std::chrono::milliseconds timeLimit = defaultTimeLimit);

    const std::string& service() const { return service_; }

    // Writes the item (adding it or replacing its value). False on failure,
    // which is logged; callers may ignore the result.
    bool set(const Bytes& value, const std::string& account) const;
    // The same with the UTF-8 bytes of `value`.
    bool set(std::string_view value, const std::string& account) const;

    // The item's bytes; nothing when there is no such item or it cannot be
    // read.
    std::optional<Bytes> data(const std::string& account) const;

    // Deletes the item; a missing item or a failure is not reported.
    void remove(const std::string& account) const;

private:
    SecretItemKey base(const std::string& account) const;

    std::string service_;
    std::shared_ptr<SecretStore> store_;
    std::chrono::milliseconds timeLimit_;
};

} // namespace orvel
