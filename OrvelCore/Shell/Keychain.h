#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// Small secrets of the program, one item per account name under one service,
// kept in the desktop's secret store. A plain value: copies share the store
// and the queue of writes.
//
// A call that the store leaves unanswered is given up after `timeLimit`; an
// unlock prompt of the keyring's own is waited for as long as the student
// needs. There is no fallback: when the store cannot be used, writes report
// false and reads give nothing; a value is never written anywhere else and
// never logged.
//
// Writes from the running program go through `setLater` and `removeLater`:
// they return at once and run one after the other, in the order asked for,
// so that a slow or locked keyring never freezes the main loop. The
// synchronous forms are for callers that need the answer before they go on.
class Keychain {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr std::chrono::milliseconds defaultTimeLimit{2000};

    Keychain(std::string service, std::shared_ptr<SecretStore> store,
             std::chrono::milliseconds timeLimit = defaultTimeLimit);

    const std::string& service() const { return service_; }

    // Writes the item (adding it or replacing its value) and waits for the
    // answer. False on failure, which is logged; callers may ignore the
    // result.
    bool set(const Bytes& value, const std::string& account) const;
    // The same with the UTF-8 bytes of `value`.
    bool set(std::string_view value, const std::string& account) const;

    // The item's bytes; nothing when there is no such item or it cannot be
    // read. A queued write that has not finished yet counts as done: the
    // read gives what the item is about to hold.
    std::optional<Bytes> data(const std::string& account) const;

    // Deletes the item and waits; a missing item or a failure is not
    // reported.
    void remove(const std::string& account) const;

    // Queued writes. `done`, when given, gets the result on the main loop
    // (a failure is logged as for `set`).
    void setLater(Bytes value, const std::string& account, std::function<void(bool)> done = {}) const;
    void removeLater(const std::string& account, std::function<void()> done = {}) const;
    // True while queued writes are waiting or running.
    bool writing() const;

    // Starts reading the items of `accounts` in the background, so that
    // their first `data` call does not wait for the store (see
    // SecretStore::readAhead).
    void readAhead(const std::vector<std::string>& accounts) const;

    // What the copies share; defined privately.
    struct Queue;

private:
    SecretItemKey base(const std::string& account) const;

    std::string service_;
    std::shared_ptr<SecretStore> store_;
    std::chrono::milliseconds timeLimit_;
    std::shared_ptr<Queue> queue_;
};

} // namespace orvel
