/*
 * Drives the application from launch to quit against a fake platform that records events in order,
 * so the tests can check both what happened and when. Launching builds storage, runtime, popup and
 * main window at once and leaves the rest to a start-up task on the main loop, which restores the
 * kept cookies, starts the background page, handles queued URLs and sets `launched`. Tests
 * therefore pump the loop before they look at the results of such work. Quitting replies `later`
 * and ends in a `terminate` event once saving is done or its time limit has passed. Command-line
 * handling and the debug probe come last.
 */
#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppResources.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Members are built from top to bottom and destroyed in reverse. The data folder variable must be
// set before `app` exists, so that its files go into the temporary folder, and `platform` and
// `defaults` must outlive the `app` built on them.
struct AppDelegateTest : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::FakePlatform platform;
    Settings defaults; // in memory
    AppDelegate app{platform, defaults};
    std::vector<std::string> handled;

    void SetUp() override
    {
        // Each handled URL leaves a begin and an end entry with a 5 ms wait between them. The
        // order of entries thus tells callbacks run in turn (begin, end, begin, end) from
        // overlapping ones (begin, begin, end, end).
        app.callbackHandler = [this](const Url& url) -> Task<void> {
            handled.push_back("begin " + url.text());
            co_await sleepFor(5ms);
            handled.push_back("end " + url.text());
        };
    }
};

// The parse result is dereferenced unchecked, so the text must be a well-formed URL.
Url url(const char* text) { return *Url::parse(text); }

} // namespace

TEST_F(AppDelegateTest, LaunchShowsTheMainWindowAndThenMarksLaunched)
{
    app.applicationDidFinishLaunching();
    // The window must exist as soon as the call returns, since nothing has pumped the main loop
    // yet.
    ASSERT_TRUE(app.mainWindow);
    EXPECT_TRUE(app.mainWindow->isVisible());
    // The popup is made at launch, but not shown.
    EXPECT_EQ(platform.events, (std::vector<std::string>{"window:Orvel", "popup:make", "present:Orvel"}));
    ASSERT_TRUE(app.popup);
    EXPECT_FALSE(app.popup->isShown());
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
    // URLs are queued unfiltered, so the foreign https one is counted here too.
    EXPECT_EQ(app.pendingURLs.size(), 3u);
    EXPECT_TRUE(handled.empty());

    app.applicationDidFinishLaunching();
    // The foreign URL is dropped when the queue is worked off, which leaves two callbacks with two
    // entries each.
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
    // A URL that came in before `launched` is set could still go to the queue and be handled in
    // turn, so the test waits first.
    ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    app.applicationOpen({url("orvel-mac://auth/callback?code=1"), url("ftp://x.example/"),
                         url("orvel-mac://auth/callback?code=2")});
    EXPECT_TRUE(app.pendingURLs.empty());
    ASSERT_TRUE(test::pumpUntil([&] { return handled.size() == 4; }));
    // Independent tasks overlap: both begin before either ends.
    EXPECT_EQ(handled[0].rfind("begin", 0), 0u);
    // Had the callbacks run in turn, the second entry would be the end of the first one.
    EXPECT_EQ(handled[1].rfind("begin", 0), 0u);
}

TEST_F(AppDelegateTest, ReopenShowsTheMainWindowOnlyWhenNothingIsVisible)
{
    app.applicationDidFinishLaunching();
    // Drops the launch events so that the comparisons below see only what reopening causes.
    platform.events.clear();
    EXPECT_TRUE(app.applicationShouldHandleReopen(true));
    EXPECT_TRUE(platform.events.empty());

    platform.windows[0]->close();
    // Closing the last window leaves the program running, so a later reopen has a window to bring
    // back.
    EXPECT_FALSE(app.applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(app.applicationShouldHandleReopen(platform.hasVisibleWindows()));
    // The existing window is presented again. Building a new one would have added a `window:Orvel`
    // event.
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Orvel", "activate"}));
    EXPECT_TRUE(app.mainWindow->isVisible());
}

TEST_F(AppDelegateTest, SyncStateHoldsOneInhibitorWhileRunning)
{
    // Wraps a value as the new side of a change to the sync key, with no old value. An empty
    // optional stands for the key's removal.
    auto change = [](std::optional<Json> value) {
        return StorageChanges{{"orvelSyncState", StorageChange{std::move(value), std::nullopt}}};
    };
    app.syncStateChanged(change(Json{{"status", "running"}}), "local");
    // A progress update repeats the running status, and the inhibitor already held must simply
    // stay.
    app.syncStateChanged(change(Json{{"status", "running"}, {"done", 3}}), "local");
    EXPECT_EQ(platform.activeInhibits.size(), 1u);
    // The session area and unrelated keys leave it alone.
    app.syncStateChanged(change(Json{{"status", "done"}}), "session");
    app.syncStateChanged({{"orvelDue", StorageChange{Json::array(), std::nullopt}}}, "local");
    app.syncStateChanged({}, "local");
    EXPECT_EQ(platform.activeInhibits.size(), 1u);
    app.syncStateChanged(change(Json{{"status", "done"}}), "local");
    EXPECT_TRUE(platform.activeInhibits.empty());
    // Counting over the whole history shows that the second running change did not release and
    // retake the inhibitor, which the number held at any one moment would hide.
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "inhibit:Syncing Canvas"), 1);
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "uninhibit"), 1);

    // A removed key, or a value that is not a state record, ends a held one.
    for (auto value : {std::optional<Json>(), std::optional<Json>(Json("running")),
                       std::optional<Json>(Json{{"status", 1}})}) {
        // Takes a fresh inhibitor in each round, so that there is one for the odd value to end.
        // The plain string `running` must not pass for a record with that status.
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
    // A second request while the first is still being worked on gets the same reply and must not
    // set off a second ending.
    EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    ASSERT_TRUE(test::pumpUntil([&] {
        return std::count(platform.events.begin(), platform.events.end(), "terminate") == 1;
    }));
    // Keeps the loop turning after the first event so that a late second one would be counted.
    test::pumpFor(20);
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "terminate"), 1);
}

TEST_F(AppDelegateTest, LaunchStartsTheRuntimeBeforeQueuedCallbacksAreHandled)
{
    app.callbackHandler = [this](const Url& url) -> Task<void> {
        // Looks at the runtime at the moment the callback runs. A check after the pump would not
        // show which of the two came first.
        handled.push_back(std::string(app.runtime && app.runtime->background() ? "runtime started, " : "no runtime, ")
                          + url.text());
        co_return;
    };
    app.applicationOpen({url("orvel-mac://auth/callback?code=1")});
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(app.storage);
    ASSERT_TRUE(app.runtime);
    ASSERT_TRUE(test::pumpUntil([&] { return handled.size() == 1; }));
    EXPECT_EQ(handled[0], "runtime started, orvel-mac://auth/callback?code=1");
    // The main window's web view and the background page's.
    ASSERT_EQ(platform.views.made.size(), 2u);
    auto* background = app.runtime->background();
    ASSERT_TRUE(background);
    // The view was made by the fake platform, so the cast to its own view type holds.
    EXPECT_EQ(static_cast<test::FakeWebView*>(background)->loads,
              (std::vector<std::string>{"orvel-ext://extension/__host/background.html"}));

    // The storage observer for the sync state is in place.
    app.storage->set(ExtensionStorage::Area::local, {{"orvelSyncState", Json{{"status", "running"}}}});
    // The observer runs within `set`, so the inhibitor is there without pumping the loop.
    EXPECT_EQ(platform.activeInhibits.size(), 1u);
    app.storage->set(ExtensionStorage::Area::local, {{"orvelSyncState", Json{{"status", "done"}}}});
    EXPECT_TRUE(platform.activeInhibits.empty());
}

namespace {
// A request of the web engine for an "orvel-ext" URL; `answered` is told
// when the handler answers it, whatever the answer.
struct WatchedTask : SchemeTask {
    WatchedTask(SchemeRequest r, std::function<void(std::string)> a) : request_(std::move(r)), answered(std::move(a)) {}
    const SchemeRequest& request() const override { return request_; }
    // Reports at once that there is no body, so a handler that asks for one is not left waiting.
    void readBody(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void respond(const SchemeResponse& response) override { answered("respond " + std::to_string(response.status)); }
    // Passes on the status alone and leaves the stream unread.
    void respondStreaming(int status, const HeaderList&, GInputStream*) override
    {
        answered("stream " + std::to_string(status));
    }
    void fail(const SchemeError& error) override { answered("fail " + error.message); }
    SchemeRequest request_;
    std::function<void(std::string)> answered;
};
} // namespace

// Loading begins early, but the request for the document is held until the kept cookies are
// restored. The test plays the web engine's part: it sends one request as the background view,
// which must wait, and one as another view, which must not.
TEST_F(AppDelegateTest, TheBackgroundPageStartsLoadingFirstButGetsItsDocumentOnlyOnceTheKeptCookiesAreBack)
{
    // The Canvas session the last run kept.
    Keychain(AppConfig::bundleID, platform.secrets)
        .set(std::string_view(R"([{"name": "sid", "value": "1", "domain": "school.edu", "path": "/"}])"),
             CookieJar::keychainAccount);
    app.applicationDidFinishLaunching();

    // The background page's view is the first one made, before the main
    // window's, and it is loading, but the runtime has not started it.
    ASSERT_EQ(platform.views.made.size(), 2u);
    test::FakeWebView* background = platform.views.made[0];
    EXPECT_TRUE(background->configuration.hiddenBackground);
    EXPECT_EQ(background->loads, std::vector<std::string>{ExtensionRuntime::backgroundURL().text()});
    // The view exists already, but the runtime hands it out only after starting the page. Once
    // `launched` is set, the same pointer comes back.
    EXPECT_EQ(app.runtime->background(), nullptr);

    // The web engine asks for the page's document: it waits for the
    // cookies, which the fake store takes over several turns of the loop.
    std::vector<std::string> answers;
    // Takes the size of the cookie store at the moment of the answer. A count made after the pump
    // would be 1 even if the document had gone out too early.
    size_t cookiesWhenAnswered = 0;
    SchemeRequest request;
    request.url = ExtensionRuntime::backgroundURL().text();
    request.extensionView = background->id();
    ASSERT_TRUE(platform.views.schemeHandler);
    platform.views.schemeHandler->start(std::make_unique<WatchedTask>(request, [&](std::string answer) {
        answers.push_back(std::move(answer));
        cookiesWhenAnswered = platform.cookies.cookies.size();
    }));
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(app.runtime->backgroundDocumentHeld());
    // Meanwhile another view's request for the same file is answered at once.
    SchemeRequest other = request;
    // The URL stays the same and only the view id differs, which shows that the hold goes by view
    // and not by file.
    other.extensionView = background->id() + 1000;
    platform.views.schemeHandler->start(
        std::make_unique<WatchedTask>(other, [&](std::string answer) { answers.push_back("other " + answer); }));
    EXPECT_EQ(answers, std::vector<std::string>{"other respond 200"});
    // Cleared so that the later comparison sees the held request's answer alone.
    answers.clear();

    ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    EXPECT_EQ(answers, std::vector<std::string>{"respond 200"});
    EXPECT_EQ(cookiesWhenAnswered, 1u);
    EXPECT_EQ(app.runtime->background(), background);
    // The page was loaded once: the held document was its first load's.
    EXPECT_EQ(background->loads.size(), 1u);
    EXPECT_FALSE(app.runtime->backgroundDocumentHeld());
}

TEST_F(AppDelegateTest, QuittingWithAPendingSaveWritesTheStorageFileFirst)
{
    app.applicationDidFinishLaunching();
    auto file = AppConfig::supportDirectory() / ExtensionStorage::fileName;
    // Launching may already have written the file. With it removed, finding it again after the
    // quit request means that the pending save was carried out.
    std::filesystem::remove(file);
    app.storage->set(ExtensionStorage::Area::local, {{"orvelPrefs", Json{{"autoSync", false}}}});
    // Saving is put off, so for now the change has not reached the disk.
    ASSERT_TRUE(app.storage->saveScheduled());
    EXPECT_FALSE(std::filesystem::exists(file));

    EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
    // Written at once, before the program is told it may end.
    auto text = files::readText(file);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"autoSync\":false"), std::string::npos);
    // The terminate event needs a later turn of the loop, so the file is there before the program
    // can end.
    EXPECT_EQ(std::count(platform.events.begin(), platform.events.end(), "terminate"), 0);
    ASSERT_TRUE(test::pumpUntil([&] { return std::count(platform.events.begin(), platform.events.end(), "terminate") == 1; }));
}

TEST_F(AppDelegateTest, QuitNeverWaitsLongerThanItsLimit)
{
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    platform.cookies.silent = true; // keeping the cookies never ends
    // Must be set before the quit request. With a limit of 100 ms the pump's 3000 ms leave ample
    // room, so a missing terminate event means that the limit did not take effect.
    app.quitTimeLimit = std::chrono::milliseconds(100);
    std::string log = test::captureStderr([&] {
        EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        EXPECT_TRUE(test::pumpUntil([&] { return std::count(platform.events.begin(), platform.events.end(), "terminate") == 1; }, 3000));
    });
    EXPECT_NE(log.find("[Orvel] warn: Quitting before the session was saved: the save took too long."), std::string::npos);
}

TEST_F(AppDelegateTest, AKeyringWaitingForItsPromptNeitherFreezesNorHoldsUpTheQuit)
{
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    // Every keyring write from now on waits for a prompt nobody answers.
    platform.secrets->holdWrites = true;
    app.storage->set(ExtensionStorage::Area::local, {{"orvelAppToken", "tok"}});
    // The write is held in the fake keyring, yet `set` has returned and the next line reads the
    // token back, so readers do not depend on the keyring having answered.
    EXPECT_EQ(platform.secrets->held.size(), 1u);
    EXPECT_EQ(app.storage->value("orvelAppToken"), Json("tok"));

    app.quitTimeLimit = std::chrono::milliseconds(200);
    // The clock is read before the quit request, so that a call blocked on the keyring would count
    // too. The limit is 200 ms, and the bound of 2 s below leaves slack for a slow machine.
    const auto asked = std::chrono::steady_clock::now();
    std::string log = test::captureStderr([&] {
        EXPECT_EQ(app.applicationShouldTerminate(), AppDelegate::TerminateReply::later);
        EXPECT_TRUE(test::pumpUntil([&] { return std::count(platform.events.begin(), platform.events.end(), "terminate") == 1; }, 3000));
    });
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_NE(log.find("Quitting before the session was saved"), std::string::npos) << log;
    // The cookies' write queued behind the token's, in order.
    EXPECT_EQ(platform.secrets->held.size(), 1u);
    // Letting the one held write through must store the token, which shows that the token and not
    // the cookies stood at the head of the queue.
    platform.secrets->releaseWrite();
    EXPECT_EQ(platform.secrets->calls.back(), "store orvelAppToken");
}

TEST_F(AppDelegateTest, WithoutAnExtensionTheProgramSaysItCouldNotStartAndQuits)
{
    // Has a `Host` folder but no extension beside it, so the resource folder itself is there and
    // it is building the runtime that fails.
    test::TempDir empty;
    std::filesystem::create_directories(empty / "Host");
    AppResources::overrideForTesting(empty.path());
    std::string log = test::captureStderr([&] { app.applicationDidFinishLaunching(); });
    // The override holds for the whole process. Given a path that does not exist, `locate` falls
    // back to the build tree, so later tests get the real resources again.
    AppResources::overrideForTesting(AppResources::locate("/nonexistent/bin/orvel"));

    EXPECT_NE(log.find("[Orvel] error: The extension runtime could not be built"), std::string::npos);
    EXPECT_FALSE(app.runtime);
    EXPECT_FALSE(app.mainWindow);
    EXPECT_TRUE(platform.windows.empty());
    ASSERT_FALSE(platform.events.empty());
    // As the first event, the alert comes before anything about a window or popup.
    EXPECT_EQ(platform.events[0], "alert:Orvel couldn't start");
    ASSERT_TRUE(test::pumpUntil([&] { return std::count(platform.events.begin(), platform.events.end(), "terminate") == 1; }));
    // Gives a start-up task, had one been begun, time to set `launched`.
    test::pumpFor(20);
    EXPECT_FALSE(app.launched);
}

TEST_F(AppDelegateTest, AFolderTheWebEngineCannotUseStopsTheStartWithAnAlertNamingIt)
{
    // Must be set before launching, which is when the platform reports it. The same text has to
    // reach the log and, in full, the alert.
    platform.prepareProblem = "The folder /x/Orvel/WebKit cannot be made because a file is in the way: /x/Orvel.";
    std::string log = test::captureStderr([&] { app.applicationDidFinishLaunching(); });
    EXPECT_NE(log.find("[Orvel] error: Orvel couldn't start: The folder /x/Orvel/WebKit"), std::string::npos) << log;
    ASSERT_FALSE(platform.events.empty());
    EXPECT_EQ(platform.events[0], "alert:Orvel couldn't start");
    EXPECT_EQ(platform.alertDetails, std::vector<std::string>{*platform.prepareProblem});
    // Nothing was built, not even the storage; the program quits at once.
    EXPECT_FALSE(app.storage);
    EXPECT_FALSE(app.cookies);
    EXPECT_FALSE(app.runtime);
    EXPECT_FALSE(app.mainWindow);
    EXPECT_TRUE(platform.windows.empty());
    // The quit is asked for within the launch call itself, so this check needs no pumping, unlike
    // the failed start in the test above.
    EXPECT_TRUE(platform.quitCalled);
    test::pumpFor(20);
    EXPECT_FALSE(app.launched);
}

// A returned number is the exit status of a command line that has been dealt with, while no value
// means that the program starts normally. The writer is passed in, so the test sees which folder
// it is given without any icon being drawn.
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
    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "orvel-mac://x", "--render-iconset", "icons"}, writer), 0);
    // The option was found behind a URL argument, so it need not come first.
    EXPECT_EQ(written.back(), std::filesystem::current_path() / "icons");

    // As the last argument it is ignored and the program starts.
    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "--render-iconset"}, writer), std::nullopt);
    EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "orvel-mac://auth/callback"}, writer), std::nullopt);

    std::string err = test::captureStderr([&] {
        // The writer's exception does not leave the function: it becomes status 1, with its text
        // on standard error.
        EXPECT_EQ(AppDelegate::handleCommandLine({"orvel", "--render-iconset", "/ro"}, failing), 1);
    });
    EXPECT_EQ(err, "Could not draw the icon: the folder is read-only\n");
}

TEST_F(AppDelegateTest, TheProbeReportsAndDrivesComputerUse)
{
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(app.computer);
    // Runs one debug action to its end and returns its reply. If none comes, the test fails with
    // the action's name and the helper returns a null value.
    auto act = [&](const std::string& name, std::optional<std::string> argument) {
        std::optional<Json> reply;
        // The coroutine lambda captures nothing and gets what it needs as parameters. Parameters
        // are copied into the coroutine's frame, while captures would live in the lambda object,
        // which is gone once this statement ends.
        spawn([](AppDelegate* a, std::string n, std::optional<std::string> arg, std::optional<Json>* out) -> Task<void> {
            *out = co_await a->debugAction(std::move(n), std::move(arg));
        }(&app, name, argument, &reply));
        EXPECT_TRUE(test::pumpUntil([&] { return reply.has_value(); })) << name;
        return reply.value_or(Json());
    };
    // Read before any action has run, so the phase is idle and the log empty.
    EXPECT_EQ(app.debugState()["computer"], Json::parse(R"({"phase": "idle", "task": "", "step": 0, "log": []})"));
    EXPECT_EQ(act("computerStart", R"({"task": "Find my reading", "scope": "Mac"})"), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(app.computer->scope, ComputerUseController::Scope::browser) << "only the exact word mac picks the desktop";
    // A second start must be accepted after the first one, and its scope must replace the earlier
    // one.
    EXPECT_EQ(act("computerStart", R"({"task": "x", "scope": "mac"})"), Json::parse(R"({"ok": true})"));
    EXPECT_EQ(app.computer->scope, ComputerUseController::Scope::mac);
    // These must answer even when no argument is given.
    for (const char* name : {"computerStop", "computerAnswer", "computerReply", "computerClose"})
        EXPECT_EQ(act(name, std::nullopt), Json::parse(R"({"ok": true})")) << name;
    // Signed out, the prompt does not open: the main window comes forward.
    EXPECT_EQ(act("computerPrompt", "Do my task"), Json::parse(R"({"ok": true})"));
    // This is still the task of the last start, so the prompt's `Do my task` was not taken over as
    // the draft.
    EXPECT_EQ(app.computer->draft, "x");
}
