/*
 * Checks that Keychain stores bytes by service and account, reports failures without leaking
 * values, and runs queued writes in order. The fixture pairs it with a fake store that can be told
 * to fail or to hold writes, so a test can look at the state between two queued operations. Direct
 * calls return their result at once, while the "later" calls report through a callback. The last
 * tests swap the fake for no store at all and for the real libsecret adapter with no bus to reach.
 */
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/FakeSecretStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvel {
namespace {

using test::FakeSecretStore;

struct KeychainTest : ::testing::Test {
    // Declared before the keychain because members are initialised in order and the keychain takes
    // this pointer. The test keeps its own share so that it can script failures and look at stored
    // items directly.
    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
    Keychain keychain{"com.orvel.ai.mac", store};
};

TEST_F(KeychainTest, BytesRoundTripAndOverwriteInPlace)
{
    // Zero bytes in the middle and at the end, plus 0xff, would be lost or altered if the value
    // were handled as a C string or as UTF-8 text.
    Keychain::Bytes value{'a', 0, 0xff, 'b', 0};
    ASSERT_TRUE(keychain.set(value, "acct"));
    EXPECT_EQ(keychain.data("acct"), value);

    ASSERT_TRUE(keychain.set(Keychain::Bytes{'n', 'e', 'w'}, "acct"));
    EXPECT_EQ(keychain.data("acct"), (Keychain::Bytes{'n', 'e', 'w'}));
    // One item after two writes shows that the second replaced the first instead of adding a
    // duplicate.
    EXPECT_EQ(store->items.size(), 1u);
}

TEST_F(KeychainTest, StringFormStoresTheSameBytesAsTheByteForm)
{
    const std::string text = "tök—en ✓";
    ASSERT_TRUE(keychain.set(std::string_view(text), "string"));
    ASSERT_TRUE(keychain.set(Keychain::Bytes(text.begin(), text.end()), "bytes"));
    EXPECT_EQ(store->peek("com.orvel.ai.mac", "string"), text);
    EXPECT_EQ(keychain.data("string"), keychain.data("bytes"));
}

TEST_F(KeychainTest, ItemsAreKeyedByServiceAndAccount)
{
    // Both keychains share a store and use the same account name, so the service alone keeps their
    // items apart, including when one of them is removed.
    Keychain other{"com.example.other", store};
    keychain.set(std::string_view("mine"), "acct");
    other.set(std::string_view("theirs"), "acct");
    EXPECT_EQ(store->peek("com.orvel.ai.mac", "acct"), "mine");
    EXPECT_EQ(store->peek("com.example.other", "acct"), "theirs");
    EXPECT_EQ(keychain.service(), "com.orvel.ai.mac");

    keychain.remove("acct");
    EXPECT_FALSE(keychain.data("acct"));
    EXPECT_TRUE(other.data("acct"));
}

TEST_F(KeychainTest, MissingItemGivesNothingAndRemovingItIsHarmless)
{
    std::string log = test::captureStderr([&] {
        EXPECT_FALSE(keychain.data("never-written"));
        keychain.remove("never-written");
        EXPECT_FALSE(keychain.data("never-written"));
    });
    // A missing item is an ordinary answer, not a failure, so neither reading nor removing it may
    // log anything.
    EXPECT_EQ(log, "");
}

TEST_F(KeychainTest, EveryCallIsBoundedByTheTimeLimit)
{
    Keychain quick{"svc", store, std::chrono::milliseconds(250)};
    quick.set(std::string_view("v"), "a");
    quick.data("a");
    quick.remove("a");
    keychain.data("a");
    // The limits are recorded in call order: entries 0 to 2 are the set, read and remove with 250
    // ms, and entry 3 is the read through the fixture's keychain with its default.
    ASSERT_EQ(store->timeLimits.size(), 4u);
    EXPECT_EQ(store->timeLimits[0].count(), 250);
    EXPECT_EQ(store->timeLimits[2].count(), 250);
    EXPECT_EQ(store->timeLimits[3], Keychain::defaultTimeLimit);
    EXPECT_EQ(Keychain::defaultTimeLimit.count(), 2000);
}

// The verb in the log line depends on the kind of error: a plain failure says "add", while an
// unavailable store or a timeout says "update". The code is printed as it is, negative numbers
// included.
TEST_F(KeychainTest, FailedWriteReportsFalseAndLogsWithoutTheValue)
{
    struct Case {
        SecretStoreError::Kind kind;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {SecretStoreError::Kind::failed, 7, "[Orvel] warn: Keychain add for orvelAppToken failed: 7\n"},
        {SecretStoreError::Kind::unavailable, 2, "[Orvel] warn: Keychain update for orvelAppToken failed: 2\n"},
        {SecretStoreError::Kind::timedOut, 19, "[Orvel] warn: Keychain update for orvelAppToken failed: 19\n"},
        {SecretStoreError::Kind::failed, -3, "[Orvel] warn: Keychain add for orvelAppToken failed: -3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        store->failWith = SecretStoreError{c.kind, c.code, "the store said no"};
        // Starts as true so that the false checked below can only have come from set.
        bool result = true;
        std::string log = test::captureStderr([&] { result = keychain.set(std::string_view("s3cret"), "orvelAppToken"); });
        EXPECT_FALSE(result);
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(log.find("s3cret"), std::string::npos);
    }
}

TEST_F(KeychainTest, FailedReadLooksLikeAMissingItemWithoutALogLine)
{
    // Written before the failure is switched on, so an item exists that the failing read does not
    // find.
    keychain.set(std::string_view("kept"), "acct");
    store->failWith = SecretStoreError{SecretStoreError::Kind::failed, 1, "locked"};
    std::string log = test::captureStderr([&] {
        EXPECT_FALSE(keychain.data("acct"));
        keychain.remove("acct");
    });
    EXPECT_EQ(log, "");
    // The failure is lifted before looking into the store. The item is still there, because the
    // remove above failed too, and just as silently.
    store->failWith.reset();
    EXPECT_EQ(store->peek("com.orvel.ai.mac", "acct"), "kept");
}

// Queued writes against a store that holds each one until released, as a
// keyring waiting for its unlock prompt does.
TEST_F(KeychainTest, QueuedWritesRunOneAtATimeInTheOrderAsked)
{
    // From here the store keeps each write open until releaseWrite, which lets the test look at
    // the queue between steps.
    store->holdWrites = true;
    std::vector<std::string> done;
    keychain.setLater(Keychain::Bytes{'a'}, "token", [&](bool ok) { done.push_back(ok ? "a" : "a failed"); });
    keychain.setLater(Keychain::Bytes{'c'}, "cookies", [&](bool ok) { done.push_back(ok ? "c" : "c failed"); });
    keychain.removeLater("token", [&] { done.push_back("removed"); });
    keychain.setLater(Keychain::Bytes{'b'}, "token", [&](bool ok) { done.push_back(ok ? "b" : "b failed"); });

    // Only the first has reached the store; reads see what the queue leaves.
    EXPECT_EQ(store->held.size(), 1u);
    EXPECT_TRUE(keychain.writing());
    // A read answers with the last change queued for that account. For "token" the queue holds a,
    // a remove and b, so the answer is b although nothing has been finished yet.
    EXPECT_EQ(keychain.data("token"), Keychain::Bytes{'b'});
    EXPECT_EQ(keychain.data("cookies"), Keychain::Bytes{'c'});
    EXPECT_TRUE(done.empty());

    // Ending the first write runs its callback and lets the next one start. The store itself holds
    // "a" at this moment, whatever a read through the keychain would say.
    store->releaseWrite();
    EXPECT_EQ(done, (std::vector<std::string>{"a"}));
    EXPECT_EQ(store->peek("com.orvel.ai.mac", "token"), "a");
    // Each release lets the next queued operation reach the store, so the loop goes on until
    // nothing is held.
    while (store->releaseWrite()) {
    }
    EXPECT_EQ(done, (std::vector<std::string>{"a", "c", "removed", "b"}));
    EXPECT_FALSE(keychain.writing());
    EXPECT_EQ(store->peek("com.orvel.ai.mac", "token"), "b");
    // Queued changes are not merged: "a" and the remove still reach the store even though "b" was
    // already waiting behind them.
    EXPECT_EQ(store->calls, (std::vector<std::string>{"store token", "store cookies", "clear token", "store token"}));
}

TEST_F(KeychainTest, AQueuedRemoveReadsAsMissingUntilItRuns)
{
    keychain.set(std::string_view("kept"), "token");
    store->holdWrites = true;
    keychain.removeLater("token");
    // Forgets the calls made so far, so that any entry found after the read must come from the
    // read itself.
    store->calls.clear();
    EXPECT_FALSE(keychain.data("token"));
    EXPECT_TRUE(store->calls.empty()) << "the read went to the store";
    store->releaseWrite();
    EXPECT_FALSE(store->peek("com.orvel.ai.mac", "token"));
}

TEST_F(KeychainTest, AFailedQueuedWriteIsLoggedAndReportedAndTheNextStillRuns)
{
    store->failWith = SecretStoreError{SecretStoreError::Kind::timedOut, 24, "no answer"};
    std::vector<bool> results;
    std::string log = test::captureStderr([&] {
        keychain.setLater(Keychain::Bytes{'s', '3', 'c'}, "orvelAppToken", [&](bool ok) { results.push_back(ok); });
        // Lifted between the two writes so that just the first one fails. The store must have
        // refused it by now, since the first result is false.
        store->failWith.reset();
        keychain.setLater(Keychain::Bytes{'o', 'k'}, "orvelAppToken", [&](bool ok) { results.push_back(ok); });
    });
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(log, "[Orvel] warn: Keychain update for orvelAppToken failed: 24\n");
    EXPECT_EQ(store->peek("com.orvel.ai.mac", "orvelAppToken"), "ok");
}

TEST_F(KeychainTest, WritesStillQueuedWhenTheKeychainGoesAwayAreDropped)
{
    store->holdWrites = true;
    int called = 0;
    {
        // The first write reaches the store and is held there, while the second waits in the
        // queue. The queue lasts until both this keychain and its copy are gone at the end of the
        // scope.
        Keychain shortLived{"svc", store};
        shortLived.setLater(Keychain::Bytes{'1'}, "a", [&](bool) { ++called; });
        shortLived.setLater(Keychain::Bytes{'2'}, "a", [&](bool) { ++called; });
        // A copy shares the queue.
        Keychain copy = shortLived;
        EXPECT_TRUE(copy.writing());
    }
    // The write in flight ends later; nothing that went away is touched.
    EXPECT_TRUE(store->releaseWrite());
    // Nothing more is held, so the second write never reached the store. Neither callback runs,
    // not even for the write that was already in flight.
    EXPECT_FALSE(store->releaseWrite());
    EXPECT_EQ(called, 0);
}

TEST(KeychainWithoutStore, EveryCallFailsQuietly)
{
    Keychain keychain{"svc", nullptr};
    EXPECT_FALSE(keychain.set(std::string_view("v"), "a"));
    // An optional tells a callback that was never called from one called with false. It is set
    // before setLater returns, as nothing else runs in between.
    std::optional<bool> queued;
    keychain.setLater(Keychain::Bytes{'v'}, "a", [&](bool ok) { queued = ok; });
    EXPECT_EQ(queued, false);
    EXPECT_FALSE(keychain.writing());
    EXPECT_FALSE(keychain.data("a"));
    keychain.remove("a");
}

// The real libsecret adapter in a session with no bus at all: every call
// fails fast, nothing crashes, and the reason is logged once.
TEST(LibsecretStoreWithoutService, FailsFastAndSaysWhyOnce)
{
    test::TempDir dir;
    // Points the session bus at a socket path that does not exist inside the temporary folder, so
    // a real keyring on the machine running the test is not touched.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str());
    Keychain keychain{"com.orvel.ai.mac", std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName)};

    auto started = std::chrono::steady_clock::now();
    bool stored = true;
    std::optional<Keychain::Bytes> read;
    std::string log = test::captureStderr([&] {
        stored = keychain.set(std::string_view("s3cret"), "orvelAppToken");
        read = keychain.data("orvelAppToken");
        keychain.remove("orvelAppToken");
        keychain.set(std::string_view("s3cret"), "orvelAppToken");
    });
    auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_FALSE(stored);
    EXPECT_FALSE(read);
    // Four calls together stay below the 2000 ms limit of a single one, so they must have failed
    // outright instead of waiting for a timeout.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    const std::string notice = "[Orvel] warn: Keychain unavailable: no Secret Service is running";
    size_t first = log.find(notice);
    ASSERT_NE(first, std::string::npos) << log;
    // The search resumes just after the first notice, so a second one from the later calls would
    // be found. The failure line for a write is separate and still appears.
    EXPECT_EQ(log.find("Keychain unavailable", first + notice.size()), std::string::npos) << log;
    EXPECT_NE(log.find("[Orvel] warn: Keychain update for orvelAppToken failed: "), std::string::npos) << log;
}

} // namespace
} // namespace orvel
