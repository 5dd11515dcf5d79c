// The Canvas window over a fake desktop: what its toolbar shows, where its
// pages' links and pop-ups go, its error page, and how its tabs open, close
// and report to the extension.
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/FakePlatform.h"
#include "support/LaunchedShell.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using test::FakePlatform;
using test::FakeWebView;

namespace {

using Chrome = CanvasPageChrome;
using Action = CanvasWindowController::ActionRule;
using Response = CanvasWindowController::ResponseRule;
using Popup = CanvasWindowController::PopupRule;

// Kept under a short name for the expected addresses below. The first test also pins its exact
// bytes, so a changed prefix cannot pass unnoticed.
const std::string lock = CanvasWindowController::securePrefix;

} // namespace

// chrome() works from its arguments alone, so these cases need no window. The title falls back in
// steps: the page's own title, then the host, then "Canvas".
TEST(CanvasWindowRules, AddressAndTitleFollowThePage)
{
    struct Case {
        std::optional<std::string> url;
        std::string title;
        bool secure;
        std::string address;
        std::string windowTitle;
    } cases[] = {
        {"https://school.instructure.com/courses/1", "Course 1", true, lock + "school.instructure.com", "Course 1"},
        // Mixed content: the host alone.
        {"https://school.instructure.com/courses/1", "Course 1", false, "school.instructure.com", "Course 1"},
        // No title of its own: the host names the window.
        {"https://school.instructure.com/", "", true, lock + "school.instructure.com", "school.instructure.com"},
        {"about:blank", "", false, "", "Canvas"},
        {"about:blank", "Blank page", false, "", "Blank page"},
        {std::nullopt, "", false, "", "Canvas"},
        {"data:text/html,hello", "", false, "", "Canvas"},
        {"not a url", "", true, "", "Canvas"},
        {"http://127.0.0.1:8443/x", "", false, "127.0.0.1", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        Chrome chrome = CanvasWindowController::chrome(c.url, c.title, c.secure, false, false);
        EXPECT_EQ(chrome.address, c.address) << c.url.value_or("(none)");
        EXPECT_EQ(chrome.title, c.windowTitle) << c.url.value_or("(none)");
    }
    // The last two arguments are back and forward. They differ here so that swapping them would
    // fail.
    Chrome history = CanvasWindowController::chrome("https://a.example/", "", false, true, false);
    EXPECT_TRUE(history.canGoBack);
    EXPECT_FALSE(history.canGoForward);
    // Four UTF-8 bytes and a space, spelled out because the other checks build their expected text
    // from the same constant and would follow a wrong one.
    EXPECT_EQ(lock, "\xF0\x9F\x94\x92 ") << "the lock sign and one space";
}

TEST(CanvasWindowRules, NavigationActionsLetOnlyWebPagesAndClickedMailLinksThrough)
{
    // The gesture decides the mailto cases: the same address opens outside with a click and is
    // cancelled without one. Web pages are allowed without a click, and an empty address or one
    // with no scheme is cancelled.
    struct Case {
        const char* url;
        bool gesture;
        Action rule;
    } cases[] = {
        {"https://school.instructure.com/courses/1", false, Action::allow},
        {"http://school.example/", false, Action::allow},
        {"https://www.orvel.ai/home", false, Action::allow}, // decided on its response
        {"about:blank", false, Action::allow},
        {"data:text/html,x", false, Action::allow},
        {"blob:https://school.instructure.com/1234", false, Action::allow},
        {"mailto:teacher@school.example", true, Action::openExternal},
        {"tel:+15551234", true, Action::openExternal},
        // Without a click, course content cannot start a mail program.
        {"mailto:teacher@school.example", false, Action::cancel},
        // Nor hand any other scheme to the desktop, clicked or not.
        {"file:///etc/passwd", true, Action::cancel},
        {"smb://server/share", true, Action::cancel},
        {"zoommtg://zoom.us/join?confno=1", true, Action::cancel},
        {"orvel-mac://auth/callback?code=1", true, Action::cancel},
        {"", false, Action::cancel},
        {"no scheme", true, Action::cancel},
    };
    // The last member is the click. The middle one stays false throughout, so this table says
    // nothing about its effect.
    for (const auto& c : cases)
        EXPECT_EQ(CanvasWindowController::actionRule({c.url, false, c.gesture}), c.rule) << c.url;
}

TEST(CanvasWindowRules, OnlyTheMainFramesOwnWebPagesLeaveForTheMainWindow)
{
    // The check for the service's own site comes before the one for content that can't be shown:
    // its PDF in the main frame goes to the main window and is not downloaded. Elsewhere, content
    // that can't be shown is a download, in a frame too.
    struct Case {
        const char* url;
        bool mainFrame;
        bool canShow;
        Response rule;
    } cases[] = {
        {"https://www.orvel.ai/home", true, true, Response::mainWindow},
        {"https://orvel.ai/login?returnTo=%2Fchat", true, true, Response::mainWindow},
        {"https://www.orvel.ai/files/a.pdf", true, false, Response::mainWindow},
        // The service's page framed by a Canvas page stays in it.
        {"https://www.orvel.ai/embed", false, true, Response::allow},
        // Not https: not the service's site.
        {"http://www.orvel.ai/home", true, true, Response::allow},
        {"https://school.instructure.com/courses/1", true, true, Response::allow},
        // Other sites stay: a school's sign-in runs through its identity provider.
        {"https://sso.school.example/saml", true, true, Response::allow},
        {"https://school.instructure.com/files/1/download", true, false, Response::download},
        {"https://cdn.example/file.zip", false, false, Response::download},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanvasWindowController::responseRule({c.url, c.mainFrame, c.canShow}), c.rule) << c.url;
}

TEST(CanvasWindowRules, PopupsGoToTheMainWindowANewTabOrTheBrowser)
{
    // The rule asks this function whether an address belongs to Canvas, so the school's host is
    // not built into it.
    auto canvas = [](const Url& url) { return url.host() == "school.instructure.com"; };
    // An empty address opens a tab here, although the same address is cancelled as a navigation: a
    // script may open an empty window and write into it. A mail link again needs a click.
    struct Case {
        const char* url;
        bool gesture;
        Popup rule;
    } cases[] = {
        {"https://www.orvel.ai/chat", false, Popup::mainWindow},
        {"https://school.instructure.com/courses/1/files", false, Popup::canvasTab},
        {"https://elsewhere.example/", true, Popup::browser},
        {"https://accounts.google.com/o/oauth2", true, Popup::browser},
        // Not https on the Canvas host: not Canvas.
        {"http://elsewhere.example/", false, Popup::browser},
        // Pages the opener fills itself open as tabs.
        {"about:blank", false, Popup::canvasTab},
        {"", false, Popup::canvasTab},
        {"data:text/html,<p>x</p>", false, Popup::canvasTab},
        {"blob:https://school.instructure.com/1", false, Popup::canvasTab},
        {"mailto:teacher@school.example", true, Popup::openExternal},
        {"mailto:teacher@school.example", false, Popup::cancel},
        {"file:///etc/passwd", true, Popup::cancel},
        {"ms-word:ofe|u|https://x.example/a.docx", true, Popup::cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanvasWindowController::popupRule({c.url, true, c.gesture}, canvas), c.rule) << c.url;
}

TEST(CanvasWindowRules, StoppedAndDivertedLoadsShowNoErrorPage)
{
    // After the address and the message come provisional, cancelled and interrupted. Each variant
    // below changes one flag of this copy, so a failing check points at that flag.
    LoadFailure failed{"https://school.instructure.com/", "Could not connect", true, false, false};
    EXPECT_TRUE(CanvasWindowController::showsErrorPage(failed));
    LoadFailure afterCommit = failed;
    // A load that breaks off after its page had begun to show still gets the error page.
    afterCommit.provisional = false;
    EXPECT_TRUE(CanvasWindowController::showsErrorPage(afterCommit));
    LoadFailure cancelled = failed;
    cancelled.cancelled = true;
    EXPECT_FALSE(CanvasWindowController::showsErrorPage(cancelled));
    LoadFailure download = failed;
    download.interrupted = true;
    EXPECT_FALSE(CanvasWindowController::showsErrorPage(download));
}

namespace {

// The whole shell over a fake desktop: tabs open through the application
// delegate as they do in the program.
struct CanvasWindowTest : ::testing::Test, test::LaunchedShell {
    void SetUp() override
    {
        launch();
        // The Canvas address is stored after launch() and before a test opens a tab, so that the
        // pop-up test has a Canvas site to be matched against.
        app.storage->set(ExtensionStorage::Area::local, {{"canvasOrigin", "https://school.instructure.com"}});
    }
    // Relies on the new tab being appended before openCanvasTab() returns. The reference is to a
    // controller the app owns, so it must not be used once that tab has closed.
    CanvasWindowController& open(const std::string& url, bool active = true)
    {
        app.openCanvasTab(*Url::parse(url), std::nullopt, active);
        return *app.canvasWindows.back();
    }
    // Looks the frame up on each call, since platform.canvasFrame changes when another
    // CanvasWindow is made, as the size test does.
    FakePlatform::FakeCanvasWindowFrame& frame() { return *platform.canvasFrame; }
    // The cast is unchecked; it holds because the fake platform supplies the web views in these
    // tests.
    static FakeWebView& view(CanvasWindowController& c) { return static_cast<FakeWebView&>(c.webView()); }
    // The page commits and finishes `url` with `title`.
    static void navigate(CanvasWindowController& c, const std::string& url, const std::string& title = "")
    {
        auto& v = view(c);
        // The callbacks carry no data, so the handlers have to read the view. Each field is
        // therefore set before the callback that announces it; the other way round, the toolbar
        // would show the previous address or title.
        v.url_ = url;
        v.onLoadCommitted();
        v.onURLChanged();
        v.title_ = title;
        v.onTitleChanged();
        v.onLoadFinished();
    }
};

} // namespace

TEST_F(CanvasWindowTest, TabsArePagesOfOneWindowWithTheirOwnToolbar)
{
    auto& first = open("https://school.instructure.com/");
    auto& second = open("https://school.instructure.com/courses/2");
    // Pages are known by their tab IDs, which start at 10 in a freshly launched shell. The later
    // tests use 10, 11 and 12 on that basis.
    EXPECT_EQ(frame().pages(), (std::vector<int>{10, 11}));
    EXPECT_EQ(frame().find(10)->webView, &first.webView());
    EXPECT_EQ(frame().find(11)->webView, &second.webView());
    EXPECT_EQ(frame().options.window.width, 1180);
    EXPECT_EQ(frame().options.window.height, 820);
    EXPECT_EQ(frame().options.window.minWidth, 720);
    EXPECT_EQ(frame().options.window.minHeight, 480);
    EXPECT_EQ(frame().options.orvelTooltip, "Your courses, sync and this week (the Orvel extension's panel)");
    EXPECT_EQ(frame().options.orvelIcon.width, 18);

    // Set before navigate(), because the toolbar is filled in while its callbacks run.
    view(second).secure = true;
    view(second).back = true;
    navigate(second, "https://school.instructure.com/courses/2", "Course 2");
    // The fields are back, forward, address and title. Forward was left unset on the view, so it
    // is false.
    EXPECT_EQ(frame().find(11)->chrome,
              (Chrome{true, false, lock + "school.instructure.com", "Course 2"}));
    EXPECT_EQ(frame().title(), "Course 2") << "the window is titled by the page shown";
    // A page in the background changes its tab, not the window's title.
    navigate(first, "https://school.instructure.com/", "Dashboard");
    EXPECT_EQ(frame().find(10)->chrome.title, "Dashboard");
    EXPECT_EQ(frame().title(), "Course 2");

    // The toolbar's buttons act on their own tab's view.
    frame().find(10)->actions.reload();
    EXPECT_EQ(view(first).reloads, 1);
    EXPECT_EQ(view(second).reloads, 0);
    frame().find(11)->actions.orvel();
    EXPECT_NE(std::find(platform.events.begin(), platform.events.end(), "popup:show"), platform.events.end());
}

TEST_F(CanvasWindowTest, PickingClosingAndFocusingReachTheExtension)
{
    auto& first = open("https://school.instructure.com/");
    open("https://school.instructure.com/courses/2");
    // Opened in the background, so tab 11 stays selected in the check below.
    auto& third = open("https://school.instructure.com/courses/3", false);
    EXPECT_EQ(frame().selectedPage(), 11);
    // The window has to become the key window before its selected tab is checked as the
    // extension's active one.
    frame().becomeKey();
    EXPECT_EQ(app.runtime->activeTabID, 11);
    // The student picks another tab in the window on screen.
    frame().selectPage(12);
    EXPECT_EQ(app.runtime->activeTabID, 12);
    // Visibility is per tab: the selected page counts as visible, and another page of the same
    // window on screen does not.
    EXPECT_TRUE(third.window()->isVisible());
    EXPECT_FALSE(first.window()->isVisible());

    // A tab's close button closes that tab only.
    frame().closePage(12);
    // The tab goes away on a later turn of the loop, so the count has to be waited for. Stopping
    // here on failure keeps the checks below from reading a half-closed state.
    ASSERT_TRUE(test::pumpUntil([&] { return app.canvasWindows.size() == 2; }));
    // The extension must forget the tab too, or it could still address a page that no longer
    // exists.
    EXPECT_FALSE(app.runtime->tabRecord(12));
    EXPECT_EQ(frame().pages(), (std::vector<int>{10, 11}));
    EXPECT_TRUE(frame().isVisible());

    // Closing the window closes every tab in it.
    frame().close();
    ASSERT_TRUE(test::pumpUntil([&] { return app.canvasWindows.empty(); }));
    EXPECT_TRUE(app.runtime->tabs().empty());
    EXPECT_FALSE(frame().isVisible());
}

TEST_F(CanvasWindowTest, TheWindowKeepsItsSize)
{
    open("https://school.instructure.com/");
    frame().resize(900, 700);
    EXPECT_EQ(defaults.value(CanvasWindow::autosave), (Json{{"width", 900}, {"height", 700}}));
    frame().resize(0, 700); // not a size
    // The earlier size is kept: a bad resize is ignored and does not overwrite what was saved.
    EXPECT_EQ(defaults.value(CanvasWindow::autosave), (Json{{"width", 900}, {"height", 700}}));

    // One bad side rejects the saved pair, so 900 by 479 opens at 1180 by 820 and not at 900 by
    // 820. The string "900" is not converted, and 4294968196 is 2^32 + 900, which must be checked
    // before it is narrowed to an int.
    struct Case {
        Json saved;
        int width, height;
    } cases[] = {
        {Json{{"width", 900}, {"height", 700}}, 900, 700},
        {Json{{"width", 700}, {"height", 700}}, 1180, 820}, // below the minimum width
        {Json{{"width", 900}, {"height", 479}}, 1180, 820},
        {Json{{"width", "900"}, {"height", 700}}, 1180, 820},
        {Json{{"width", 4294968196LL}, {"height", 700}}, 1180, 820}, // would wrap to 900
        {Json{{"width", 90000}, {"height", 700}}, 1180, 820},
        {Json::array({900, 700}), 1180, 820},
    };
    for (const auto& c : cases) {
        defaults.set(CanvasWindow::autosave, c.saved);
        // The saved size is read while the window is built, so each case stores its value first.
        // Building it also replaces platform.canvasFrame, which is what the next lines look at.
        CanvasWindow window(platform, defaults);
        EXPECT_EQ(platform.canvasFrame->options.window.width, c.width) << c.saved.dump();
        EXPECT_EQ(platform.canvasFrame->options.window.height, c.height) << c.saved.dump();
    }
}

TEST_F(CanvasWindowTest, PopupsOpenTabsThatKeepTheirOpenerOrGoElsewhere)
{
    auto& opener = open("https://school.instructure.com/courses/1");
    navigate(opener, "https://school.instructure.com/courses/1");
    auto& v = view(opener);
    // Calling an empty std::function would throw, so the test stops here if the handler was never
    // set.
    ASSERT_TRUE(v.onCreateWebView);

    // Called as the engine calls it: the returned view is the one the new page will live in, and
    // null refuses the window.
    WebView* made = v.onCreateWebView({"https://school.instructure.com/courses/1/files", true, true});
    ASSERT_EQ(app.canvasWindows.size(), 2u);
    // The same view and not just one like it: the engine would otherwise load the page into a view
    // that no tab shows.
    ASSERT_EQ(made, &app.canvasWindows[1]->webView());
    auto& popup = static_cast<FakeWebView&>(*made);
    EXPECT_EQ(popup.configuration.relatedTo, &opener.webView()) << "the engine keeps the opener";
    EXPECT_EQ(popup.configuration.messageHandler, "orvelExt") << "the extension's bridge in the new tab too";
    EXPECT_TRUE(popup.loads.empty()) << "the engine loads the request itself";
    // The pop-up was selected at once, since the student has just asked for it.
    EXPECT_EQ(frame().selectedPage(), 11);

    // about:blank, which the opener fills in: a tab as well.
    EXPECT_NE(v.onCreateWebView({"about:blank", true, false}), nullptr);
    EXPECT_EQ(app.canvasWindows.size(), 3u);

    // Another site: the default browser, and the page gets no window.
    EXPECT_EQ(v.onCreateWebView({"https://elsewhere.example/a", true, true}), nullptr);
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"https://elsewhere.example/a"}));
    // The service's own site: the main window.
    EXPECT_EQ(v.onCreateWebView({"https://www.orvel.ai/chat", true, true}), nullptr);
    // The handler returns first and the main window gets its address on a later turn, so the test
    // has to wait for it.
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainWindowURL.has_value(); }));
    EXPECT_EQ(app.mainWindowURL->text(), "https://www.orvel.ai/chat");
    // Any other scheme: nothing at all.
    test::captureStderr([&] { EXPECT_EQ(v.onCreateWebView({"file:///etc/passwd", true, true}), nullptr); });
    EXPECT_EQ(app.canvasWindows.size(), 3u);
    // The count is still one, so neither the service's own page nor the file address reached the
    // desktop.
    EXPECT_EQ(platform.opener.opened.size(), 1u);

    // The page closes its own window: the tab closes, after the script.
    popup.onClose();
    // Still three tabs right after the callback. It belongs to the view being closed, and
    // destroying that view inside its own callback would pull it away from under its caller.
    EXPECT_EQ(app.canvasWindows.size(), 3u);
    ASSERT_TRUE(test::pumpUntil([&] { return app.canvasWindows.size() == 2; }));
    EXPECT_FALSE(app.runtime->tabRecord(11));
}

TEST_F(CanvasWindowTest, AMainFrameOwnWebPageGoesToTheMainWindow)
{
    auto& tab = open("https://school.instructure.com/courses/1");
    auto& v = view(tab);
    // Two things come from one decision: the tab is told to cancel, which leaves its page as it
    // was, and the address is handed to the main window with its query intact.
    EXPECT_EQ(v.decideResponse({"https://www.orvel.ai/chat?x=1", true, true}), ResponsePolicy::cancel);
    ASSERT_TRUE(test::pumpUntil([&] { return app.mainWindowURL.has_value(); }));
    EXPECT_EQ(app.mainWindowURL->text(), "https://www.orvel.ai/chat?x=1");
    EXPECT_TRUE(app.mainWindow->isVisible());
    EXPECT_EQ(app.canvasWindows.size(), 1u) << "the Canvas tab stays where it is";
    // The same site inside a frame is allowed, because only the main frame's pages move to the
    // main window.
    EXPECT_EQ(v.decideResponse({"https://www.orvel.ai/embed", false, true}), ResponsePolicy::allow);
    // A clicked mail link goes to the desktop; other schemes go nowhere.
    EXPECT_FALSE(v.decideNavigationAction({"mailto:t@school.example", false, true}));
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"mailto:t@school.example"}));
    test::captureStderr([&] { EXPECT_FALSE(v.decideNavigationAction({"smb://server/share", false, true})); });
    // Still the one mail link from above: the smb address was refused and not passed on.
    EXPECT_EQ(platform.opener.opened.size(), 1u);
}

TEST_F(CanvasWindowTest, AFailedLoadShowsTheErrorPageWithTryAgainForTheAddressShown)
{
    auto& tab = open("https://school.instructure.com/courses/1");
    auto& v = view(tab);
    // The ampersand and the angle brackets are there for the escaping check below, since they
    // would break the link's markup if copied in raw.
    v.url_ = "https://school.instructure.com/courses/1?a=1&b=<2>";
    std::string log = test::captureStderr(
        [&] { v.onLoadFailure({*v.url_, "Could not connect to the server", true, false, false}); });
    EXPECT_NE(log.find("A Canvas page didn't load: Could not connect to the server"), std::string::npos) << log;
    // The error page is loaded after the failure callback has returned. The fake notes an HTML
    // page as "html:" in loads and keeps its text in lastHTML.
    ASSERT_TRUE(test::pumpUntil([&] { return !v.loads.empty() && v.loads.back() == "html:"; }));
    EXPECT_NE(v.lastHTML.find("Could not connect to the server"), std::string::npos);
    EXPECT_NE(v.lastHTML.find("Try again"), std::string::npos);
    EXPECT_EQ(v.lastHTML.find("b=<2>"), std::string::npos) << "the address is escaped in the link";

    // Stopped or diverted loads show nothing.
    size_t loads = v.loads.size();
    v.onLoadFailure({"https://school.instructure.com/x", "cancelled", true, true, false});
    v.onLoadFailure({"https://school.instructure.com/x", "download", true, false, true});
    // That nothing happens can't be waited for as a condition, so the loop runs for a short while
    // to give an unwanted load its chance.
    test::pumpFor(20);
    EXPECT_EQ(v.loads.size(), loads);

    // A new tab whose first load failed has no address of its own: the
    // link is for the address that failed.
    app.openCanvasTab(std::nullopt, std::nullopt, true);
    auto& w = view(*app.canvasWindows.back());
    test::captureStderr([&] { w.onLoadFailure({"https://nowhere.invalid/", "Host not found", true, false, false}); });
    ASSERT_TRUE(test::pumpUntil([&] { return !w.lastHTML.empty(); }));
    EXPECT_NE(w.lastHTML.find("Host not found"), std::string::npos);
    // The quotes are part of the search, so the link has to hold exactly this address with nothing
    // before or after it.
    EXPECT_NE(w.lastHTML.find("href=\"https://nowhere.invalid/\""), std::string::npos) << w.lastHTML;

    // No address at all, or none that is a web address: no link.
    struct Case {
        const char* failed;
        const char* shown;
    } cases[] = {{"", ""}, {"about:blank", ""}, {"", "about:blank"}, {"file:///etc/passwd", ""}};
    for (const auto& c : cases) {
        app.openCanvasTab(std::nullopt, std::nullopt, true);
        auto& x = view(*app.canvasWindows.back());
        // An empty entry leaves the view's address unset, as in a new tab, which is not the same
        // as setting an empty string.
        if (*c.shown)
            x.url_ = c.shown;
        test::captureStderr([&] { x.onLoadFailure({c.failed, "Failed", true, false, false}); });
        ASSERT_TRUE(test::pumpUntil([&] { return !x.lastHTML.empty(); })) << c.failed;
        // The page itself still appears with its message; what must be missing is the link.
        EXPECT_EQ(x.lastHTML.find("Try again"), std::string::npos) << c.failed << " / " << c.shown;
    }
}

TEST_F(CanvasWindowTest, ACrashedPageReloadsUnlessItsTabClosedMeanwhile)
{
    auto& tab = open("https://school.instructure.com/courses/1");
    auto& v = view(tab);
    test::captureStderr([&] { v.onWebProcessTerminated(); });
    // The reload is put off to a later turn and not made inside the crash callback, which is the
    // gap the second half of this test uses.
    ASSERT_TRUE(test::pumpUntil([&] { return v.reloads == 1; }));

    // The tab closes while the reload is still waiting for its turn: the
    // controller is gone by then, and nothing runs.
    auto& other = open("https://school.instructure.com/courses/2");
    auto& w = view(other);
    // Copies are called below because closing the tab may take the view, and the callbacks stored
    // in it, away.
    auto onTerminated = w.onWebProcessTerminated;
    auto onClose = w.onClose;
    test::captureStderr([&] { onTerminated(); });
    // The page's own request to close and the direct close() follow each other, so waiting work
    // has to cope with a tab that is closed twice over.
    onClose();
    other.close();
    // Gives the waiting reload and close their turn. Work that still used the controller would
    // touch freed memory here.
    test::pumpFor(50);
    EXPECT_EQ(app.canvasWindows.size(), 1u);
}

TEST_F(CanvasWindowTest, HistoryAndZoomCommandsGoToThePageInFront)
{
    auto& tab = open("https://school.instructure.com/courses/1");
    app.openPage(ExtensionRuntime::optionsURL());
    FakeWebView& canvas = view(tab);
    auto& main = static_cast<FakeWebView&>(app.mainWindow->webView());
    auto& page = static_cast<FakeWebView&>(app.pageWindows.at(0)->webView());
    auto& pageWindow = static_cast<FakePlatform::FakeWindow&>(*app.pageWindows.at(0)->window());

    enum class Front { main, canvas, page };
    // The main window has no flag of its own: it is the choice when neither of the other two is
    // active, which is why one case covers both the main window and nothing in front.
    auto bringForward = [&](Front front) {
        frame().active = front == Front::canvas;
        pageWindow.active = front == Front::page;
    };
    struct Case {
        const char* name;
        Front front;
        // History and zoom have separate targets because they part ways in the last case, where
        // reload, back and forward go to the main window but zoom stays with the extension page.
        FakeWebView *historyGoesTo, *zoomGoesTo;
    } cases[] = {
        {"the main window (or nothing) in front", Front::main, &main, &main},
        {"the Canvas window in front", Front::canvas, &canvas, &canvas},
        // History stays with the main window; zoom is the page's own.
        {"an extension-page window in front", Front::page, &main, &page},
    };
    for (const auto& c : cases) {
        bringForward(c.front);
        std::vector<FakeWebView*> views{&main, &canvas, &page};
        // The three views are shared by the cases, so counts and zoom start afresh each time.
        for (auto* v : views) {
            v->reloads = v->backs = v->forwards = 0;
            v->zoomLevel = 1.0;
        }
        // The two zoom steps add 0.1 each, so the view that takes them ends at 1.2 and the others
        // stay at 1.0.
        for (const char* action : {"reloadPage", "goBack", "goForward", "zoomIn", "zoomIn"})
            app.performMenuAction(action);
        // The views that should not react are checked too, so a command sent to two views at once
        // fails.
        for (auto* v : views) {
            const bool history = v == c.historyGoesTo, zoom = v == c.zoomGoesTo;
            EXPECT_EQ(v->reloads, history ? 1 : 0) << c.name;
            EXPECT_EQ(v->backs, history ? 1 : 0) << c.name;
            EXPECT_EQ(v->forwards, history ? 1 : 0) << c.name;
            // Compared with a tolerance because steps of 0.1 don't add up exactly in binary.
            EXPECT_NEAR(v->zoomLevel, zoom ? 1.2 : 1.0, 1e-9) << c.name;
        }
        app.performMenuAction("actualSize");
        // An exact value is expected here, since the zoom is set back to 1.0 and not stepped down
        // to it.
        EXPECT_DOUBLE_EQ(c.zoomGoesTo->zoomLevel, 1.0) << c.name;
    }

    // The steps: no ceiling, a floor at one half.
    bringForward(Front::main);
    struct Step {
        const char* action;
        // A step out from 0.55 would give 0.45 and is raised to 0.5, and a view already at 0.5
        // stays there. From 3.0 a step in gives 3.1, with no upper limit in the way.
        double from, to;
    } steps[] = {{"zoomIn", 3.0, 3.1}, {"zoomOut", 0.55, 0.5}, {"zoomOut", 0.5, 0.5}, {"zoomOut", 1.0, 0.9}};
    for (const auto& s : steps) {
        main.zoomLevel = s.from;
        app.performMenuAction(s.action);
        EXPECT_NEAR(main.zoomLevel, s.to, 1e-9) << s.action << " from " << s.from;
    }

    // A Canvas window whose tabs have all gone leaves the commands to the
    // main window.
    bringForward(Front::canvas);
    // The Canvas frame is still marked active, so the choice has to depend on whether it has a tab
    // left. After this, tab and canvas must not be used, since what they refer to may be gone.
    tab.close();
    test::pumpFor(20);
    // Cleared because the cases above have already reloaded this view.
    main.reloads = 0;
    app.performMenuAction("reloadPage");
    EXPECT_EQ(main.reloads, 1);
}
