#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

struct AppDelegateTest : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::FakePlatform platform;
    Settings defaults; // in memory
    AppDelegate app{platform, defaults};
    std::vector<std::string> handled;

    void SetUp() override
    {
        app.callbackHandler = [this](const Url& url) -> Task<void> {
            handled.push_back("begin " + url.text());
            co_await sleepFor(5ms);
            handled.push_back("end " + url.text());
        };
    }
};

Url url(const char* text) { return *Url::parse(text); }

} // namespace

TEST_F(AppDelegateTest, LaunchShowsTheMainWindowAndThenMarksLaunched)
{
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(app.mainWindow);
    EXPECT_TRUE(app.mainWindow->isVisible());
    EXPECT_EQ(platform.events, (std::vector<std::string>{"window:Orvel", "present:Orvel"}));
    // The start-up task runs on the main loop, after launching returns.
    EXPECT_FALSE(app.launched);
    ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    // Launching twice builds nothing twice.
    app.applicationDidFinishLaunching();
    EXPECT_EQ(platform.windows.size(), 1u);
}

TEST_F(AppDelegateTest, UrlsBeforeLaunchAreQueuedAndHandledInArrivalOrderOneAfterTheOther)
{
    app.applicationOpen({url("orvel-mac://auth/callback?code=1&state=a"), url("https://elsewhere.example/"),
                         url("orvel-mac://auth/callback?code=2&state=b")});
    EXPECT_EQ(app.pendingURLs.size(), 3u);
    EXPECT_TRUE(handled.empty());

    app.applicationDidFinishLaunching();
    ASSERT_TRUE(test::pumpUntil([&] { return handled.size() == 4; }));
    EXPECT_EQ(handled, (std::vector<std::string>{
                           "begin orvel-mac://auth/callback?code=1&state=a",
                           "end orvel-mac://auth/callback?code=1&state=a",
                           "begin orvel-mac://auth/callback?code=2&state=b",
                           "end orvel-mac://auth/callback?code=2&state=b",
                       }));
    EXPECT_TRUE(app.pendingURLs.empty());
    EXPECT_TRUE(app.launched);
}

TEST_F(AppDelegateTest, UrlsAfterLaunchEachRunTheirOwnTask)
{
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    app.applicationOpen({url("orvel-mac://auth/callback?code=1"), url("ftp://x.example/"),
                         url("orvel-mac://auth/callback?code=2")});
    EXPECT_TRUE(app.pendingURLs.empty());
    ASSERT_TRUE(test::pumpUntil([&] { return handled.size() == 4; }));
    // Independent tasks overlap: both begin before either ends.
    EXPECT_EQ(handled[0].rfind("begin", 0), 0u);
    EXPECT_EQ(handled[1].rfind("begin", 0), 0u);
}

TEST_F(AppDelegateTest, ReopenShowsTheMainWindowOnlyWhenNothingIsVisible)
{
    app.applicationDidFinishLaunching();
    platform.events.clear();
    EXPECT_TRUE(app.applicationShouldHandleReopen(true));
    EXPECT_TRUE(platform.events.empty());

    platform.windows[0]->close();
    EXPECT_FALSE(app.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(app.applicationShouldHandleReopen(platform.hasVisibleWindows()));
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Orvel", "activate"}));
    EXPECT_TRUE(app.mainWindow->isVisible());
}

TEST_F(AppDelegateTest, SyncStateHoldsOneInhibitorWhileRunning)
{
    auto change = [](std::optional<Json> value) {
        return StorageChanges{{"orvelSyncState", StorageChange{std::move(value), std::nullopt}}};
    };
    app.syncStateChanged(change(Json{{"status", "running"}}), "local");
    app.syncStateChanged(change(Json{{"status", "running"}, {"done", 3}}), "local");
    EXPECT_EQ(platform.activeInhibits.size(), 1u);
    // The session area and unrelated keys leave it alone.
    app.syncStateChanged(change(Json{{"status", "done"}}), "session");
    app.syncStateChanged({{"orvelDue", StorageChange{Json::array(), std::nullopt}}}, "local");
    app.syncStateChanged({}, "local");
    EXPECT_EQ(platform.activeInhibits.size(), 1u);
    app.syncStateChanged(change(Json{{"status", "done"}}), "local");
    EXPECT_TRUE(platform.activeInhibits.empty());
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "inhibit:Syncing Canvas"), 1);
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "uninhibit"), 1);

    // A removed key, or a value that is not a state record, ends a held one.
    for (auto value : {std::optional<Json>(), std::optional<Json>(Json("running")),
                       std::optional<Json>(Json{{"status", 1}})}) {
        app.syncStateChanged(change(Json{{"status", "running"}}), "local");
        ASSERT_EQ(platform.activeInhibits.size(), 1u);
        app.syncStateChanged(change(value), "local");
        EXPECT_TRUE(platform.activeInhibits.empty());
        EXPECT_FALSE(app.syncActivity);
    }
}

TEST_F(AppDelegateTest, QuitAnswersLaterAndTerminatesOnce)
{
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    ASSERT_TRUE(test::pumpUntil([&] {
        return std::count(platform.events.begin(), platform.events.end(), "terminate") == 1;
    }));
    test::pumpFor(20);
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "terminate"), 1);
}

TEST(CommandLine, RenderIconsetTable)
{
    std::vector<std::filesystem::path> written;
    AppDelegate::IconsetWriter writer = [&](const std::filesystem::path& p) { written.push_back(p); };
    AppDelegate::IconsetWriter failing = [](const std::filesystem::path&) {
        throw std::runtime_error("the folder is read-only");
    };

    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "--render-iconset", "/tmp/icons"}, writer), 0);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], "/tmp/icons");

    // A relative folder is taken against the current directory.
    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "-x", "--render-iconset", "icons"}, writer), 0);
    EXPECT_EQ(written.back(), std::filesystem::current_path() / "icons");

    // As the last argument it is ignored and the program starts.
    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "--render-iconset"}, writer), std::nullopt);
    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "orvel-mac://auth/callback"}, writer), std::nullopt);

    std::string err = test::captureStderr([&] {
        EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "--render-iconset", "/ro"}, failing), 1);
    });
    EXPECT_EQ(err, "Could not draw the icon: the folder is read-only\n");
}
