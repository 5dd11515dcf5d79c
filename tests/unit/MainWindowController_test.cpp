// The main window's logic without a display: its navigation, pop-up,
// response and load-error tables, the sign-in page, page calls with their
// fallbacks, account changes, and the page bridge's checks, all over fake
// web views, a fake frame and an extension whose background page is a fake.
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
using namespace std::chrono_literals;
using Rule = MainWindowController::ActionRule;
using Response = MainWindowController::ResponseRule;

namespace {

// Records each request and answers it from a replaceable function. The default gives the one-time
// code that the hand-off address is built from.
class FakeHttp : public HttpClient {
public:
    std::vector<HttpRequest> requests;
    std::function<HttpResponse(const HttpRequest&)> answer = [](const HttpRequest&) {
        return HttpResponse{200, {}, R"({"code":"handoff-code-0123456789abcdef"})"};
    };
    // The request is taken by value so that the coroutine owns its copy and does not depend on the
    // caller's object.
    Task<HttpResponse> send(HttpRequest request) override
    {
        requests.push_back(request);
        co_return answer(request);
    }
};

// Returns its own address as the widget, which gives a non-null pointer without any toolkit.
struct FakeView : NativeView {
    void* nativeWidget() override { return this; }
};

struct FakeViews : MainWindowViews {
    // Counts how often the sign-in screen is built, so a test can tell reuse from a second
    // construction.
    int signIns = 0;
    std::unique_ptr<NativeView> makeSidebar(SidebarModel&) override { return std::make_unique<FakeView>(); }
    std::unique_ptr<NativeView> makeSignIn(AccountController&) override
    {
        ++signIns;
        return std::make_unique<FakeView>();
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    // Builds the runtime, the account and the controller in that order, each on top of the one
    // before. The manifest and the shim are written first because the runtime is started on the
    // folders that hold them.
    void SetUp() override
    {
        AppConfig::reloadForTesting();
        std::filesystem::create_directories(dir / "Extension");
        std::filesystem::create_directories(dir / "Host");
        std::ofstream(dir / "Extension" / "manifest.json")
            << R"({"version":"1.0.0","host_permissions":["https://*.instructure.com/*"]})";
        std::ofstream(dir / "Host" / "web-shim.js") << "/* shim */";
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, platform.views,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->start();
        // At this point the background page is the only web view made, so it is at index 0. The
        // main window's view is made later and is taken from the end of the same list.
        auto& background = *platform.views.made[0];
        background.responder = [this](const test::FakeWebView::Call& call) {
            // Each call's arguments are kept as text, so tests can search for a message type or an
            // address without knowing the whole structure.
            externals.push_back(call.arguments.dump());
            return ScriptResult{Json(R"({"ok":true,"pong":1})"), std::nullopt};
        };
        background.call("host.ready");
        account = std::make_unique<AccountController>(*runtime, http);
        // Plays the shell's part: signing in opens "/home", and signing out passes no path. The
        // null check covers account changes before the controller exists and after TearDown has
        // dropped it.
        account->onStateChange = [this](const AccountController::State&, const AccountController::State& to) {
            if (controller)
                controller->refreshForAccount(to.isSignedIn() ? std::optional<std::string>("/home") : std::nullopt);
        };
        controller = std::make_unique<MainWindowController>(platform, *runtime, *account, nullptr, defaults, &views);
        view = platform.views.made.back();
        frame = platform.mainFrames.back();
    }
    // The controller goes first, while the account, the runtime and the fakes it was built on
    // still exist.
    void TearDown() override { controller.reset(); }

    // Writes the token, user id and address in one call, then runs the event loop briefly so that
    // the work this starts can proceed. A test that needs a particular load still has to wait for
    // it.
    void signIn(const std::string& user = "u1")
    {
        storage.set(ExtensionStorage::Area::local,
                    {{"orvelAppToken", "tok"}, {"orvelUserId", user}, {"orvelUserEmail", "ann@school.example"}});
        test::pumpFor(10);
    }
    void signOut()
    {
        storage.remove(ExtensionStorage::Area::local, {"orvelAppToken", "orvelUserId", "orvelUserEmail"});
        test::pumpFor(10);
    }
    // A page of the web app has loaded in the view.
    void showPage(const std::string& url)
    {
        // Sets the address and then reports the change, as a real view would. Tests that assign
        // url_ directly leave out the report, to show that a check reads the address at that
        // moment.
        view->url_ = url;
        if (view->onURLChanged)
            view->onURLChanged();
    }
    // Posts a bridge message as the view's page; `key` nothing: unsigned.
    std::optional<std::string> post(Json body, bool signedByMainFrame = true)
    {
        // The key marks the message as coming from the main frame. Without it the body goes out as
        // given, including any "frame" value the test put there.
        if (signedByMainFrame)
            body["frame"] = controller->bridge().frameKey();
        auto reply = view->post(body);
        // The reply is filled in later and has two levels: the outer one says that an answer
        // arrived, the inner one holds its text or nothing. A timeout fails here, so a returned
        // nullopt without a failure means that the message was refused or has no answer.
        EXPECT_TRUE(test::pumpUntil([&] { return reply->has_value(); }, 2000)) << body.dump();
        return reply->has_value() ? (*reply)->first : std::nullopt;
    }
    // Takes the number of loads noted earlier and returns the ones added since, so that earlier
    // loads don't enter the comparison.
    std::vector<std::string> loadsSince(size_t from)
    {
        return std::vector<std::string>(view->loads.begin() + static_cast<long>(from), view->loads.end());
    }

    test::TempDir dir;
    test::FakePlatform platform;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    // Serves the account's hand-off codes only. The sidebar's configuration requests go through
    // the platform's own client and are counted there.
    FakeHttp http;
    FakeViews views;
    std::vector<std::string> externals;
    // These three are destroyed in reverse order, so nothing outlives what it was built on.
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<MainWindowController> controller;
    test::FakeWebView* view = nullptr;
    test::FakePlatform::FakeMainWindowFrame* frame = nullptr;
};

} // namespace

TEST_F(MainWindowTest, SignInPagesAndTitles)
{
    // The host is compared without regard to case, but the path is not. "/login" must be a whole
    // segment, so "/login/sso" matches and "/loginhelp" doesn't, and the scheme must be https.
    struct {
        const char* url;
        bool signIn;
    } pages[] = {
        {"https://www.orvel.ai/login", true},         {"https://www.orvel.ai/login/", true},
        {"https://WWW.orvel.ai/login/sso?x=1", true}, {"https://orvel.ai/login?returnTo=%2Fnotes", true},
        {"https://www.orvel.ai/loginhelp", false},    {"https://www.orvel.ai/Login", false},
        {"http://www.orvel.ai/login", false},         {"https://evil.example/login", false},
    };
    for (const auto& p : pages)
        EXPECT_EQ(MainWindowController::isSignInPage(Url::parse(p.url)), p.signIn) << p.url;
    EXPECT_FALSE(MainWindowController::isSignInPage(std::nullopt));

    // The title is cut at the first " | Orvel", so "A | Orvel | Orvel" gives "A". If nothing is
    // left, the app's name is used; "Orvel | Notes" has no such ending and stays whole.
    struct {
        const char* page;
        const char* window;
    } titles[] = {{"Notes | Orvel", "Notes"}, {" | Orvel", "Orvel"}, {"", "Orvel"}, {"A | Orvel | Orvel", "A"},
                  {"Orvel | Notes", "Orvel | Notes"}};
    for (const auto& t : titles)
        EXPECT_EQ(MainWindowController::windowTitle(t.page), t.window) << t.page;
    view->title_ = "Calendar | Orvel";
    view->onTitleChanged();
    EXPECT_EQ(frame->title(), "Calendar");
}

TEST_F(MainWindowTest, NavigationAndPopupTables)
{
    // The rules take the test for a Canvas address as a parameter, so these tables don't depend on
    // any stored account.
    auto canvas = [](const Url& url) { return url.host() == "school.instructure.com"; };
    // The scheme is judged first: mail and phone links leave the app only after a click, and file
    // or unknown schemes are cancelled even then. For web addresses the newWindow flag decides,
    // with pop-ups sorted by their destination.
    struct Case {
        const char* url;
        bool newWindow;
        bool gesture;
        Rule rule;
    } cases[] = {
        {"not a url", false, true, Rule::cancel},
        {"mailto:help@school.example", false, true, Rule::openExternal},
        {"mailto:help@school.example", false, false, Rule::cancel}, // no click, no mail program
        {"tel:+15551234", false, true, Rule::openExternal},
        {"file:///etc/passwd", false, true, Rule::cancel},
        {"smb://server/share", false, true, Rule::cancel},
        {"about:blank", false, false, Rule::allow},
        {"blob:https://www.orvel.ai/1234", false, false, Rule::allow},
        {"data:text/html,hi", false, false, Rule::allow},
        // Web navigations are allowed here and judged at their response.
        {"https://elsewhere.example/", false, false, Rule::allow},
        {"https://www.orvel.ai/login", false, false, Rule::allow},
        // Pop-ups.
        {"https://www.orvel.ai/notes", true, false, Rule::popupHere},
        {"https://school.instructure.com/courses", true, true, Rule::popupCanvas},
        {"https://accounts.google.com/o/oauth2", true, true, Rule::popupGoogle},
        {"https://elsewhere.example/", true, true, Rule::popupBrowser},
        {"mailto:a@b.example", true, true, Rule::openExternal},
        {"file:///tmp/x", true, true, Rule::cancel},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindowController::actionRule({c.url, c.newWindow, c.gesture}, canvas), c.rule) << c.url;

    // Content the view can't show becomes a download, even inside an iframe. After that an iframe
    // is left alone, and a main-frame page is sorted by its address, where plain http on the app's
    // own host counts as another site.
    struct RCase {
        const char* url;
        bool mainFrame;
        bool canShow;
        Response rule;
    } responses[] = {
        {"https://www.orvel.ai/home", true, true, Response::allow},
        {"https://www.orvel.ai/report.zip", true, false, Response::download},
        {"https://www.orvel.ai/login?returnTo=%2Fnotes", true, true, Response::signIn},
        {"https://www.orvel.ai/login", false, true, Response::allow}, // an iframe is left alone
        {"https://school.instructure.com/courses", true, true, Response::canvas},
        {"https://elsewhere.example/", true, true, Response::browser},
        {"http://www.orvel.ai/home", true, true, Response::browser},
        {"https://elsewhere.example/embed", false, true, Response::allow}, // a foreign iframe stays
        {"https://elsewhere.example/file.pdf", false, false, Response::download},
        {"about:blank", true, true, Response::allow},
    };
    for (const auto& r : responses)
        EXPECT_EQ(MainWindowController::responseRule({r.url, r.mainFrame, r.canShow}, canvas), r.rule) << r.url;

    struct FCase {
        // The three flags after the message say that the load failed before it was committed, that
        // it was cancelled, and that it was interrupted. The error page appears only when the
        // first is set and the other two are not.
        LoadFailure failure;
        bool page;
    } failures[] = {
        {{"https://x/", "Could not resolve host", true, false, false}, true},
        {{"https://x/", "cancelled", true, true, false}, false},
        {{"https://x/", "interrupted", true, false, true}, false},
        {{"https://x/", "after commit", false, false, false}, false},
    };
    for (const auto& f : failures)
        EXPECT_EQ(MainWindowController::showsErrorPage(f.failure), f.page) << f.failure.message;
}

TEST_F(MainWindowTest, WhereNavigationsGo)
{
    // Mail links leave only after a click; other schemes never.
    EXPECT_FALSE(view->decideNavigationAction({"mailto:help@school.example", false, true}));
    EXPECT_FALSE(view->decideNavigationAction({"mailto:help@school.example", false, false}));
    EXPECT_FALSE(view->decideNavigationAction({"file:///etc/passwd", false, true}));
    // Three links were refused but only one was opened, which separates "not in this window" from
    // "handed to the system".
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"mailto:help@school.example"}));

    // A foreign top-level page goes to the browser, never into the window.
    EXPECT_EQ(view->decideResponse({"https://elsewhere.example/page", true, true}), ResponsePolicy::cancel);
    EXPECT_EQ(platform.opener.opened.back(), "https://elsewhere.example/page");
    // A foreign pop-up too, and the window makes no new view.
    size_t made = platform.views.made.size();
    // Refusing the action isn't enough: the address must reach the browser, and the count of views
    // must stay the same.
    EXPECT_FALSE(view->decideNavigationAction({"https://elsewhere.example/popup", true, true}));
    EXPECT_EQ(platform.opener.opened.back(), "https://elsewhere.example/popup");
    EXPECT_EQ(platform.views.made.size(), made);

    // A failed load shows the error page; a cancelled one shows nothing.
    size_t before = view->loads.size();
    view->onLoadFailure({"https://elsewhere.example/x", "Cancelled", true, true, false});
    // A retry of a dropped load comes after a delay, so the test waits before concluding that
    // nothing was loaded.
    test::pumpFor(400);
    EXPECT_EQ(view->loads.size(), before);
    view->onLoadFailure({"https://www.orvel.ai/x", "Cannot resolve", true, false, false});
    // The fake records a load of HTML text as "html:", which tells the error page apart from a
    // load of an address.
    EXPECT_EQ(loadsSince(before), (std::vector<std::string>{"html:"}));

    // A page of the web app that the engine dropped, with nothing after it,
    // is asked for once more, and only once.
    view->url_ = "about:blank";
    before = view->loads.size();
    view->onLoadFailure({"https://www.orvel.ai/home", "Operation was cancelled", true, true, false});
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() == before + 1; }));
    EXPECT_EQ(view->loads.back(), "https://www.orvel.ai/home");
    // The view is made blank again so that the conditions match the first failure. Only the memory
    // of the earlier retry can then prevent another, which is what stops an endless loop of
    // failing loads.
    view->url_ = "about:blank";
    view->onLoadFailure({"https://www.orvel.ai/home", "Operation was cancelled", true, true, false});
    test::pumpFor(400);
    EXPECT_EQ(view->loads.size(), before + 1);

    // Another site that fails before its response goes to the browser too.
    before = view->loads.size();
    // The flags are the same as for the failure that showed the error page above; only the host
    // differs.
    view->onLoadFailure({"https://nowhere.example/x", "Cannot resolve", true, false, false});
    EXPECT_EQ(view->loads.size(), before);
    EXPECT_EQ(platform.opener.opened.back(), "https://nowhere.example/x");

    // A crashed web process is reloaded.
    view->onWebProcessTerminated();
    ASSERT_TRUE(test::pumpUntil([&] { return view->reloads == 1; }));

    // Camera and microphone only for the web app's own pages.
    showPage("https://www.orvel.ai/home");
    EXPECT_TRUE(view->allowMediaCapture());
    // The address changes without a report, so the permission must be decided from the page shown
    // at the time of the request.
    view->url_ = "https://elsewhere.example/";
    EXPECT_FALSE(view->allowMediaCapture());
}

TEST_F(MainWindowTest, AccountStatesDriveTheWindow)
{
    // Signed out: the screen once, the sidebar and toolbar hidden each time.
    signOut();
    controller->refreshForAccount(std::nullopt);
    EXPECT_TRUE(controller->signInShown());
    EXPECT_EQ(views.signIns, 1);
    EXPECT_TRUE(frame->overlay);
    // The test undoes the hidden state by hand. The next refresh must hide the sidebar and toolbar
    // again without building a second sign-in screen.
    frame->collapsed = false;
    frame->toolbarShown = true;
    controller->refreshForAccount(std::nullopt);
    EXPECT_EQ(views.signIns, 1);
    EXPECT_TRUE(frame->collapsed);
    EXPECT_FALSE(frame->toolbarShown);

    // Signing in opens "/home" through the hand-off and fills the sidebar.
    size_t before = view->loads.size();
    signIn();
    // The hand-off first asks for a code and only then loads, so the new address appears after the
    // event loop has run.
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() > before; }));
    EXPECT_FALSE(controller->signInShown());
    EXPECT_FALSE(frame->overlay);
    EXPECT_FALSE(frame->collapsed);
    EXPECT_TRUE(frame->toolbarShown);
    EXPECT_EQ(view->loads.back(),
              AppConfig::webOrigin().origin() + "/auth/handoff?code=handoff-code-0123456789abcdef&next=%2Fhome");
    EXPECT_EQ(controller->sidebar().email(), "ann@school.example");
    EXPECT_TRUE(controller->sidebar().polling());

    // With no path, the page shown (with its query) is opened again.
    showPage("https://www.orvel.ai/study/practice?tab=2");
    // The query is part of the current path; without it a reload would lose the selected tab.
    EXPECT_EQ(controller->currentPath(), "/study/practice?tab=2");
    controller->refreshForAccount(std::nullopt);
    // The slash, question mark and equals sign are encoded as %2F, %3F and %3D, so the page's
    // query stays inside "next" and isn't read as parameters of the hand-off address.
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.back().find("next=%2Fstudy%2Fpractice%3Ftab%3D2") != std::string::npos; }))
        << view->loads.back();

    // Signing out clears the sidebar and covers the window again.
    signOut();
    EXPECT_TRUE(controller->signInShown());
    EXPECT_FALSE(controller->sidebar().polling());
    // Signing out also replaces the page itself, so the previous user's content doesn't stay
    // loaded under the sign-in screen.
    EXPECT_EQ(view->loads.back(), "html:");
}

TEST_F(MainWindowTest, SignInPageIsReplacedByTheNativeScreenOrItsReturnPage)
{
    signOut();
    controller->refreshForAccount(std::nullopt);
    // Hides the screen while still signed out, so that its return can only come from the sign-in
    // response below.
    controller->hideSignIn();
    EXPECT_EQ(view->decideResponse({"https://www.orvel.ai/login?returnTo=%2Fnotes", true, true}),
              ResponsePolicy::cancel);
    ASSERT_TRUE(test::pumpUntil([&] { return controller->signInShown(); }));

    signIn();
    // Lets the load of "/home" that signing in starts finish first. Otherwise it could be counted
    // as the return page.
    test::pumpFor(20);
    size_t before = view->loads.size();
    EXPECT_EQ(view->decideResponse({"https://www.orvel.ai/login?returnTo=%2Fnotes", true, true}),
              ResponsePolicy::cancel);
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() > before; }));
    EXPECT_NE(view->loads.back().find("next=%2Fnotes"), std::string::npos) << view->loads.back();

    // A page whose own query holds a "+" (a space, as a form writes it) is
    // returned to with its query as it was, not dropped for "/home".
    before = view->loads.size();
    // The value is decoded once to "/notes?q=cell+biology" and encoded again for the hand-off,
    // where the plus sign becomes %2B. Left bare, it could be read as a space.
    showPage("https://www.orvel.ai/login?returnTo=%2Fnotes%3Fq%3Dcell+biology");
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() > before; }));
    EXPECT_NE(view->loads.back().find("next=%2Fnotes%3Fq%3Dcell%2Bbiology"), std::string::npos)
        << view->loads.back();

    // A foreign or broken "returnTo" opens "/home".
    before = view->loads.size();
    // The value decodes to "/..//evil.example", which begins with a slash yet isn't a plain path
    // within the app. This time the page is noticed through an address change, not a response.
    showPage("https://www.orvel.ai/login/?returnTo=%2F..%2F%2Fevil.example");
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() > before; }));
    EXPECT_NE(view->loads.back().find("next=%2Fhome"), std::string::npos) << view->loads.back();

    // While a hand-off waits for its URL, a sign-in page is left alone.
    bool release = false;
    // Holds the code back by running the event loop inside the answer until release is set or 50
    // ms have passed, which keeps the hand-off open for longer.
    http.answer = [&](const HttpRequest&) {
        test::pumpUntil([&] { return release; }, 50);
        return HttpResponse{200, {}, R"({"code":"handoff-code-0123456789abcdef"})"};
    };
    controller->open("/calendar");
    EXPECT_TRUE(controller->handingOff());
    release = true;
    ASSERT_TRUE(test::pumpUntil([&] { return !controller->handingOff(); }));
}

TEST_F(MainWindowTest, PageCallsAndTheirFallbacks)
{
    // Signed out: nothing runs, not even the fallback.
    signOut();
    size_t before = view->loads.size();
    controller->openChat("abc");
    test::pumpFor(10);
    // The sign-in check has to come before the script call, since neither a call nor a fallback
    // load may happen.
    EXPECT_TRUE(view->calls.empty());
    EXPECT_EQ(view->loads.size(), before);

    signIn();
    test::pumpFor(20);
    // A page without window.orvelMacPage: the fallback loads.
    view->responder = [](const test::FakeWebView::Call&) { return ScriptResult{Json(false), std::nullopt}; };
    before = view->loads.size();
    controller->openChat("abc");
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() > before; }));
    // The fallback address carries the same chat id as the script call, so both ways lead to the
    // same chat.
    EXPECT_EQ(view->loads.back(), AppConfig::webOrigin().origin() + "/chat?chatId=abc");
    // The id travels as a named argument and isn't pasted into the script text, so its characters
    // can't change the script.
    EXPECT_EQ(view->calls.back().arguments, (Json{{"id", "abc"}}));
    EXPECT_NE(view->calls.back().body.find("page.openChat(id); return true;"), std::string::npos);

    // A page that answers true keeps its own navigation.
    view->responder = [](const test::FakeWebView::Call&) { return ScriptResult{Json(true), std::nullopt}; };
    before = view->loads.size();
    // A path starting with two slashes names another host, so it is replaced by "/home" before the
    // page is called.
    controller->navigate("//evil.example/x");
    controller->newChat();
    test::pumpFor(20);
    EXPECT_EQ(view->loads.size(), before);
    // Two calls were made, navigate and then newChat, so the second from the end belongs to
    // navigate.
    EXPECT_EQ(view->calls[view->calls.size() - 2].arguments, (Json{{"path", "/home"}}));
    EXPECT_EQ(controller->sidebar().selection(), "/home");

    // A script error or any other answer falls back.
    view->responder = [](const test::FakeWebView::Call&) { return ScriptResult{std::nullopt, "boom", true}; };
    // The count in "before" still holds, because the two calls above loaded nothing.
    controller->showAllChats();
    ASSERT_TRUE(test::pumpUntil([&] { return view->loads.size() > before; }));
    EXPECT_EQ(view->loads.back(), AppConfig::webOrigin().origin() + "/home");
}

TEST_F(MainWindowTest, BridgeBodies)
{
    // The type must be text in an object; a number or an array gives nothing and doesn't throw.
    EXPECT_EQ(WebBridge::type(Json{{"type", "screen.ask"}}), "screen.ask");
    EXPECT_EQ(WebBridge::type(Json{{"type", 3}}), std::nullopt);
    EXPECT_EQ(WebBridge::type(Json::array({"type"})), std::nullopt);
    // The payload is JSON text that must parse to an object. Anything else, including a nested
    // object that isn't text, reads as an empty object, so handlers always have an object to look
    // into.
    EXPECT_EQ(WebBridge::payload(Json{{"payload", R"({"task":"x"})"}}), (Json{{"task", "x"}}));
    EXPECT_EQ(WebBridge::payload(Json{{"payload", Json{{"task", "x"}}}}), Json::object()); // an object, not text
    EXPECT_EQ(WebBridge::payload(Json{{"payload", "[1]"}}), Json::object());
    EXPECT_EQ(WebBridge::payload(Json{{"payload", "\"text\""}}), Json::object());
    EXPECT_EQ(WebBridge::payload(Json{{"payload", "{broken"}}), Json::object());

    // The number, the path without a leading slash and the 200-character path are dropped. That
    // leaves the 199-character path and "/p0" to "/p44", 46 in all, of which the first 40 are
    // kept. The last one kept is therefore "/p38".
    Json paths = Json::array();
    paths.push_back(3);
    paths.push_back("notes");
    paths.push_back("/" + std::string(199, 'x')); // 200 characters: dropped
    paths.push_back("/" + std::string(198, 'y')); // 199: kept
    for (int i = 0; i < 45; ++i)
        paths.push_back("/p" + std::to_string(i));
    auto kept = WebBridge::hiddenPaths(Json{{"paths", paths}});
    ASSERT_EQ(kept.size(), 40u);
    EXPECT_EQ(kept[0], "/" + std::string(198, 'y'));
    EXPECT_EQ(kept[39], "/p38");
    EXPECT_TRUE(WebBridge::hiddenPaths(Json::object()).empty());
}

TEST_F(MainWindowTest, BridgeAnswersOnlyTheWebAppsMainFrame)
{
    showPage("https://www.orvel.ai/home");
    const std::string ok = R"({"ok":true})";
    EXPECT_EQ(post({{"type", "screen.ask"}}), ok);
    // The payload is an object and not text, yet the message is still acknowledged: the reply
    // confirms receipt and says nothing about the content.
    EXPECT_EQ(post({{"type", "computer.prompt"}, {"payload", Json{{"task", "x"}}}}), ok);
    EXPECT_EQ(post({{"type", "canvas.connect"}}), ok);
    // Type names are matched with their case.
    EXPECT_EQ(post({{"type", "Screen.ask"}}), std::nullopt);
    EXPECT_EQ(post({{"type", "nothing.here"}}), std::nullopt);
    EXPECT_EQ(post({{"payload", "{}"}}), std::nullopt);
    // Unsigned (another frame) or signed with a wrong key: nothing.
    EXPECT_EQ(post({{"type", "screen.ask"}}, false), std::nullopt);
    // A guessed key is sent as it stands, because the helper adds the real one only to signed
    // messages.
    EXPECT_EQ(post({{"type", "screen.ask"}, {"frame", "guess"}}, false), std::nullopt);
    // A page that is not the web app's, even signed: nothing.
    for (const char* url : {"http://www.orvel.ai/home", "https://elsewhere.example/", "about:blank"}) {
        // Changing only the address shows that the key alone isn't enough: the page shown must
        // also be an https page of the web app.
        view->url_ = url;
        EXPECT_EQ(post({{"type", "screen.ask"}}), std::nullopt) << url;
    }

    // The extension's answer comes back; the page address is the sender's.
    showPage("https://www.orvel.ai/home?x=1");
    // The text returned is the background page's own reply from SetUp, so the bridge passes it
    // through unchanged.
    EXPECT_EQ(post({{"type", "extension.external"}, {"payload", R"({"message":{"type":"ping"}})"}}),
              R"({"ok":true,"pong":1})");
    ASSERT_FALSE(externals.empty());
    // The posted message holds no address, so the one found here, query included, was added on the
    // app's side. A page can't claim to be another.
    EXPECT_NE(externals.back().find("https://www.orvel.ai/home?x=1"), std::string::npos);
    // Without a payload there is no message to forward, so nothing comes back.
    EXPECT_EQ(post({{"type", "extension.external"}}), std::nullopt);
}

TEST_F(MainWindowTest, NavHideRefetchesFactsOnlyWhenTheSetChanges)
{
    signIn();
    test::pumpFor(20);
    showPage("https://www.orvel.ai/home");
    // Runs the event loop before counting, so that requests just started are included. Only the
    // path of the configuration request is matched; other traffic doesn't affect the count.
    auto configRequests = [&] {
        test::pumpFor(10);
        return std::count_if(platform.httpClient.requests.begin(), platform.httpClient.requests.end(),
                             [](const HttpRequest& r) { return r.url.path() == "/university/api/v1/user/config"; });
    };
    auto start = configRequests();
    Json paths = Json::array({"/notes", "/drive"});
    // The payload is turned into text first, since the bridge ignores one sent as an object.
    EXPECT_EQ(post({{"type", "nav.hide"}, {"payload", Json{{"paths", paths}}.dump()}}), R"({"ok":true})");
    EXPECT_EQ(configRequests(), start + 1);
    EXPECT_EQ(controller->sidebar().hidden(), (std::set<std::string>{"/drive", "/notes"}));
    // The same paths in another order form the same set, so no request may follow.
    post({{"type", "nav.hide"}, {"payload", Json{{"paths", Json::array({"/drive", "/notes"})}}.dump()}});
    EXPECT_EQ(configRequests(), start + 1);
    // No "paths": every entry shows again.
    post({{"type", "nav.hide"}, {"payload", "{}"}});
    EXPECT_TRUE(controller->sidebar().hidden().empty());
    // Going from two hidden entries to none is a change too, which accounts for the second
    // request.
    EXPECT_EQ(configRequests(), start + 2);
}

TEST_F(MainWindowTest, SignedOutFromThePageAndClosingKeepsThePage)
{
    signIn();
    test::pumpFor(20);
    showPage("https://www.orvel.ai/notes");
    frame->present();
    // Closing only hides the window. The controller and its view live on, so showing it again
    // finds the same page without a load.
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    controller->showWindow();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(controller->currentPath(), "/notes");

    // This message gets no answer even when it is accepted, so its effect has to be looked for in
    // the calls to the background page.
    EXPECT_EQ(post({{"type", "web.signedOut"}}), std::nullopt);
    // The extension is told to sign out.
    ASSERT_TRUE(test::pumpUntil([&] {
        // Searches all recorded calls, because others may have been made before or after the one
        // that signs out.
        return std::any_of(externals.begin(), externals.end(),
                           [](const std::string& a) { return a.find("auth.signOut") != std::string::npos; });
    }));
}
