// Where the shell sends URLs and Canvas windows, over a fake desktop.
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/FakePlatform.h"
#include "support/LaunchedShell.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using test::FakePlatform;

namespace {

Url url(const std::string& text) { return *Url::parse(text); }

struct RoutingTest : ::testing::Test, test::LaunchedShell {
    void SetUp() override { launch(); }
    void setOrigin(const char* origin)
    {
        app.storage->set(ExtensionStorage::Area::local, {{"canvasOrigin", origin}});
    }
    // The student picks the tab and its window takes the focus.
    void focus(CanvasWindowController& c)
    {
        c.window()->present();
        platform.canvasFrame->becomeKey();
    }
    std::vector<std::string> loadsOf(CanvasWindowController& c)
    {
        return static_cast<test::FakeWebView&>(c.webView()).loads;
    }
};

} // namespace

TEST_F(RoutingTest, OpenSendsEachURLWhereItBelongs)
{
    setOrigin("https://school.instructure.com");
    struct Case {
        const char* url;
        std::vector<std::string> events;   // of the fake desktop
        std::vector<std::string> outside;  // handed to the default applications
        const char* log;                   // the start of the one log line, if any
    } cases[] = {
        {"orvel-ext://extension/src/options/options.html?x=1",
         {"window:Canvas settings", "activate", "present:Canvas settings"}, {}, ""},
        {"https://www.orvel.ai/chat/1", {"present:Orvel", "activate"}, {}, ""},
        {"https://school.instructure.com/courses/3", {"window:Canvas", "present:Canvas", "activate"}, {}, ""},
        // The second tab joins the same window.
        {"https://canvas.orvel.ai/", {"present:Canvas", "activate"}, {}, ""},
        // Not the https scheme: not Canvas, so the browser.
        {"http://school.instructure.com/courses/3", {}, {"http://school.instructure.com/courses/3"}, ""},
        {"https://elsewhere.example/a?b=c", {}, {"https://elsewhere.example/a?b=c"}, ""},
        {"mailto:help@school.example", {}, {"mailto:help@school.example"}, ""},
        {"file:///etc/passwd", {}, {}, "[Orvel] warn: Refused to open a \"file\" link outside Orvel"},
        {"javascript:alert(1)", {}, {}, "[Orvel] warn: Refused to open a \"javascript\" link"},
        {"smb://server/share", {}, {}, "[Orvel] warn: Refused to open a \"smb\" link"},
    };
    for (const auto& c : cases) {
        platform.events.clear();
        platform.opener.opened.clear();
        std::string log = test::captureStderr([&] { app.open(url(c.url), *app.runtime); });
        EXPECT_EQ(platform.events, c.events) << c.url;
        EXPECT_EQ(platform.opener.opened, c.outside) << c.url;
        if (*c.log)
            EXPECT_EQ(log.rfind(c.log, 0), 0u) << c.url << ": " << log;
        else
            EXPECT_EQ(log, "") << c.url;
    }
    EXPECT_EQ(app.mainWindowURL, url("https://www.orvel.ai/chat/1"));
    ASSERT_EQ(app.canvasWindows.size(), 2u);
    EXPECT_EQ(loadsOf(*app.canvasWindows[0]), (std::vector<std::string>{"https://school.instructure.com/courses/3"}));
    // The canvas tabs are the runtime's tabs.
    EXPECT_EQ(app.canvasWindows[0]->tabID, 10);
    EXPECT_EQ(app.canvasWindows[1]->tabID, 11);
}

TEST(UriOpener, OnlyWebAndMailLinksLeaveTheProgram)
{
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/", true},      {"HTTP://example.com/", true},   {"mailto:a@b.example", true},
        {"https:///nohost", false},          {"file:///tmp/x", false},        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},       {"orvel-ext://extension/", false}, {"orvel-mac://auth/callback", false},
        {"data:text/html,hi", false},        {"vscode://open", false},
    };
    for (const auto& c : cases) {
        auto parsed = Url::parse(c.url);
        ASSERT_TRUE(parsed) << c.url;
        EXPECT_EQ(UriOpener::isAllowed(*parsed), c.allowed) << c.url;
        FakePlatform::FakeUriOpener opener;
        test::captureStderr([&] { EXPECT_EQ(opener.openInBrowser(*parsed), c.allowed) << c.url; });
        EXPECT_EQ(opener.opened.size(), c.allowed ? 1u : 0u) << c.url;
    }
}

TEST_F(RoutingTest, InactiveTabsComeForwardWithoutFocusUnlessTheyAreTheFirst)
{
    // The first Canvas tab is shown and made key whatever `active` says.
    app.openCanvasTab(url("https://canvas.orvel.ai/a"), std::nullopt, false);
    EXPECT_EQ(platform.events, (std::vector<std::string>{"window:Canvas", "present:Canvas", "activate"}));
    auto& frame = *platform.canvasFrame;
    EXPECT_EQ(frame.selectedPage(), 10);
    platform.events.clear();
    // Later tabs are pages of the same window.
    app.openCanvasTab(url("https://canvas.orvel.ai/b"), std::nullopt, true);
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Canvas", "activate"}));
    EXPECT_EQ(frame.selectedPage(), 11);
    platform.events.clear();
    // An inactive one joins behind the page shown.
    app.openCanvasTab(url("https://canvas.orvel.ai/c"), std::nullopt, false);
    EXPECT_EQ(platform.events, (std::vector<std::string>{"front:Canvas"}));
    EXPECT_EQ(frame.selectedPage(), 11);
    EXPECT_EQ(frame.pages(), (std::vector<int>{10, 11, 12}));
    EXPECT_EQ(app.canvasWindows.size(), 3u);

    // Once the window was closed (all its tabs with it), the next tab shows
    // it again, even when opened as inactive.
    frame.close();
    ASSERT_TRUE(test::pumpUntil([&] { return app.canvasWindows.empty(); }));
    EXPECT_FALSE(frame.isVisible());
    platform.events.clear();
    app.openCanvasTab(url("https://canvas.orvel.ai/d"), std::nullopt, false);
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Canvas", "activate"}));
    EXPECT_EQ(frame.pages(), (std::vector<int>{13}));

    // No URL: nothing loads.
    app.openCanvasTab(std::nullopt, std::nullopt, true);
    EXPECT_TRUE(loadsOf(*app.canvasWindows.back()).empty());
}

TEST_F(RoutingTest, ClosingACanvasWindowRemovesOnlyThatOne)
{
    for (const char* u : {"https://canvas.orvel.ai/1", "https://canvas.orvel.ai/2", "https://canvas.orvel.ai/3"})
        app.openCanvasTab(url(u), std::nullopt, true);
    CanvasWindowController* first = app.canvasWindows[0].get();
    CanvasWindowController* third = app.canvasWindows[2].get();
    app.canvasWindows[1]->window()->close();
    ASSERT_EQ(app.canvasWindows.size(), 2u);
    EXPECT_EQ(app.canvasWindows[0].get(), first);
    EXPECT_EQ(app.canvasWindows[1].get(), third);
    EXPECT_FALSE(app.runtime->tabRecord(11)) << "the runtime forgot the tab";
    // The controller goes on the next turn of the main loop, and a second
    // report of the same close changes nothing.
    test::pumpFor(10);
    app.canvasWindowClosed(*first);
    app.canvasWindowClosed(*first);
    ASSERT_EQ(app.canvasWindows.size(), 1u);
    test::pumpFor(10);

    // The last remaining Canvas window is the one brought forward next.
    platform.events.clear();
    app.openCanvas();
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Canvas", "activate"}));
    EXPECT_EQ(app.canvasWindows.size(), 1u);
}

TEST_F(RoutingTest, OpenCanvasAndConnectCanvasFallBackToTheWelcomePage)
{
    const std::string welcome = "orvel-ext://extension/src/welcome/welcome.html";
    auto welcomeShown = [&] {
        bool shown = !app.pageWindows.empty() && app.pageWindows.back()->pageURL().text() == welcome;
        app.pageWindows.clear();
        return shown;
    };
    struct Case {
        std::optional<const char*> origin;
        bool canvasUser;
        bool opensTab; // for both openCanvas and connectCanvas
        bool openCanvasOpensTab;
    } cases[] = {
        {std::nullopt, false, false, false},
        {std::nullopt, true, false, false},
        {"https://school.instructure.com", false, false, true},
        {"https://school.instructure.com", true, true, true},
        // A Canvas origin that is not https is no origin.
        {"http://school.instructure.com", true, false, false},
    };
    for (const auto& c : cases) {
        app.storage->clear(ExtensionStorage::Area::local);
        if (c.origin)
            setOrigin(*c.origin);
        if (c.canvasUser)
            app.storage->set(ExtensionStorage::Area::local, {{"orvelCanvasUser", {{"id", 1}}}});
        std::string label = std::string(c.origin.value_or("no origin")) + (c.canvasUser ? " with user" : "");

        app.connectCanvas();
        EXPECT_EQ(app.canvasWindows.size(), c.opensTab ? 1u : 0u) << "connect, " << label;
        EXPECT_EQ(welcomeShown(), !c.opensTab) << "connect, " << label;
        app.canvasWindows.clear();

        app.openCanvas();
        EXPECT_EQ(app.canvasWindows.size(), c.openCanvasOpensTab ? 1u : 0u) << "open, " << label;
        if (c.openCanvasOpensTab)
            EXPECT_EQ(loadsOf(*app.canvasWindows[0]), (std::vector<std::string>{*c.origin}));
        else
            EXPECT_TRUE(welcomeShown()) << "open, " << label;
        app.canvasWindows.clear();
    }
}

TEST_F(RoutingTest, ComputerBrowserPicksTheActiveTabThenTheLastThenANewOne)
{
    // No window and no Canvas origin: a new tab at the search page.
    WebView* view = app.computerBrowser();
    ASSERT_EQ(app.canvasWindows.size(), 1u);
    EXPECT_EQ(view, &app.canvasWindows[0]->webView());
    EXPECT_EQ(loadsOf(*app.canvasWindows[0]), (std::vector<std::string>{AppDelegate::searchHomePage}));

    // Windows open but none active: the last one, brought forward.
    app.openCanvasTab(url("https://canvas.orvel.ai/2"), std::nullopt, false);
    platform.events.clear();
    EXPECT_EQ(app.computerBrowser(), &app.canvasWindows[1]->webView());
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Canvas", "activate"}));

    // The active tab wins over the last window.
    focus(*app.canvasWindows[0]);
    EXPECT_EQ(app.computerBrowser(), &app.canvasWindows[0]->webView());

    // With a Canvas origin and no window, the new tab opens there.
    app.canvasWindows.clear();
    setOrigin("https://school.instructure.com");
    app.computerBrowser();
    ASSERT_EQ(app.canvasWindows.size(), 1u);
    EXPECT_EQ(loadsOf(*app.canvasWindows[0]), (std::vector<std::string>{"https://school.instructure.com"}));
}

TEST_F(RoutingTest, WhatTheRuntimeAsksOfTheShell)
{
    ExtensionRuntimeDelegate& delegate = app;
    EXPECT_EQ(app.runtime->delegate, &delegate);

    delegate.runtimeSetBadge("4");
    EXPECT_EQ(app.extensionBadge, "4");

    delegate.runtimeOpenInMainWindow(url("https://www.orvel.ai/home"));
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Orvel", "activate"}));
    EXPECT_EQ(app.mainWindowURL, url("https://www.orvel.ai/home"));

    platform.events.clear();
    // The extension's own request for the popup shows it where the status
    // item was last activated (nowhere yet: the top right).
    delegate.runtimeShowPopup();
    EXPECT_EQ(platform.events, (std::vector<std::string>{"popup:show"}));
    ASSERT_TRUE(platform.popup);
    EXPECT_EQ(platform.popup->anchor, std::nullopt);
    app.closePopup();
    platform.events.clear();

    std::optional<std::string> error;
    auto signIn = [&]() -> Task<void> {
        try {
            co_await delegate.runtimeSignInWithBrowser();
        } catch (const RuntimeError& e) {
            error = e.what();
        }
    };
    // Signing in through the browser opens the service's start page and
    // waits for its callback; cancelling ends the wait.
    Task<void> task = signIn();
    task.start();
    ASSERT_FALSE(platform.opener.opened.empty());
    EXPECT_EQ(platform.opener.opened.back().rfind(AppConfig::webOrigin().origin() + "/auth/app?challenge=", 0), 0u);
    ASSERT_TRUE(app.account);
    app.account->cancelBrowserSignIn();
    ASSERT_TRUE(runUntilDone(task, std::chrono::seconds(2)));
    EXPECT_EQ(error, "Sign-in was cancelled.");
}

TEST_F(RoutingTest, TheGoogleNoticeOpensThePageInTheBrowserOnlyWhenTheStudentAgrees)
{
    const std::string page = AppConfig::webOrigin().origin() + "/settings/integrations";
    for (bool agrees : {false, true}) {
        SCOPED_TRACE(agrees ? "Open in browser" : "Cancel");
        platform.events.clear();
        platform.opener.opened.clear();
        platform.questionAnswer = agrees;
        app.openInBrowserForGoogle("/settings/integrations");
        EXPECT_EQ(platform.events, (std::vector<std::string>{"question:Google needs your browser for this"}));
        if (agrees) {
            // Signed out there is no hand-off: the plain page opens.
            ASSERT_TRUE(test::pumpUntil([&] { return !platform.opener.opened.empty(); }));
            EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{page}));
        } else {
            test::pumpFor(20);
            EXPECT_TRUE(platform.opener.opened.empty());
        }
        EXPECT_TRUE(app.canvasWindows.empty());
        EXPECT_TRUE(app.pageWindows.empty());
    }
}
