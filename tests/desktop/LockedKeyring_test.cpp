// A keyring that is locked when the program writes or reads the session:
// the keyring's unlock prompt is the student's to answer, so it is waited
// for, and the main loop keeps running while a write waits. Each case runs
// in a child process on a private bus whose Secret Service is our stand-in,
// so that the process's shared bus connection is the stand-in's.
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/ChildTest.h"
#include "support/SecretServiceStandin.h"
#include "support/TestSupport.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace orvel {
namespace {

using namespace std::chrono_literals;
using Area = ExtensionStorage::Area;
using Clock = std::chrono::steady_clock;

// How long the student takes to type the keyring's password: well past the
// limit that a call the keyring leaves unanswered is given.
constexpr auto kTyping = 5s;
static_assert(kTyping > Keychain::defaultTimeLimit * 2);

std::shared_ptr<LibsecretStore> newStore()
{
    return std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName);
}

// Counts the turns of the main loop's 100 ms timer while it lives.
struct Ticker {
    Ticker()
    {
        id = g_timeout_add(100, [](gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return G_SOURCE_CONTINUE;
        }, &count);
    }
    ~Ticker() { g_source_remove(id); }
    int count = 0;
    guint id = 0;
};

struct StandinSession : ::testing::Test {
    void SetUp() override
    {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_TRUE(address);
        service = std::make_unique<test::SecretServiceStandin>(address);
        ASSERT_TRUE(service->running()) << service->error();
    }
    std::unique_ptr<test::SecretServiceStandin> service;
    test::TempDir dir;
};

TEST_F(StandinSession, DISABLED_ChildTokenWaitsForTheUnlockPromptAndIsThereAfterARestart)
{
    service->lock();
    service->setPromptDelay(kTyping);
    {
        Keychain keychain{AppConfig::bundleID, newStore()};
        ExtensionStorage storage(dir.path(), keychain);
        Ticker ticker;
        const auto asked = Clock::now();
        storage.set(Area::local, {{"orvelAppToken", "tok-after-unlock"}});
        // The change is made at once; the keyring's write waits its turn.
        EXPECT_LT(Clock::now() - asked, 500ms);
        EXPECT_TRUE(keychain.writing());
        EXPECT_EQ(storage.value("orvelAppToken"), Json("tok-after-unlock"));

        ASSERT_TRUE(test::pumpUntil([&] { return !keychain.writing(); }, 20000));
        const auto waited = Clock::now() - asked;
        EXPECT_GE(waited, kTyping - 200ms);
        // The main loop ran all along: about ten ticks a second.
        EXPECT_GE(ticker.count, 35) << "the main loop stalled while the keyring waited";
        EXPECT_EQ(service->promptsShown(), 1);
        EXPECT_EQ(service->value({{"account", "orvelAppToken"}, {"service", AppConfig::bundleID}}), "tok-after-unlock");
        storage.save();
    }

    // The next start, with the keyring locked again: the read at launch
    // waits for the prompt too, and the student is still signed in.
    service->lock();
    Keychain keychain{AppConfig::bundleID, newStore()};
    const auto started = Clock::now();
    std::string log;
    std::unique_ptr<ExtensionStorage> storage;
    log = test::captureStderr([&] { storage = std::make_unique<ExtensionStorage>(dir.path(), keychain); });
    EXPECT_GE(Clock::now() - started, kTyping - 200ms);
    EXPECT_EQ(storage->value("orvelAppToken"), Json("tok-after-unlock"));
    EXPECT_EQ(service->promptsShown(), 2);
    EXPECT_EQ(log.find("Keychain unavailable"), std::string::npos) << log;
}

TEST_F(StandinSession, DISABLED_ChildADismissedPromptFailsTheWriteAndSaysSo)
{
    service->lock();
    service->setDismissPrompts(true);
    service->setPromptDelay(200ms);
    Keychain keychain{AppConfig::bundleID, newStore()};
    std::optional<bool> result;
    std::string log = test::captureStderr([&] {
        keychain.setLater(Keychain::Bytes{'s', '3', 'c'}, "orvelAppToken", [&](bool ok) { result = ok; });
        ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }, 10000));
    });
    EXPECT_EQ(result, false);
    EXPECT_EQ(service->promptsShown(), 1);
    EXPECT_EQ(service->itemCount(), 0u);
    // The keyring said no: that is a refused write, not a keyring that never
    // answered.
    EXPECT_NE(log.find("[Orvel] warn: Keychain add for orvelAppToken failed: "), std::string::npos) << log;
    EXPECT_EQ(log.find("did not answer"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3c"), std::string::npos) << log;
}

TEST_F(StandinSession, DISABLED_ChildQueuedWritesKeepTheirOrderAcrossAPrompt)
{
    service->lock();
    service->setPromptDelay(1s);
    Keychain keychain{AppConfig::bundleID, newStore()};
    std::vector<std::string> finished;
    auto note = [&](std::string what) {
        return [&finished, what](bool ok) { finished.push_back(ok ? what : what + " failed"); };
    };
    keychain.setLater(Keychain::Bytes{'1'}, "orvelAppToken", note("first"));
    keychain.setLater(Keychain::Bytes{'c'}, "canvas-session-cookies", note("cookies"));
    keychain.removeLater("orvelAppToken", [&] { finished.push_back("removed"); });
    keychain.setLater(Keychain::Bytes{'2'}, "orvelAppToken", note("second"));
    // Until they have run, reads give what the queue will leave.
    EXPECT_EQ(keychain.data("orvelAppToken"), Keychain::Bytes{'2'});
    EXPECT_EQ(keychain.data("canvas-session-cookies"), Keychain::Bytes{'c'});

    ASSERT_TRUE(test::pumpUntil([&] { return finished.size() == 4; }, 15000));
    EXPECT_EQ(finished, (std::vector<std::string>{"first", "cookies", "removed", "second"}));
    EXPECT_EQ(service->promptsShown(), 1);
    EXPECT_EQ(service->value({{"account", "orvelAppToken"}}), "2");
    EXPECT_EQ(keychain.data("orvelAppToken"), Keychain::Bytes{'2'});
}

TEST_F(StandinSession, DISABLED_ChildAKeyringThatGoesAwayDuringItsPromptIsGivenUpOn)
{
    service->lock();
    service->setPromptDelay(std::chrono::hours(1)); // nobody types
    Keychain keychain{AppConfig::bundleID, newStore()};
    std::optional<bool> result;
    std::string log = test::captureStderr([&] {
        keychain.setLater(Keychain::Bytes{'t'}, "orvelAppToken", [&](bool ok) { result = ok; });
        ASSERT_TRUE(test::pumpUntil([&] { return service->promptsShown() == 1; }, 10000));
        test::pumpFor(Keychain::defaultTimeLimit.count() + 500);
        EXPECT_FALSE(result) << "a shown prompt was cut off";
        // The keyring ends; its prompt will never complete.
        const auto gone = Clock::now();
        service.reset();
        ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }, 10000));
        EXPECT_LT(Clock::now() - gone, Keychain::defaultTimeLimit + 2s);
    });
    EXPECT_EQ(result, false);
    EXPECT_NE(log.find("Keychain update for orvelAppToken failed"), std::string::npos) << log;
}

// Runs one of the child cases above on a private bus and reports its result.
void runChild(const char* name)
{
    test::runChildOnPrivateBus(std::string("StandinSession.DISABLED_Child") + name, 60000);
}

TEST(LockedKeyring, TheTokenWaitsForTheUnlockPromptAndIsThereAfterARestart)
{
    runChild("TokenWaitsForTheUnlockPromptAndIsThereAfterARestart");
}

TEST(LockedKeyring, ADismissedPromptFailsTheWriteAndSaysSo) { runChild("ADismissedPromptFailsTheWriteAndSaysSo"); }

TEST(LockedKeyring, QueuedWritesKeepTheirOrderAcrossAPrompt) { runChild("QueuedWritesKeepTheirOrderAcrossAPrompt"); }

TEST(LockedKeyring, AKeyringThatGoesAwayDuringItsPromptIsGivenUpOn)
{
    runChild("AKeyringThatGoesAwayDuringItsPromptIsGivenUpOn");
}

} // namespace
} // namespace orvel
