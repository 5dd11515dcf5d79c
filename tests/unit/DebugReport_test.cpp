// What the shell reports to the developer probe and what its actions do,
// over a fake desktop: the state rows and their printed forms, the named
// web views and windows, and the action argument table.
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Settings/DebugRegistry.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using test::FakePlatform;
using test::FakeWebView;

namespace {

// Runs the whole shell over the fake platform with its data in a temporary folder. Member order
// matters: the folder and both environment settings come first and so are in force before `app` is
// constructed, and `app` is destroyed before the platform and settings it was given. Tests drive
// it with `act` and compare `debugState`, the name lists and the recorded calls.
struct DebugReportTest : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::ScopedEnv probeOff{"ORVEL_DEBUG_DIR", nullptr};
    FakePlatform platform;
    Settings defaults;
    AppDelegate app{platform, defaults};
    // What the background page was asked: page messages and host calls.
    std::vector<Json> pageMessages;
    std::vector<FakeWebView::Call> hostCalls;
    // What the fake page returns for a host call: a value, an error text and a flag that tells an
    // error raised in the page (true) from any other failure (false). The responder looks this up
    // at each call, so a test can assign a new answer midway without installing the responder
    // again.
    std::function<ScriptResult(const FakeWebView::Call&)> hostAnswer = [](const FakeWebView::Call&) {
        return ScriptResult{Json("answer"), std::nullopt, false};
    };

    void SetUp() override
    {
        // The runtime exists as soon as this returns, but `launched` turns true only after the
        // loop has run, hence the pump below.
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(app.runtime);
        ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
        auto& background = *static_cast<FakeWebView*>(app.runtime->background());
        // Sorts the scripts sent to the background page into three kinds: host calls, known by
        // `__orvelHost` in the body; page messages, known by a text argument called `message`; and
        // the rest, which get null and are not recorded.
        background.responder = [this](const FakeWebView::Call& call) {
            if (call.body.find("__orvelHost") != std::string::npos) {
                hostCalls.push_back(call);
                return hostAnswer(call);
            }
            if (call.arguments.contains("message") && call.arguments["message"].is_string()) {
                // A message travels as JSON text in both directions, so it is parsed here and the
                // echo is dumped back to text. Tests see the echo as an object again because the
                // action parses the reply.
                Json message = json::parse(call.arguments["message"].get<std::string>());
                pageMessages.push_back(message);
                return ScriptResult{Json(Json{{"ok", true}, {"echo", message}}.dump()), std::nullopt, false};
            }
            return ScriptResult{Json(nullptr), std::nullopt, false};
        };
        // The fake page has to announce itself, since no real script does it. The responder is
        // already in place by now, so whatever the shell asks once the page is ready gets recorded
        // and answered.
        background.call("host.ready");
        ASSERT_TRUE(test::pumpUntil([&] { return app.runtime->backgroundReady(); }));
        // Drops the events of the launch, so a test can compare the complete list with what its
        // own actions caused.
        platform.events.clear();
    }

    // Runs one debug action to its end from ordinary code: the coroutine is started at once and
    // the loop is pumped until it sets `done`. `run` is a named local because the coroutine reads
    // its captures through that lambda object, even after it was suspended.
    Json act(const std::string& name, std::optional<std::string> argument = std::nullopt)
    {
        Json reply;
        bool done = false;
        auto run = [&]() -> Task<void> {
            reply = co_await app.debugAction(name, argument);
            done = true;
        };
        spawnNow(run());
        // If the action does not finish, the reply stays null, which matches none of the expected
        // replies, so the caller's own check fails as well.
        EXPECT_TRUE(test::pumpUntil([&] { return done; })) << name;
        return reply;
    }
    std::vector<std::string> names()
    {
        // Keeps the order of the report, because tests compare the whole list and the position is
        // part of what they check.
        std::vector<std::string> out;
        for (const auto& entry : app.debugWebViews())
            out.push_back(entry.name);
        return out;
    }
    std::vector<std::string> windowNames()
    {
        std::vector<std::string> out;
        for (const auto& entry : app.debugWindows())
            out.push_back(entry.name);
        return out;
    }
    std::vector<std::string> canvasURLs()
    {
        // The address each Canvas tab loaded last, in window order. Every controller must have
        // loaded something by now, as `back()` needs a list that is not empty.
        std::vector<std::string> out;
        for (const auto& controller : app.canvasWindows)
            out.push_back(static_cast<FakeWebView&>(controller->webView()).loads.back());
        return out;
    }
};

const Json ok = Json{{"ok", true}};

} // namespace

TEST(DebugText, PrintedForms)
{
    struct Case {
        std::string text;
        const char* printed;
    } cases[] = {
        {"u1", R"("u1")"},
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"two\nlines\r\n", R"("two\nlines\r\n")"},
        {"tab\there", R"("tab\there")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"esc\x1b[2J", R"("esc\u{1B}[2J")"},
        {"del\x7f", R"("del\u{7F}")"},
        {"école 🎓", "\"école 🎓\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(debugtext::quoted(c.text), c.printed) << c.text;
    EXPECT_EQ(debugtext::optional(std::nullopt), "nil");
    EXPECT_EQ(debugtext::optional("a@b"), R"(Optional("a@b"))");
    EXPECT_EQ(debugtext::withText("failed", "no \"page\""), R"(failed("no \"page\""))");

    struct LogCase {
        std::string text;
        const char* line;
    } logs[] = {
        {"/tmp/probe dir", "/tmp/probe dir"},
        {"a\nb", "a\\nb"},
        {"fake\r[Orvel] error: x", "fake\\r[Orvel] error: x"},
        {"esc\x1b]0;title\x07", "esc\\x1B]0;title\\x07"},
        {"c:\\dir", "c:\\\\dir"},
    };
    for (const auto& c : logs)
        EXPECT_EQ(debugtext::forLog(c.text), c.line) << c.text;
}

TEST(DebugArguments, ObjectsAndWebAddresses)
{
    // Whatever is not a JSON object, be it missing, malformed or of another type, counts as an
    // empty object, so an action can read its keys without first checking what it was given.
    struct ObjectCase {
        std::optional<std::string> argument;
        Json object;
    } objects[] = {
        {std::nullopt, Json::object()},
        {"", Json::object()},
        {"not json", Json::object()},
        {"[1, 2]", Json::object()},
        {"\"text\"", Json::object()},
        {"null", Json::object()},
        {R"({"type": "sync.start", "n": 1})", Json{{"type", "sync.start"}, {"n", 1}}},
    };
    for (const auto& c : objects)
        EXPECT_EQ(DebugRegistry::objectArgument(c.argument), c.object) << c.argument.value_or("(none)");

    struct UrlCase {
        std::optional<std::string> argument;
        bool web;
    } urls[] = {
        {"https://school.instructure.com/courses/3", true},
        {"http://127.0.0.1:8080/x?y=1", true},
        {"HTTPS://School.Example/", true},
        {std::nullopt, false},
        {"", false},
        {"/courses/3", false},
        {"school.instructure.com/courses/3", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"orvel-ext://extension/src/options/options.html", false},
        {"ftp://files.example/a", false},
        {"https://", false},
    };
    for (const auto& c : urls)
        EXPECT_EQ(DebugRegistry::webURLArgument(c.argument).has_value(), c.web) << c.argument.value_or("(none)");
}

TEST(DebugRegistryTest, RowsActionsAndListsInTheirPlaces)
{
    DebugRegistry registry;
    // A row name is unique: the second `b` takes the place of the first, so the state shows 3 and
    // not 2.
    registry.addRow("b", [] { return Json(2); });
    registry.addRow("a", [] { return Json("one"); });
    registry.addRow("b", [] { return Json(3); }); // replaces
    EXPECT_EQ(registry.debugState(), Json({{"a", "one"}, {"b", 3}}));

    // Listers run by place, whoever registered first.
    FakeWebView a{WebViewConfiguration{}}, b{WebViewConfiguration{}}, c{WebViewConfiguration{}};
    // The lists are registered as canvas, main, popup but must come out as main, popup, canvas,
    // which shows that the place given decides and not the order of registration.
    registry.addWebViews(DebugRegistry::canvasViews, [&](auto& out) { out.push_back({"canvas0", &c}); });
    registry.addWebViews(DebugRegistry::mainViews, [&](auto& out) { out.push_back({"main", &a}); });
    registry.addWebViews(DebugRegistry::popupViews, [&](auto& out) { out.push_back({"popup", &b, nullptr, true}); });
    std::vector<std::string> order;
    for (const auto& entry : registry.debugWebViews())
        order.push_back(entry.name);
    EXPECT_EQ(order, (std::vector<std::string>{"main", "popup", "canvas0"}));
    // Lookup goes by the same names as the list, and an unknown name gives null rather than some
    // default view.
    EXPECT_EQ(registry.debugWebView("popup"), &b);
    EXPECT_EQ(registry.debugWebView("canvas1"), nullptr);

    std::vector<std::optional<std::string>> seen;
    // A simple action returns nothing itself; the registry answers `{"ok": true}` for it once it
    // has run.
    registry.addSimpleAction("poke", [&](const std::optional<std::string>& arg) { seen.push_back(arg); });
    // The unreachable `co_return` is what makes this lambda a coroutine. Without it the lambda
    // would throw while being called, instead of storing the exception in the task for the
    // registry to meet when it awaits.
    registry.addAction("fail", [](std::optional<std::string>) -> Task<Json> {
        throw std::runtime_error("it broke");
        co_return Json();
    });
    // Drives one action to completion, with a limit of one second so that a stuck action fails the
    // test instead of hanging it.
    auto run = [&](std::string name, std::optional<std::string> arg) {
        Json reply;
        auto task = [&]() -> Task<void> { reply = co_await registry.debugAction(name, arg); };
        Task<void> t = task();
        EXPECT_TRUE(runUntilDone(t, std::chrono::milliseconds(1000)));
        return reply;
    };
    EXPECT_EQ(run("poke", "x"), ok);
    EXPECT_EQ(run("poke", std::nullopt), ok);
    // A missing argument reaches the handler as missing and is not turned into an empty text.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"x", std::nullopt}));
    EXPECT_EQ(run("fail", std::nullopt), Json({{"error", "it broke"}}));
    // Action names are matched exactly, including letter case, and the empty name is just another
    // unknown one. Each mistake comes back as an error reply, never as an exception.
    EXPECT_EQ(run("Poke", std::nullopt), Json({{"error", "unknown action Poke"}}));
    EXPECT_EQ(run("", std::nullopt), Json({{"error", "unknown action "}}));
}

TEST_F(DebugReportTest, StateWhileSignedOutAndAfterSignIn)
{
    // Before sign-in the rows are present all the same, with empty texts and lists, so a reader of
    // the report need not test whether a key exists.
    Json state = app.debugState();
    EXPECT_EQ(state["account"], "signedOut");
    EXPECT_EQ(state["accountMessage"], "");
    EXPECT_EQ(state["backgroundReady"], true);
    EXPECT_EQ(state["canvasOrigin"], "");
    EXPECT_EQ(state["canvasTabs"], Json::array());
    EXPECT_EQ(state["windows"], Json::array({"Orvel [FakeWindow]"}));
    EXPECT_EQ(state["proxyUserAgent"], app.proxy->userAgent);

    // Signing in is done here by writing the storage keys alone. The account notices the change
    // only as the loop runs, so the state must be pumped for before it is read.
    app.storage->set(ExtensionStorage::Area::local, {{"orvelAppToken", "secret-token-value"},
                                                      {"orvelUserId", "u\"1\n"},
                                                      {"orvelUserEmail", "a@b.example"},
                                                      {"zeta", "hidden value"},
                                                      {"canvasOrigin", "https://school.instructure.com"},
                                                      {"orvelGrantedHosts", {"b.example", "a.example"}}});
    ASSERT_TRUE(test::pumpUntil([&] { return app.account->state().isSignedIn(); }));
    state = app.debugState();
    // The user ID holds a quote and a line break to show that stored text is escaped when printed.
    // The missing name prints as `nil`, while the email that is present is wrapped in
    // `Optional(...)`.
    EXPECT_EQ(state["account"], R"(signedIn(userID: "u\"1\n", email: Optional("a@b.example"), name: nil))");
    EXPECT_EQ(state["canvasOrigin"], "https://school.instructure.com");
    // The granted hosts and the host of the Canvas origin are merged and sorted: b and a go in,
    // the origin adds the school, and a, b, school come out.
    EXPECT_EQ(state["canvasHosts"], Json::array({"a.example", "b.example", "school.instructure.com"}));
    // Key names only, sorted; no stored value is ever part of the report.
    std::vector<std::string> keys = state["storageKeys"];
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (const char* key : {"orvelAppToken", "orvelUserId", "zeta"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    // Searches the text of the whole report, so a stored secret showing up in any row would be
    // caught, not only one among the storage keys.
    std::string text = state.dump();
    EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
    EXPECT_EQ(text.find("hidden value"), std::string::npos);
}

TEST_F(DebugReportTest, CanvasTabsAndTheirNamesFollowTheWindows)
{
    EXPECT_EQ(names(), (std::vector<std::string>{"main", "background"}));
    EXPECT_EQ(windowNames(), (std::vector<std::string>{"window"}));
    EXPECT_EQ(act("openCanvas", "https://school.instructure.com/courses/1"), ok);
    EXPECT_EQ(act("openCanvas", "https://school.instructure.com/courses/2"), ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"main", "background", "canvas0", "canvas1"}));
    EXPECT_EQ(app.debugWebView("canvas1"), &app.canvasWindows[1]->webView());
    // Both tabs are pages of one window, pictured whole as "canvaswindow".
    EXPECT_EQ(windowNames(), (std::vector<std::string>{"window", "canvaswindow"}));
    // The background page has no window: it is never pictured.
    EXPECT_EQ(app.debugWebViews()[1].window, nullptr);

    // This reference to the second tab's view is kept so that, once the first tab has closed, the
    // test can show that the very same view now answers to `canvas0`.
    auto& second = static_cast<FakeWebView&>(app.canvasWindows[1]->webView());
    second.title_ = "Course 2";
    Json tabs = app.debugState()["canvasTabs"];
    ASSERT_EQ(tabs.size(), 2u);
    // Compared as a complete row, so a key added to or dropped from the report makes this fail.
    // `shown` is false because opening the second tab put that one in front.
    EXPECT_EQ(tabs[0], Json({{"tab", app.canvasWindows[0]->tabID},
                             {"url", "https://school.instructure.com/courses/1"},
                             {"title", ""},
                             {"window", app.canvasWindows[0]->tabID},
                             {"shown", false},
                             {"address", ""}}));
    EXPECT_EQ(tabs[1]["title"], "Course 2");
    EXPECT_EQ(tabs[1]["tab"], tabs[0]["tab"].get<int>() + 1);
    EXPECT_EQ(tabs[1]["window"], tabs[1]["tab"]) << "a tab's window id is its tab id";
    EXPECT_EQ(tabs[1]["shown"], true) << "the newest tab is the page shown";

    // The oldest closes: the other one is canvas0 now.
    app.canvasWindows[0]->window()->close();
    // The controller leaves the list only as the loop runs. Names are given by position, so they
    // shift at that moment, and a caller must not keep `canvas1` across a close.
    ASSERT_TRUE(test::pumpUntil([&] { return app.canvasWindows.size() == 1; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"main", "background", "canvas0"}));
    EXPECT_EQ(app.debugWebView("canvas0"), &second);
    EXPECT_EQ(app.debugWebView("canvas1"), nullptr);
    EXPECT_EQ(app.debugState()["canvasTabs"].size(), 1u);

    // A hidden main window is not listed among the windows to picture.
    EXPECT_EQ(act("hideMain"), ok);
    // Hiding takes the main window off both the list of windows to picture and the `windows` row;
    // showing it again puts it back in its old first place.
    EXPECT_FALSE(app.mainWindow->isVisible());
    EXPECT_EQ(windowNames(), std::vector<std::string>{"canvaswindow"});
    EXPECT_EQ(app.debugState()["windows"], Json::array({"Canvas [OrvelCanvasWindow]"}));
    EXPECT_EQ(act("showMain"), ok);
    EXPECT_TRUE(app.mainWindow->isVisible());
    EXPECT_EQ(windowNames(), (std::vector<std::string>{"window", "canvaswindow"}));
}

TEST_F(DebugReportTest, OpenCanvasTakesOnlyWebAddresses)
{
    struct Case {
        std::optional<std::string> argument;
        std::vector<std::string> opened; // the Canvas windows' pages afterwards
    } cases[] = {
        {"https://school.instructure.com/courses/3", {"https://school.instructure.com/courses/3"}},
        {"http://127.0.0.1:8080/x", {"http://127.0.0.1:8080/x"}},
        // Anything else is the menu's Open Canvas: with no Canvas site known,
        // the Connect Canvas page in a page window, no tab.
        {std::nullopt, {}},
        {"/courses/3", {}},
        {"javascript:alert(1)", {}},
        {"file:///etc/passwd", {}},
        {"not a url", {}},
    };
    for (const auto& c : cases) {
        // Each case must start with no window at all. A tab left from the case before would simply
        // be brought forward by the fallback, and the case would then say nothing about its own
        // argument.
        app.canvasWindows.clear();
        app.pageWindows.clear();
        EXPECT_EQ(act("openCanvas", c.argument), ok);
        EXPECT_EQ(canvasURLs(), c.opened) << c.argument.value_or("(none)");
        Json pages = app.debugState()["pages"];
        // The two outcomes exclude each other: a web address opens a tab and no page window,
        // anything else opens the welcome page and no tab.
        EXPECT_EQ(pages, c.opened.empty() ? Json::array({ExtensionRuntime::welcomeURL().text()}) : Json::array())
            << c.argument.value_or("(none)");
    }
    // With a Canvas site known and no window open, its origin.
    app.canvasWindows.clear();
    // The script address is still not opened here. The fallback now finds a known site and opens
    // that in its place.
    app.storage->set(ExtensionStorage::Area::local, {{"canvasOrigin", "https://school.instructure.com"}});
    EXPECT_EQ(act("openCanvas", "javascript:alert(1)"), ok);
    ASSERT_EQ(app.canvasWindows.size(), 1u);
    // `rfind` with position 0 tests for a prefix, so any path below the site would pass.
    EXPECT_EQ(canvasURLs()[0].rfind("https://school.instructure.com", 0), 0u) << canvasURLs()[0];
    // And then the newest window comes forward; nothing new opens.
    platform.events.clear();
    EXPECT_EQ(act("openCanvas"), ok);
    EXPECT_EQ(app.canvasWindows.size(), 1u);
    EXPECT_EQ(platform.events, (std::vector<std::string>{"present:Canvas", "activate"}));
    EXPECT_EQ(act("connectCanvas"), ok);
    EXPECT_EQ(app.canvasWindows.size(), 1u);
}

TEST_F(DebugReportTest, HostCallsTakeJSONArgumentsOnly)
{
    // Each entry of `args` is itself JSON text, and the page receives the parsed values under the
    // names a0, a1 and so on. The text `1` arrives as the number 1, while `"s"` with its quotes
    // arrives as the text s. An entry that does not parse stops the call before anything reaches
    // the page.
    struct Case {
        std::optional<std::string> argument;
        std::string name;   // the function called, or
        Json arguments;     // its arguments, by position
        bool called;
    } cases[] = {
        {R"({"name": "canvasState"})", "canvasState", Json::object(), true},
        {R"({"name": "f", "args": ["1", "{\"a\": [2]}", "\"s\"", "null"]})", "f",
         Json{{"a0", 1}, {"a1", Json{{"a", {2}}}}, {"a2", "s"}, {"a3", nullptr}}, true},
        {R"({"name": "f", "args": "1"})", "f", Json::object(), true},        // not a list: none
        {R"({"name": "f", "args": ["1", 2]})", "f", Json::object(), true},   // not all texts: none
        {"not json", "", Json::object(), true},                              // the empty name
        {R"({"name": "f", "args": ["1", "1); fetch('x'"]})", "", Json(), false},
    };
    for (const auto& c : cases) {
        hostCalls.clear();
        Json reply = act("host", c.argument);
        // Must be fatal, because the checks below read the first recorded call.
        ASSERT_EQ(hostCalls.size(), c.called ? 1u : 0u) << *c.argument << ": " << reply;
        if (!c.called) {
            // The message counts from one, so the faulty entry at index 1 is called argument 2.
            EXPECT_EQ(reply, Json({{"error", "Argument 2 of the host call is not JSON text."}}));
            continue;
        }
        EXPECT_EQ(reply, Json({{"result", "answer"}})) << *c.argument;
        // The function name enters the script as a JSON literal, with quoting done, while the
        // arguments travel beside the script as values and are never pasted into its text.
        EXPECT_NE(hostCalls[0].body.find("window.__orvelHost[" + json::literal(c.name) + "]"), std::string::npos)
            << hostCalls[0].body;
        EXPECT_EQ(hostCalls[0].arguments, c.arguments) << *c.argument;
    }

    // Failures, in full: the page's own, and the host's by type and message.
    hostAnswer = [](const FakeWebView::Call&) { return ScriptResult{std::nullopt, "TypeError: nope", true}; };
    EXPECT_EQ(act("host", R"({"name": "f"})"), Json({{"error", "TypeError: nope"}}));
    hostAnswer = [](const FakeWebView::Call&) { return ScriptResult{std::nullopt, "The page \"went\" away.", false}; };
    EXPECT_EQ(act("host", R"({"name": "f"})"), Json({{"error", R"(RuntimeError(message: "The page \"went\" away."))"}}));
}

TEST_F(DebugReportTest, PageMessagesAndSignOut)
{
    Json reply = act("sendAsPage", R"({"type": "prefs.get"})");
    EXPECT_EQ(reply, Json({{"ok", true}, {"echo", {{"type", "prefs.get"}}}}));
    reply = act("sendAsPage", "[1]");
    EXPECT_EQ(reply, Json({{"ok", true}, {"echo", Json::object()}})) << "an unusable argument sends {}";

    // Forgets the two messages sent above, so that the count below covers sign-out alone.
    pageMessages.clear();
    EXPECT_EQ(act("signOut"), ok);
    ASSERT_EQ(pageMessages.size(), 1u);
    // Signing out is a request to the background page, sent as an ordinary page message.
    EXPECT_EQ(pageMessages[0], Json({{"type", "auth.signOut"}}));

    EXPECT_EQ(act("options"), ok);
    // The list holds this one page only, so neither signing out nor the messages before it opened
    // a page window.
    EXPECT_EQ(app.debugState()["pages"], Json::array({ExtensionRuntime::optionsURL().text()}));
}
