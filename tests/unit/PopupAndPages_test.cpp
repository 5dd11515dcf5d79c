// The action popup and the extension-page windows over a fake desktop: the
// popup's size, where links go, what a close ends, and how page windows are
// made, reused, titled and closed.
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using test::FakePlatform;
using test::FakeWebView;
using namespace std::chrono_literals;

namespace {

Url url(const std::string& text) { return *Url::parse(text); }

// Records a page dialog's answer; "dropped" when it went unanswered, which
// the web view answers as dismissed (null for a prompt).
struct RecordedReply : ScriptDialogReply {
    std::shared_ptr<std::optional<std::string>> got = std::make_shared<std::optional<std::string>>();
    ~RecordedReply() override
    {
        if (!*got)
            *got = "dropped";
    }
    void send(bool confirmed, const std::optional<std::string>&) override { *got = confirmed ? "OK" : "no"; }
};

struct ShellTest : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    FakePlatform platform;
    Settings defaults;
    AppDelegate app{platform, defaults};

    void SetUp() override
    {
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(app.runtime);
        ASSERT_TRUE(app.popup);
        ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
        platform.events.clear();
    }
    FakePlatform::FakePopup& popover()
    {
        EXPECT_TRUE(platform.popup);
        return *platform.popup;
    }
    FakeWebView& popupView() { return static_cast<FakeWebView&>(*app.popup->webView()); }
    FakeWebView& pageView(size_t i) { return static_cast<FakeWebView&>(app.pageWindows.at(i)->webView()); }
    FakePlatform::FakeWindow& pageWindow(size_t i)
    {
        return static_cast<FakePlatform::FakeWindow&>(*app.pageWindows.at(i)->window());
    }
    bool isLivePage(WebView& view) { return app.runtime->context(view, ContentWorld::page).has_value(); }
};

} // namespace

TEST(PopupController, HeightIsClamped)
{
    struct Height {
        double page;
        int popup;
    } heights[] = {{100, 240}, {240, 240}, {300, 300}, {300.2, 301}, {599.5, 600}, {2000, 600}, {-5, 240}};
    for (const auto& h : heights)
        EXPECT_EQ(PopupController::clampedHeight(h.page), h.popup) << h.page;
}

TEST_F(ShellTest, PopupReloadsAtEveryShowFollowsThePageHeightAndBlanksOnClose)
{
    EXPECT_EQ(app.popup->webView(), nullptr); // nothing loads before the first show
    app.showPopup(ScreenPoint{900, 12});
    ASSERT_TRUE(app.popup->isShown());
    EXPECT_EQ(popover().anchor, (ScreenPoint{900, 12}));
    EXPECT_EQ(popover().width, PopupController::width);
    EXPECT_EQ(popover().height, PopupController::startHeight);
    EXPECT_EQ(popover().content, app.popup->webView());
    FakeWebView& view = popupView();
    EXPECT_EQ(view.loads, (std::vector<std::string>{"orvel-ext://extension/src/popup/popup.html"}));
    EXPECT_TRUE(isLivePage(view));
    // The size script and the desktop wording come after the shim.
    ASSERT_GE(view.configuration.userScripts.size(), 4u);
    auto& scripts = view.configuration.userScripts;
    EXPECT_EQ(scripts[scripts.size() - 2].source, PopupController::sizeScript);
    EXPECT_TRUE(scripts[scripts.size() - 2].atDocumentEnd);
    EXPECT_FALSE(scripts[scripts.size() - 2].allFrames);
    EXPECT_EQ(view.configuration.plainMessageHandlers, (std::vector<std::string>{"orvelPopupSize", "orvelWindow"}));

    struct Step {
        Json message;
        int height;
    } steps[] = {
        {300, 300}, {301, 300}, {302, 302}, {100, 240}, {2000, 600}, {"450", 600}, {true, 600}, {Json(), 600},
        {599.4, 600}, {480.5, 481},
    };
    for (const auto& s : steps) {
        view.onPlainMessage("orvelPopupSize", s.message);
        EXPECT_EQ(popover().height, s.height) << s.message.dump();
        EXPECT_EQ(popover().width, PopupController::width);
    }

    // A port the popup opened ends with the popup.
    view.call("port.connect", {{"id", "p1"}, {"name", "popup"}});
    ASSERT_EQ(app.runtime->ports().count("p1"), 1u);
    popover().loseFocus();
    EXPECT_FALSE(app.popup->isShown());
    EXPECT_EQ(app.runtime->ports().count("p1"), 0u);
    EXPECT_EQ(view.loads.back(), "html:about:blank");
    // The same view comes back at the next show.

    app.showPopup();
    EXPECT_EQ(app.popup->webView(), &view);
    EXPECT_EQ(view.loads.back(), "orvel-ext://extension/src/popup/popup.html");
    EXPECT_EQ(popover().anchor, std::nullopt); // the window remembers where it was
}

TEST_F(ShellTest, LinksLeavingThePopupGoToTheShellAndClosePopup)
{
    app.showPopup();
    FakeWebView& view = popupView();
    struct Case {
        const char* url;
        bool newWindow;
        bool loadsInPopup;
        std::vector<std::string> events;
        std::vector<std::string> browser;
    } cases[] = {
        {"orvel-ext://extension/src/popup/other.html", false, true, {}, {}},
        {"orvel-ext://extension/src/options/options.html#sync", false, true, {}, {}},
        {"about:blank", false, true, {}, {}},
        // Anything else leaves, even if the shell then opens it nowhere.
        {"about:blank#top", false, false, {"popup:close"}, {}},
        {"about:srcdoc", false, false, {"popup:close"}, {}},
        {"javascript:alert(1)", false, false, {"popup:close"}, {}},
        {"https://www.orvel.ai/chat/1", false, false, {"present:Orvel", "activate", "popup:close"}, {}},
        {"https://elsewhere.example/", false, false, {"popup:close"}, {"https://elsewhere.example/"}},
        // A new window, even for the extension's own page, opens a page window.
        {"orvel-ext://extension/src/options/options.html", true, false,
         {"window:Canvas settings", "activate", "present:Canvas settings", "popup:close"}, {}},
        {"", false, false, {}, {}},
    };
    for (const auto& c : cases) {
        app.showPopup();
        platform.events.clear();
        platform.opener.opened.clear();
        EXPECT_EQ(view.decideNavigation(c.url, c.newWindow), c.loadsInPopup) << c.url;
        EXPECT_EQ(platform.events, c.events) << c.url;
        EXPECT_EQ(platform.opener.opened, c.browser) << c.url;
        EXPECT_EQ(app.popup->isShown(), c.loadsInPopup || !*c.url) << c.url;
    }

    // The page's own window.close() closes the popup.
    app.showPopup();
    view.onClose();
    EXPECT_FALSE(app.popup->isShown());
    app.showPopup();
    view.onPlainMessage("orvelWindow", "close");
    EXPECT_FALSE(app.popup->isShown());
    // The popup shows no panels at all.
    EXPECT_FALSE(view.onScriptDialog);
    EXPECT_FALSE(view.onFileChooser);
}

TEST_F(ShellTest, TheStatusItemTogglesThePopupAndItsOwnClickDoesNotReopenIt)
{
    auto clock = std::chrono::steady_clock::now();
    app.popup->now = [&] { return clock; };
    app.togglePopup(ScreenPoint{10, 5});
    EXPECT_TRUE(app.popup->isShown());
    app.togglePopup(ScreenPoint{10, 5});
    EXPECT_FALSE(app.popup->isShown());

    // The click on the status item first takes the focus away (which closes
    // the popup), then arrives as a toggle: it stays closed.
    clock += 2s;
    app.togglePopup();
    ASSERT_TRUE(app.popup->isShown());
    popover().loseFocus();
    clock += 100ms;
    app.togglePopup();
    EXPECT_FALSE(app.popup->isShown());
    clock += 1s;
    app.togglePopup();
    EXPECT_TRUE(app.popup->isShown());

    // The extension's openPopup call shows it too.
    app.closePopup();
    clock += 1s;
    auto reply = static_cast<FakeWebView&>(*app.runtime->background()).call("action.openPopup");
    ASSERT_TRUE(test::pumpUntil([&] { return reply->has_value(); }));
    EXPECT_TRUE(app.popup->isShown());
}

TEST(ExtensionPageWindow, SizeAndTitleFollowThePage)
{
    using C = ExtensionPageWindowController;
    struct Kind {
        const char* url;
        int width, height;
        const char* title;
    } kinds[] = {
        {"orvel-ext://extension/src/welcome/welcome.html", 1040, 800, "Connect Canvas"},
        {"orvel-ext://extension/src/options/options.html", 920, 760, "Canvas settings"},
        {"orvel-ext://extension/src/other/page.html?from=/welcome/", 920, 760, "Canvas settings"},
    };
    for (const auto& k : kinds) {
        auto kind = C::kind(url(k.url));
        EXPECT_EQ(kind.width, k.width) << k.url;
        EXPECT_EQ(kind.height, k.height) << k.url;
        EXPECT_EQ(kind.title, k.title) << k.url;
    }
    EXPECT_EQ(C::windowTitle(""), std::nullopt);
    EXPECT_EQ(C::windowTitle("Orvel settings"), "Orvel settings");
    EXPECT_EQ(C::windowTitle("Chrome extension settings — Orvel Chrome extension"),
              "desktop app settings — Orvel desktop app");
    EXPECT_EQ(C::windowTitle("chrome extension"), "chrome extension");
    EXPECT_EQ(C::windowTitle("Chrome extensionChrome extension"), "desktop appdesktop app");
}

TEST_F(ShellTest, PageWindowsAreReusedByPathAndShowWhatWasAskedFor)
{
    const std::string options = "orvel-ext://extension/src/options/options.html";
    app.openPage(url(options));
    ASSERT_EQ(app.pageWindows.size(), 1u);
    EXPECT_EQ(platform.events, (std::vector<std::string>{"window:Canvas settings", "activate", "present:Canvas settings"}));
    EXPECT_EQ(pageWindow(0).options.width, 920);
    EXPECT_EQ(pageWindow(0).options.minWidth, 640);
    EXPECT_EQ(pageWindow(0).options.minHeight, 520);
    EXPECT_EQ(pageWindow(0).content, &app.pageWindows[0]->webView());
    EXPECT_EQ(pageView(0).loads, (std::vector<std::string>{options}));
    EXPECT_TRUE(isLivePage(pageView(0)));

    // Same path, other query: the same window loads it.
    app.openPage(url(options + "?tab=sync"));
    ASSERT_EQ(app.pageWindows.size(), 1u);
    EXPECT_EQ(pageView(0).loads.back(), options + "?tab=sync");
    // Back to the first URL: the window shows "?tab=sync" now, so it loads
    // again, although the window was opened for this very URL.
    app.openPage(url(options));
    EXPECT_EQ(pageView(0).loads.size(), 3u);
    app.openPage(url(options));
    EXPECT_EQ(pageView(0).loads.size(), 3u);

    app.connectCanvas(); // no Canvas account yet: the welcome page
    ASSERT_EQ(app.pageWindows.size(), 2u);
    EXPECT_EQ(pageWindow(1).title, "Connect Canvas");
    EXPECT_EQ(pageWindow(1).options.width, 1040);
    EXPECT_EQ(pageWindow(1).options.height, 800);

    // The page's title replaces the window's, but an empty one does not.
    pageView(1).title_ = "";
    pageView(1).onTitleChanged();
    EXPECT_EQ(pageWindow(1).title, "Connect Canvas");
    pageView(1).title_ = "Connect the Chrome extension";
    pageView(1).onTitleChanged();
    EXPECT_EQ(pageWindow(1).title, "Connect the desktop app");
}

TEST_F(ShellTest, PageWindowLinksGoOutAndTheWindowStays)
{
    app.openPage(ExtensionRuntime::optionsURL());
    FakeWebView& view = pageView(0);
    platform.events.clear();
    EXPECT_TRUE(view.decideNavigation("orvel-ext://extension/src/welcome/welcome.html", false));
    EXPECT_FALSE(view.decideNavigation("https://www.orvel.ai/home", false));
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Orvel", "activate"}));
    EXPECT_FALSE(view.decideNavigation("https://help.example/canvas", false));
    EXPECT_FALSE(view.decideNavigation("https://help.example/new", true));
    EXPECT_EQ(platform.opener.opened,
              (std::vector<std::string>{"https://help.example/canvas", "https://help.example/new"}));
    EXPECT_FALSE(view.decideNavigation("file:///etc/passwd", false));
    EXPECT_EQ(platform.opener.opened.size(), 2u);
    EXPECT_EQ(app.pageWindows.size(), 1u);
    EXPECT_TRUE(pageWindow(0).visible);
}

TEST_F(ShellTest, ClosingAPageWindowEndsThePageAndItsPorts)
{
    app.openPage(ExtensionRuntime::optionsURL());
    app.openPage(ExtensionRuntime::welcomeURL());
    FakeWebView& view = pageView(0);
    view.call("port.connect", {{"id", "options-port"}, {"name", "x"}});
    ASSERT_EQ(app.runtime->ports().count("options-port"), 1u);

    view.onPlainMessage("orvelWindow", "close"); // the page's window.close()
    EXPECT_FALSE(isLivePage(view));
    EXPECT_EQ(app.runtime->ports().count("options-port"), 0u);
    // The controller leaves the list at once and goes on the next turn.
    ASSERT_EQ(app.pageWindows.size(), 1u);
    EXPECT_EQ(app.pageWindows[0]->pageURL(), ExtensionRuntime::welcomeURL());
    test::pumpFor(20);
    app.openPage(ExtensionRuntime::optionsURL());
    EXPECT_EQ(app.pageWindows.size(), 2u); // a new window, not the closed one
}

TEST_F(ShellTest, PageWindowsAnswerAlertsAndConfirmationsButShowNoPrompt)
{
    app.openPage(ExtensionRuntime::optionsURL());
    FakeWebView& view = pageView(0);
    pageWindow(0).visible = true;
    auto& panels = platform.panelsShown;

    auto ask = [&](ScriptDialog::Kind kind) {
        auto reply = std::make_unique<RecordedReply>();
        auto got = reply->got;
        view.onScriptDialog(ScriptDialog{kind, "Disconnect Canvas?", ""}, std::move(reply));
        return got;
    };

    auto confirmed = ask(ScriptDialog::Kind::confirm);
    ASSERT_TRUE(test::pumpUntil([&] { return !panels.shown.empty(); }));
    EXPECT_EQ(panels.shown[0].panel.title, "This page says");
    EXPECT_EQ(panels.shown[0].window, app.pageWindows[0]->window());
    panels.shown[0].done.resolve(PanelAnswer{0, ""});
    ASSERT_TRUE(test::pumpUntil([&] { return confirmed->has_value(); }));
    EXPECT_EQ(**confirmed, "OK");

    // A prompt: no panel, and the page hears nothing back but null.
    auto prompted = ask(ScriptDialog::Kind::prompt);
    test::pumpFor(20);
    EXPECT_EQ(panels.shown.size(), 1u);
    EXPECT_EQ(*prompted, "dropped");

    // A window closed while its alert waits: the answer that comes later
    // finds no window and harms nothing.
    auto alerted = ask(ScriptDialog::Kind::alert);
    ASSERT_TRUE(test::pumpUntil([&] { return panels.shown.size() == 2; }));
    pageWindow(0).close();
    test::pumpFor(20);
    EXPECT_TRUE(app.pageWindows.empty());
    panels.shown[1].done.resolve(PanelAnswer{0, ""});
    ASSERT_TRUE(test::pumpUntil([&] { return alerted->has_value(); }));
}

TEST_F(ShellTest, APageWindowsDialogThatMeetsItsWindowsEndShowsNoStrayPanel)
{
    auto& panels = platform.panelsShown;
    auto ask = [&](FakeWebView& view) {
        auto reply = std::make_unique<RecordedReply>();
        auto got = reply->got;
        view.onScriptDialog(ScriptDialog{ScriptDialog::Kind::confirm, "Disconnect Canvas?", ""}, std::move(reply));
        return got;
    };

    // The panel is put up at once, on the window as it is now; the window
    // going in that same turn takes the panel along.
    app.openPage(ExtensionRuntime::optionsURL());
    pageWindow(0).visible = true;
    auto asked = ask(pageView(0));
    ASSERT_EQ(panels.shown.size(), 1u);
    EXPECT_EQ(panels.shown[0].window, app.pageWindows[0]->window());
    app.pageWindows.clear();
    panels.shown[0].done.resolve(PanelAnswer{});
    ASSERT_TRUE(test::pumpUntil([&] { return asked->has_value(); }));
    EXPECT_EQ(**asked, "no");

    // The student closed the window, and the page's confirmation arrives
    // before the controller goes: the page is answered as dismissed, and
    // no panel shows for a window that is gone.
    app.openPage(ExtensionRuntime::optionsURL());
    pageWindow(0).visible = true;
    FakeWebView& view = pageView(0);
    pageWindow(0).close();
    auto late = ask(view);
    test::pumpFor(20);
    EXPECT_TRUE(app.pageWindows.empty());
    EXPECT_EQ(panels.shown.size(), 1u);
    EXPECT_EQ(*late, "dropped");
}
