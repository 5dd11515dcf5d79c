#pragma once

#include "OrvelCore/Platform/SecretStore.h"

#include <memory>
#include <string>

namespace orvel {

// The freedesktop Secret Service through libsecret: items of the caller's
// schema with the attributes service and account, labelled
// "<label prefix>: <account>", holding binary values.
//
// The synchronous calls run the asynchronous libsecret operation on a private
// main context, so the caller's main loop is never re-entered; the `...Later`
// calls run it on the caller's main context and answer from there. Either
// way a timer cancels a call that the service leaves unanswered past its
// time limit, and reports it as timedOut. While the keyring shows its own
// unlock prompt (the service has accepted a Prompt call and not yet sent
// Completed) the limit does not run: the student is typing the password. It
// starts again, in full, once the prompt is answered.
class LibsecretStore : public SecretStore {
public:
    LibsecretStore(std::string schemaName, std::string labelPrefix);
    ~LibsecretStore() override;
    LibsecretStore(const LibsecretStore&) = delete;
    LibsecretStore& operator=(const LibsecretStore&) = delete;

    std::optional<SecretStoreError> store(const SecretItemKey& key, const Bytes& value,
                                          std::chrono::milliseconds timeLimit) override;
    std::optional<Bytes> lookup(const SecretItemKey& key, std::chrono::milliseconds timeLimit,
                                SecretStoreError* error = nullptr) override;
    std::optional<SecretStoreError> clear(const SecretItemKey& key, std::chrono::milliseconds timeLimit) override;

    void storeLater(const SecretItemKey& key, const Bytes& value, std::chrono::milliseconds timeLimit,
                    Done done) override;
    void clearLater(const SecretItemKey& key, std::chrono::milliseconds timeLimit, Done done) override;

    // Reads the items on a thread of its own, each under its own time limit.
    // A lookup of one of them waits for that read (as long as its own limit
    // lets it) and gives what it found, or its failure: the service is asked
    // once either way, so a dismissed unlock prompt is not shown again.
    void readAhead(const std::vector<SecretItemKey>& keys, std::chrono::milliseconds timeLimit) override;

    // True while some unlock prompt of the Secret Service is on screen.
    static bool promptShown();

    // What the store's calls share with operations still in flight; defined
    // privately.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace orvel
