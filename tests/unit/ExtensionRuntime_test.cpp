/*
 * Drives the extension's runtime through fake web views and checks who may call it, what it
 * answers and which scripts it sends back. The fixture writes a manifest to a temporary folder,
 * builds the runtime over storage kept in memory, and plays the background page by posting
 * host.ready, before which scripts and messages for that page wait. A call returns a shared slot,
 * which await() fills by running the event loop, while a responder on a view stands for the script
 * that answers. Storage and settings belong to the fixture, so a runtime built again within one
 * test finds the values left by the one before.
 */
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/FakeWebView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
using namespace std::chrono_literals;
using test::FakeWebView;

namespace {

using Sent = std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Owns its view, so destroying the tab destroys the view too. Tests that close a tab tell the
// runtime first.
struct FakeTab : ExtensionTab {
    explicit FakeTab(std::unique_ptr<WebView> v) : view(std::move(v)) {}
    WebView& webView() override { return *view; }
    Window* window() override { return nullptr; }
    std::unique_ptr<WebView> view;
};

// Writes down what the runtime asks of the app as short texts, in order of arrival. signIn must be
// set before a sign-in is requested, since calling an empty std::function throws.
struct FakeDelegate : ExtensionRuntimeDelegate {
    std::vector<std::string> events;
    std::function<Task<std::string>()> signIn;
    void runtimeShowPopup() override { events.push_back("popup"); }
    void openPage(const Url& url) override { events.push_back("page " + url.text()); }
    void openCanvasTab(const std::optional<Url>& url, const std::optional<WebViewConfiguration>&, bool active) override
    {
        // A missing address leaves its place empty: an active tab without one is recorded as
        // "tab", two spaces and "active".
        events.push_back("tab " + (url ? url->text() : std::string()) + (active ? " active" : ""));
    }
    void runtimeOpenInMainWindow(const Url& url) override { events.push_back("main " + url.text()); }
    void runtimeSetBadge(const std::string& text) override { events.push_back("badge " + text); }
    Task<std::string> runtimeSignInWithBrowser() override { return signIn(); }
};

class RuntimeTest : public ::testing::Test {
protected:
    // The runtime is declared last and so destroyed first, while the storage, settings and views
    // it was given still exist.
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    test::FakeWebViewFactory views;
    std::unique_ptr<ExtensionRuntime> runtime;

    // Also writes a stand-alone shim script with a known text, which the configuration test looks
    // for among the user scripts.
    void writeManifest(const std::string& text)
    {
        std::filesystem::create_directories(dir / "Extension");
        std::filesystem::create_directories(dir / "Host");
        std::ofstream(dir / "Extension" / "manifest.json") << text;
        std::ofstream(dir / "Host" / "chrome-shim.js") << "/* shim */";
    }
    // May be called several times in a test. The new runtime is complete before the old one is
    // released, and if the manifest makes the constructor throw, the old one stays in place.
    ExtensionRuntime& make(const std::string& manifest = R"({"name":"Orvel","version":"1.4.0"})")
    {
        writeManifest(manifest);
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, views,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        return *runtime;
    }
    // The pointer is not checked, so this is for use after start(), when the runtime has a
    // background view.
    FakeWebView& background() { return *static_cast<FakeWebView*>(runtime->background()); }
    // The reply is read without running the event loop, so host.ready has to be answered within
    // the call itself. The second half of the pair is the error, which must be absent.
    void ready()
    {
        auto sent = background().call("host.ready");
        ASSERT_TRUE(*sent);
        EXPECT_FALSE((*sent)->second);
    }
    // Lists the scripts that were sent to run without an answer. Calls that expect one are kept in
    // the view's calls instead.
    std::vector<std::string> backgroundScripts()
    {
        std::vector<std::string> out;
        for (auto& e : background().evaluations)
            out.push_back(e.script);
        return out;
    }
    // A live extension page attached to the bridge.
    std::unique_ptr<FakeWebView> page(const std::string& url = "orvel-ext://extension/src/popup/popup.html")
    {
        // Both registrations are needed: the bridge lets the view post messages, and addPage makes
        // the runtime accept them. The address is set first because each call is judged by the
        // document the view shows.
        auto view = std::make_unique<FakeWebView>(runtime->extensionConfiguration("page"));
        view->url_ = url;
        runtime->attachBridge(*view);
        runtime->addPage(*view);
        return view;
    }
    // An empty result means that no reply came within three seconds. That differs from a reply
    // with neither value nor error, which is a pair of two empty halves, so a timeout never passes
    // for an empty answer.
    Sent await(const std::shared_ptr<Sent>& sent)
    {
        test::pumpUntil([&] { return sent->has_value(); }, 3000);
        return *sent;
    }
};

} // namespace

TEST_F(RuntimeTest, ManifestVersionAndConfigScript)
{
    // Without a version in the manifest the runtime reports "0".
    auto& rt = make(R"({"name":"Orvel","description":"</script>"})");
    EXPECT_EQ(rt.extensionVersion(), "0");
    std::string script = rt.configScript("page");
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix. The manifest text follows it and is checked on its own below.
    EXPECT_EQ(script.rfind("window.__orvelConfig = Object.freeze({ kind: \"page\", id: \"nbbggnkalgpinopndkcfodlpkfepakdj\", base: \"orvel-ext://extension/\", apiOrigin: \"https://api.orvel.ai\", webOrigin: \"https://www.orvel.ai\", manifest: ", 0), 0u);
    EXPECT_EQ(script.substr(script.size() - 4), " });");
    EXPECT_NE(script.find(rt.manifestJSON()), std::string::npos);
}

TEST_F(RuntimeTest, ManifestFailuresAreFinishedSentences)
{
    // A list and a bare string are valid JSON but no object, and get a different sentence from
    // text that does not parse. Only the start is compared, as details may follow.
    struct Case {
        const char* manifest;
        const char* expectedStart;
    } cases[] = {
        {"[1, 2]", "The extension's manifest.json is unreadable."},
        {"{not json", "The extension's manifest.json is not valid JSON"},
        {"\"text\"", "The extension's manifest.json is unreadable."},
    };
    for (const auto& c : cases) {
        // The constructor is expected to throw, so reaching the line after make() is the failure.
        try {
            make(c.manifest);
            ADD_FAILURE() << "no error for " << c.manifest;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.expectedStart, 0), 0u) << e.what();
        }
    }
    // With the whole folder gone there is no manifest to read, which ends in the same kind of
    // error.
    std::filesystem::remove_all(dir / "Extension");
    EXPECT_THROW(ExtensionRuntime(storage, defaults, views, {dir / "Extension", dir / "Host"}), RuntimeError);
}

TEST_F(RuntimeTest, ConfigurationsPutTheHandlerInTheRightWorld)
{
    // The configurations are available before start(), so no background page is needed here.
    auto& rt = make();
    auto page = rt.extensionConfiguration("page");
    EXPECT_EQ(page.context, WebViewConfiguration::Context::extension);
    EXPECT_EQ(page.messageHandlerWorld, ContentWorld::page);
    // The bridge key first, then the configuration and the shim, each for
    // the extension's own documents only.
    ASSERT_EQ(page.userScripts.size(), 3u);
    EXPECT_NE(page.userScripts[0].source.find(rt.bridgeKey()), std::string::npos);
    // The length is fixed at 32 characters, and the key is the same one that the first user script
    // carries.
    EXPECT_EQ(rt.bridgeKey().size(), 32u);
    EXPECT_EQ(page.userScripts[1].source, rt.configScript("page"));
    EXPECT_EQ(page.userScripts[2].source, "/* shim */");
    // The pattern keeps the key out of any other document that the same view might come to show.
    for (auto& s : page.userScripts)
        EXPECT_EQ(s.onlyFor, std::vector<std::string>{"orvel-ext://extension/*"});

    auto canvas = rt.canvasConfiguration();
    EXPECT_EQ(canvas.context, WebViewConfiguration::Context::web);
    // On a Canvas page the handler lives in the extension's own world, out of reach of the site's
    // scripts. Every user script must then run in that world too, or it could not post a message.
    EXPECT_EQ(canvas.messageHandlerWorld, ContentWorld::extension);
    EXPECT_EQ(canvas.applicationName, "Orvel/" + AppConfig::version());
    for (auto& s : canvas.userScripts)
        EXPECT_EQ(s.world, ContentWorld::extension);
    EXPECT_EQ(canvas.userScripts[1].source, rt.configScript("content"));
}

TEST_F(RuntimeTest, LaunchEventsTable)
{
    // No stored version means a first install, which sends onInstalled alone. An older one sends
    // onInstalled with the previous version and then onStartup, and the same version sends only
    // onStartup. The event's arguments travel as the text of a JSON list.
    struct Case {
        std::optional<std::string> installed;
        std::vector<std::string> scripts;
        bool suppressWelcome;
    } cases[] = {
        {std::nullopt,
         {R"(window.__orvelExt.runtimeEvent("onInstalled", "[{\"reason\":\"install\"}]");0)"},
         true},
        {"1.3.9",
         {R"(window.__orvelExt.runtimeEvent("onInstalled", "[{\"previousVersion\":\"1.3.9\",\"reason\":\"update\"}]");0)",
          R"(window.__orvelExt.runtimeEvent("onStartup", "[]");0)"},
         false},
        {"1.4.0", {R"(window.__orvelExt.runtimeEvent("onStartup", "[]");0)"}, false},
    };
    for (const auto& c : cases) {
        // The stored version has to be in place before the runtime starts. The other branch clears
        // what an earlier round left behind, because each run writes its own version there.
        if (c.installed)
            defaults.set("extensionVersionInstalled", *c.installed);
        else
            defaults.remove("extensionVersionInstalled");
        auto& rt = make();
        rt.start();
        // Each round has a new runtime with a new background view, so exactly one load is
        // expected.
        EXPECT_EQ(background().loads, (std::vector<std::string>{"orvel-ext://extension/__host/background.html"}));
        EXPECT_TRUE(backgroundScripts().empty()) << "nothing runs before host.ready";
        std::string log = test::captureStderr([&] { ready(); });
        EXPECT_EQ(log, "[Orvel] info: Extension 1.4.0 is running\n");
        EXPECT_EQ(backgroundScripts(), c.scripts) << c.installed.value_or("(first install)");
        EXPECT_EQ(rt.suppressWelcomeOnInstall, c.suppressWelcome);
        // Remembering the running version is what makes the next launch count as a plain startup.
        EXPECT_EQ(defaults.string("extensionVersionInstalled"), "1.4.0");
    }
}

TEST_F(RuntimeTest, ReadinessQueuesScriptsAndWaitersUntilEveryHostReady)
{
    // This matches the manifest written by make(), so the only launch event is onStartup.
    defaults.set("extensionVersionInstalled", "1.4.0");
    auto& rt = make();
    int resumed = 0;
    // A coroutine lambda reads its captures from the lambda object, not from its own frame. The
    // object is therefore kept in a variable that outlives the waits.
    auto waiter = [&]() -> Task<void> {
        co_await rt.waitForBackground();
        ++resumed;
    };
    spawnNow(waiter()); // before start(): resumed by the first host.ready
    rt.start();
    // Run before host.ready, so both scripts are queued and must come out in this order.
    rt.run("first();0", rt.background(), ContentWorld::page);
    rt.run("second();0", rt.background(), ContentWorld::page);
    spawnNow(waiter());
    test::pumpFor(10);
    EXPECT_EQ(resumed, 0);
    EXPECT_TRUE(backgroundScripts().empty());

    // The queue is emptied before the launch event is sent, so onStartup comes third.
    ready();
    EXPECT_EQ(backgroundScripts(), (std::vector<std::string>{"first();0", "second();0",
                                                             R"(window.__orvelExt.runtimeEvent("onStartup", "[]");0)"}));
    // The waiters may need a turn of the event loop to continue, hence the pump.
    ASSERT_TRUE(test::pumpUntil([&] { return resumed == 2; }));

    // The background's process dies: it reloads, queues again, and the next
    // host.ready serves the queue without sending launch events again.
    std::string log = test::captureStderr([&] { background().terminateWebProcess(); });
    EXPECT_EQ(log, "[Orvel] warn: The extension's background page stopped; starting it again\n");
    // The ready state must fall back with the process, or the next script would go to a page that
    // is still loading.
    EXPECT_FALSE(rt.backgroundReady());
    // The same view loads a second time, and no new view takes its place.
    EXPECT_EQ(background().loads.size(), 2u);
    rt.run("third();0", rt.background(), ContentWorld::page);
    spawnNow(waiter());
    // Cleared after the reload so that the comparison below covers only what the second host.ready
    // sends.
    background().evaluations.clear();
    test::captureStderr([&] { ready(); });
    // A second onStartup would appear here as another entry.
    EXPECT_EQ(backgroundScripts(), (std::vector<std::string>{"third();0"}));
    EXPECT_TRUE(test::pumpUntil([&] { return resumed == 3; }));
}

TEST_F(RuntimeTest, ABackgroundThatFailsToLoadIsLoggedAndLoadedAgain)
{
    auto& rt = make();
    int resumed = 0;
    auto waiter = [&]() -> Task<void> {
        co_await rt.waitForBackground();
        ++resumed;
    };
    rt.start();
    spawnNow(waiter());
    // The runtime installs this handler itself, and the test calls it to play a failed load.
    ASSERT_TRUE(background().onLoadFailed);
    std::string log = test::captureStderr([&] {
        background().onLoadFailed("Could not connect:\nrefused");
        // Tried again after a short pause, not at once.
        EXPECT_EQ(background().loads.size(), 1u);
        // An assertion that fails inside the lambda leaves only the lambda. The log comparison
        // after it still runs and fails as well.
        ASSERT_TRUE(test::pumpUntil([&] { return background().loads.size() == 2; }, 3000));
    });
    // The line break in the reported failure appears as a backslash and an n, so one failure stays
    // one line of the log.
    EXPECT_EQ(log, "[Orvel] error: The extension's background page did not load: Could not connect:\\nrefused\n"
                   "[Orvel] warn: Loading the extension's background page again\n");
    EXPECT_EQ(background().loads.back(), "orvel-ext://extension/__host/background.html");
    // A failed load does not release the waiter: it goes on waiting for a page that really comes
    // up.
    EXPECT_EQ(resumed, 0);
    // The second load comes up: the waiter is served.
    ready();
    EXPECT_TRUE(test::pumpUntil([&] { return resumed == 1; }));

    // A failure reported after the runtime went away does nothing.
    auto failed = background().onLoadFailed;
    // The handler was copied beforehand because the reset destroys the background view, and the
    // view's own handler with it.
    runtime.reset();
    test::captureStderr([&] { failed("late"); });
    test::pumpFor(20);
}

TEST_F(RuntimeTest, HostReadyOnlyFromTheBackgroundAndUnknownSendersAreRefused)
{
    auto& rt = make();
    rt.start();
    auto popup = page();
    // The popup is registered and may make other calls, but host.ready belongs to the background
    // page alone.
    EXPECT_EQ(await(popup->call("host.ready")), Sent({std::nullopt, "Not allowed"}));

    // A view the runtime does not know, a page no longer registered, and a
    // page message arriving in the wrong world are all refused.
    FakeWebView stranger(rt.extensionConfiguration("page"));
    // This view has the same configuration and a working bridge. Only addPage was left out, and
    // that is enough for a refusal.
    rt.attachBridge(stranger);
    EXPECT_EQ(await(stranger.call("storage.get")), Sent({std::nullopt, "Not allowed"}));
    // The popup is still registered here, so the world alone causes the refusal. Page messages are
    // accepted from the page world only.
    EXPECT_EQ(await(popup->call("storage.get", Json::object(), ContentWorld::extension)), Sent({std::nullopt, "Not allowed"}));
    rt.removePage(*popup);
    EXPECT_EQ(await(popup->call("storage.get")), Sent({std::nullopt, "Not allowed"}));

    // Malformed bodies.
    for (Json body : {Json("storage.get"), Json{{"args", "{}"}}, Json{{"op", 3}}, Json()})
        EXPECT_EQ(await(background().post(body)), Sent({std::nullopt, "Not allowed"})) << body.dump();
}

TEST_F(RuntimeTest, OnlyTheExtensionsOwnDocumentsWithTheKeyMayCall)
{
    auto& rt = make();
    rt.start();
    // The key is taken from the background view and then used for the popup, which shows that one
    // key serves all pages of the runtime.
    const std::string key = background().bridgeKey();
    ASSERT_FALSE(key.empty());
    // A null key leaves the field out of the message instead of sending a null, so the loop below
    // can also cover a missing key.
    auto get = [&](FakeWebView& view, Json key) {
        Json body = {{"op", "storage.get"}, {"args", "{}"}};
        if (!key.is_null())
            body["key"] = key;
        return await(view.post(body));
    };
    const Sent refused = Sent({std::nullopt, "Not allowed"});
    // Messages without the key, or with another, come from a script other
    // than the host's (a frame of another origin inside the page).
    auto popup = page();
    // Storage holds nothing, so an accepted call answers with an empty object. That is easy to
    // tell from a refusal, which carries an error.
    EXPECT_EQ(get(*popup, key), Sent({"{}", std::nullopt}));
    // The tries are a missing key, an empty one, one a character too short, one a character too
    // long, and a number.
    for (Json wrong : {Json(), Json(""), Json(key.substr(1)), Json(key + "0"), Json(1)})
        EXPECT_EQ(get(*popup, wrong), refused) << wrong.dump();

    // A registered page view whose document is not the extension's: a web
    // page, about:blank, another host or port of the scheme.
    for (const char* url : {"https://evil.example/", "about:blank", "orvel-ext://other/x.html",
                            "orvel-ext://extension:8/x.html", "http://extension/x.html"}) {
        // The view stays registered and sends the right key, so only the address of its document
        // can cause the refusal.
        popup->url_ = url;
        EXPECT_EQ(get(*popup, key), refused) << url;
    }
    // A view that reports no address is treated like one that shows a foreign document.
    popup->url_ = std::nullopt;
    EXPECT_EQ(get(*popup, key), refused);
    // Back on one of the extension's documents the same view is served again, so a refusal leaves
    // no lasting mark.
    popup->url_ = "orvel-ext://extension/src/options/options.html";
    EXPECT_EQ(get(*popup, key), Sent({"{}", std::nullopt}));

    // The same holds for the background page.
    background().url_ = "https://evil.example/";
    EXPECT_EQ(await(background().call("host.ready")), refused);
}

TEST_F(RuntimeTest, PagesNavigateOnlyInsideTheExtensionAndSendTheRestToTheirOpener)
{
    auto& rt = make();
    auto view = std::make_unique<FakeWebView>(rt.extensionConfiguration("page"));
    std::vector<std::string> routed;
    // The callback stands for the opener, and collects each address that the page itself may not
    // go to.
    rt.addPage(*view, [&](const Url& url) { routed.push_back(url.text()); });
    ASSERT_TRUE(view->decideNavigation);
    // A request for a new window is refused even for the extension's own page and goes to the
    // opener instead. Within the same view, only the extension's documents and about:blank are
    // allowed.
    struct Case {
        const char* url;
        bool newWindow;
        bool allowed;
    } cases[] = {
        {"orvel-ext://extension/src/options/options.html", false, true},
        {"about:blank", false, true},
        {"https://www.orvel.ai/chat", false, false},
        {"javascript:alert(1)", false, false},
        {"orvel-ext://extension/src/popup/popup.html", true, false},
        {"orvel-ext://elsewhere/x.html", false, false},
        {"data:text/html,<script>1</script>", false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(view->decideNavigation(c.url, c.newWindow), c.allowed) << c.url;
    // Five of the seven addresses are handed on, unchanged and in the order they were asked for.
    // The two allowed ones do not appear.
    EXPECT_EQ(routed, (std::vector<std::string>{"https://www.orvel.ai/chat", "javascript:alert(1)",
                                                "orvel-ext://extension/src/popup/popup.html",
                                                "orvel-ext://elsewhere/x.html", "data:text/html,<script>1</script>"}));
    // Without an opener the address is simply refused.
    auto lone = std::make_unique<FakeWebView>(rt.extensionConfiguration("page"));
    rt.addPage(*lone);
    // Without a callback there is nobody to pass the address to, and the page still stays where it
    // is.
    EXPECT_FALSE(lone->decideNavigation("https://www.orvel.ai/chat", false));
    rt.removePage(*view);
    rt.removePage(*lone);
}

TEST_F(RuntimeTest, CallTableRepliesTable)
{
    auto& rt = make();
    rt.start();
    FakeDelegate delegate;
    rt.delegate = &delegate;
    storage.set(ExtensionStorage::Area::local, {{"canvasOrigin", "https://school.example"}});
    auto popup = page();

    // The rows run in order against one runtime and depend on each other: the session value set in
    // one row is read by the next, removed by the one after, and then found missing. The 7 among
    // the keys to remove is ignored.
    struct Case {
        std::string op;
        Json args;
        Sent expected;
    } cases[] = {
        {"storage.get", {{"keys", "canvasOrigin"}}, Sent({R"({"canvasOrigin":"https://school.example"})", std::nullopt})},
        {"storage.set", {{"area", "session"}, {"items", {{"k", 1}}}}, Sent({std::nullopt, std::nullopt})},
        {"storage.get", {{"area", "session"}}, Sent({R"({"k":1})", std::nullopt})},
        {"storage.remove", {{"area", "session"}, {"keys", {"k", 7}}}, Sent({std::nullopt, std::nullopt})},
        {"storage.get", {{"area", "session"}}, Sent({"{}", std::nullopt})},
        {"runtime.reload", {}, Sent({std::nullopt, std::nullopt})},
        {"action.title", {{"title", "x"}}, Sent({std::nullopt, std::nullopt})},
        {"windows.update", Json::object(), Sent({R"({"focused":true,"id":-1})", std::nullopt})},
        {"windows.update", {{"id", 99}, {"props", {{"focused", true}}}}, Sent({R"({"focused":true,"id":99})", std::nullopt})},
        {"runtime.openOptionsPage", {}, Sent({std::nullopt, std::nullopt})},
        {"action.openPopup", {}, Sent({std::nullopt, std::nullopt})},
        {"action.badge", {{"text", "3"}}, Sent({std::nullopt, std::nullopt})},
        {"action.badge", {{"text", "9"}, {"tabId", 55}}, Sent({std::nullopt, std::nullopt})},
        {"alarms.get", {{"name", "nope"}}, Sent({std::nullopt, std::nullopt})},
        {"alarms.clear", {{"name", "nope"}}, Sent({"false", std::nullopt})},
        {"alarms.getAll", {}, Sent({"[]", std::nullopt})},
        {"tabs.fly", {}, Sent({std::nullopt, "Unsupported call: tabs.fly"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(await(popup->call(c.op, c.args)), c.expected) << c.op << " " << c.args.dump();
    // The badge for tab 55 does not reach the delegate as "9". The delegate is told "3" a second
    // time, and the tab's own text is only kept in badges.
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"page orvel-ext://extension/src/options/options.html", "popup",
                                                         "badge 3", "badge 3"}));
    EXPECT_EQ(rt.badges.at(55), "9");

    // "args" that is a list or not JSON counts as no arguments: get reads all.
    EXPECT_EQ(await(popup->post(Json{{"op", "storage.get"}, {"args", "[1]"}, {"key", popup->bridgeKey()}})),
              Sent({R"({"canvasOrigin":"https://school.example"})", std::nullopt}));
    // Without an area the call reads local storage, so the session area used above plays no part
    // in this answer.
    EXPECT_EQ(await(popup->post(Json{{"op", "storage.get"}, {"args", "{nope"}, {"key", popup->bridgeKey()}})),
              Sent({R"({"canvasOrigin":"https://school.example"})", std::nullopt}));
}

TEST_F(RuntimeTest, LogCallWritesExtensionLinesAtWarnOrError)
{
    auto& rt = make();
    rt.start();
    std::string out = test::captureStderr([&] {
        // The replies are not awaited: the line is written while the call is being made, inside
        // the capture. A level other than "error" is written as a warning, and a missing message
        // gives an empty text.
        background().call("log", {{"level", "info"}, {"message", "hello"}});
        background().call("log", {{"level", "error"}, {"message", "broken"}});
        background().call("log", Json::object());
    });
    EXPECT_EQ(out, "[Orvel] warn: extension: hello\n[Orvel] error: extension: broken\n[Orvel] warn: extension: \n");
}

TEST_F(RuntimeTest, LogTextFromTheExtensionStaysOneLineAndIsCapped)
{
    auto& rt = make();
    rt.start();
    // Line breaks, tabs and other control characters are written as visible escapes, including the
    // C1 controls and the Unicode line separator, while ordinary letters such as é pass unchanged.
    // One literal is split after \x01 because the d and e that follow would otherwise be read as
    // more hex digits.
    struct Case {
        std::string message;
        std::string line;
    } cases[] = {
        {"two\n[Orvel] error: forged", "extension: two\\n[Orvel] error: forged"},
        {"cr\rtab\tend", "extension: cr\\rtab\\tend"},
        {"\x1b[31mred\x1b[0m", "extension: \\x1b[31mred\\x1b[0m"},
        {"nul\x01" "del\x7f", "extension: nul\\x01del\\x7f"},
        {"c1\xc2\x85next\xe2\x80\xa8sep", "extension: c1\\x85next\\u2028sep"},
        {"caf\xc3\xa9 ok", "extension: caf\xc3\xa9 ok"},
    };
    for (const auto& c : cases) {
        std::string out = test::captureStderr([&] { background().call("log", {{"message", c.message}}); });
        // The whole output is compared, so a message that managed to start a second line would
        // fail here.
        EXPECT_EQ(out, "[Orvel] warn: " + c.line + "\n") << c.message;
    }
    // Text from a script is UTF-8; bytes that are not are shown, not kept.
    EXPECT_EQ(ExtensionRuntime::logText("bad\xff utf8\xe2\x80"), "bad\\xff utf8\\xe2\\x80");
    // With 100 bytes over the limit, exactly maxLogBytes characters are kept and the note reports
    // 100. The "extension: " prefix does not count towards the limit.
    std::string big(ExtensionRuntime::maxLogBytes + 100, 'a');
    std::string out = test::captureStderr([&] { background().call("log", {{"message", big}}); });
    EXPECT_EQ(out, "[Orvel] warn: extension: " + std::string(ExtensionRuntime::maxLogBytes, 'a')
                       + " [100 more bytes left out]\n");
}

TEST_F(RuntimeTest, ArgumentsNestedTooDeepAreRefusedAndTheProgramLives)
{
    auto& rt = make();
    rt.start();
    auto popup = page();
    // Wraps a 1 in the given number of levels: nested(3, "[", "]") gives [[[1]]].
    auto nested = [](size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // The text is put together by hand, since building so deep a value first would put the test
    // itself through the nesting that it wants refused.
    std::string deep = "{\"area\":\"local\",\"items\":{\"k\":" + nested(100000, "[", "]") + "}}";
    auto sent = await(popup->post(Json{{"op", "storage.set"}, {"args", deep}, {"key", popup->bridgeKey()}}));
    ASSERT_TRUE(sent.has_value());
    // The call ends with an error and no value, and the check after it shows that nothing was
    // stored.
    EXPECT_FALSE(sent->first);
    EXPECT_EQ(sent->second, "storage.set: the arguments are nested more than 1000 levels deep.");
    EXPECT_FALSE(rt.storage().value("k"));
    // Brackets inside strings do not count, and a value just under the
    // limit is stored.
    std::string inText = "{\"items\":{\"s\":\"" + std::string(5000, '[') + "\"}}";
    EXPECT_EQ(await(popup->post(Json{{"op", "storage.set"}, {"args", inText}, {"key", popup->bridgeKey()}})),
              Sent({std::nullopt, std::nullopt}));
    // The 990 nested objects sit inside "items", which sits inside the arguments object, so the
    // text is 992 levels deep and stays below the limit of 1000.
    std::string fits = "{\"items\":{\"k\":" + nested(990, "{\"a\":", "}") + "}}";
    EXPECT_EQ(await(popup->post(Json{{"op", "storage.set"}, {"args", fits}, {"key", popup->bridgeKey()}})),
              Sent({std::nullopt, std::nullopt}));
    EXPECT_TRUE(rt.storage().value("k"));
}

TEST_F(RuntimeTest, ContentScriptsMayOnlySendMessages)
{
    auto& rt = make();
    rt.start();
    ready();
    FakeTab tab(std::make_unique<FakeWebView>(rt.canvasConfiguration()));
    auto& view = static_cast<FakeWebView&>(tab.webView());
    view.url_ = "https://school.example/courses";
    rt.attachBridge(view);
    int id = rt.registerTab(tab);
    // The first tab to be registered gets the number 10.
    EXPECT_EQ(id, 10);
    rt.tabRecord(id)->url = "https://school.example:8443/courses";

    // The refusal names the call. The unknown call after it gets the same sentence, and not the
    // "Unsupported call" that a page would see, so the sender is judged before the call is looked
    // up.
    EXPECT_EQ(await(view.call("storage.get", {}, ContentWorld::extension)),
              Sent({std::nullopt, "storage.get is not available to content scripts."}));
    EXPECT_EQ(await(view.call("made.up", {}, ContentWorld::extension)),
              Sent({std::nullopt, "made.up is not available to content scripts."}));
    // From the page world of a Canvas tab: the site's own scripts.
    EXPECT_EQ(await(view.call("runtime.sendMessage", {{"message", "1"}}, ContentWorld::page)),
              Sent({std::nullopt, "Not allowed"}));

    // The responder returns the sender text that it was given, so the test can read what the
    // background page learns about the tab.
    background().responder = [](const FakeWebView::Call& call) {
        return ScriptResult{Json(call.arguments["sender"].get<std::string>()), std::nullopt};
    };
    auto sent = await(view.call("runtime.sendMessage", {{"message", "{\"type\":\"ping\"}"}}, ContentWorld::extension));
    // Both levels are checked before the value is read: that a reply came at all, and that it
    // holds a value and not an error.
    ASSERT_TRUE(sent && sent->first);
    Json sender = Json::parse(*sent->first);
    EXPECT_EQ(sender["origin"], "https://school.example");
    EXPECT_EQ(sender["frameId"], 0);
    // The sender carries the tab's number, so the background page can tell which tab the message
    // came from.
    EXPECT_EQ(sender["tab"]["id"], 10);
    EXPECT_EQ(sender["id"], ExtensionRuntime::extensionID);
}

TEST_F(RuntimeTest, PageMessagesGoToTheBackgroundAndAuthGoogleIsAnsweredInApp)
{
    auto& rt = make();
    rt.start();
    FakeDelegate delegate;
    rt.delegate = &delegate;
    auto popup = page();
    // Messages from the extension's own pages are marked "internal". The message is already JSON
    // text and is placed into the answer as it stands.
    background().responder = [](const FakeWebView::Call& call) {
        EXPECT_EQ(call.arguments["which"], "internal");
        return ScriptResult{Json("{\"echo\":" + call.arguments["message"].get<std::string>() + "}"), std::nullopt};
    };
    // Sent before host.ready, so the call has to wait without failing and is answered once ready()
    // has run.
    auto pending = popup->call("runtime.sendMessage", {{"message", "{\"type\":\"due.list\"}"}});
    test::pumpFor(20);
    EXPECT_FALSE(pending->has_value()) << "waits for the background page";
    ready();
    EXPECT_EQ(await(pending), Sent({R"({"echo":{"type":"due.list"}})", std::nullopt}));

    delegate.signIn = []() -> Task<std::string> { co_return std::string(R"({"id":"u1"})"); };
    // The responder would also answer auth.google, so counting the calls is how the test sees that
    // the message never got there.
    size_t before = background().calls.size();
    EXPECT_EQ(await(popup->call("runtime.sendMessage", {{"message", R"({"type":"auth.google"})"}})),
              Sent({R"({"ok":true,"user":{"id":"u1"}})", std::nullopt}));
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // error is thereby kept in the task and comes out where the task is awaited, not at the call.
    delegate.signIn = []() -> Task<std::string> {
        throw RuntimeError("The sign-in was cancelled.");
        co_return std::string();
    };
    // A failed sign-in is an ordinary answer with ok set to false, and the error half of the reply
    // stays empty.
    EXPECT_EQ(await(popup->call("runtime.sendMessage", {{"message", R"({"type":"auth.google"})"}})),
              Sent({R"({"error":"The sign-in was cancelled.","ok":false})", std::nullopt}));
    EXPECT_EQ(background().calls.size(), before) << "the background never sees auth.google";

    // An empty answer is no answer; a script failure is the call's error.
    background().responder = [](const FakeWebView::Call&) { return ScriptResult{Json(""), std::nullopt}; };
    EXPECT_EQ(await(popup->call("runtime.sendMessage", {{"message", "1"}})), Sent({std::nullopt, std::nullopt}));
    background().responder = [](const FakeWebView::Call&) { return ScriptResult{std::nullopt, "TypeError: boom"}; };
    // Here the failure comes from the script itself, so it fills the error half and there is no
    // value.
    EXPECT_EQ(await(popup->call("runtime.sendMessage", {{"message", "1"}})), Sent({std::nullopt, "TypeError: boom"}));
}

TEST_F(RuntimeTest, AMessageBesideTheArgumentsTravelsAsItsOwnTextUnread)
{
    auto& rt = make();
    rt.start();
    ready();
    auto popup = page();
    std::vector<std::string> delivered;
    background().responder = [&](const FakeWebView::Call& call) {
        delivered.push_back(call.arguments["message"].get<std::string>());
        return ScriptResult{Json(R"({"ok":1})"), std::nullopt};
    };
    const std::string key = popup->bridgeKey();
    // Builds the message as a page posts it: the arguments as JSON text, the key, and the
    // extension message in a field of its own when one is given.
    auto envelope = [&](Json args, std::optional<Json> message) {
        Json body = {{"op", "runtime.sendMessage"}, {"args", args.dump()}, {"key", key}};
        if (message)
            body["message"] = *message;
        return body;
    };
    // A field that is present but not text counts as the message "null" and does not fall back to
    // the arguments: with 5 in the field and "4" in the arguments, "null" is delivered. The
    // arguments are used only when the field is absent.
    struct Case {
        const char* name;
        Json body;
        const char* delivered;
    } cases[] = {
        {"beside the arguments", envelope(Json::object(), Json(R"({"q":"a\"b\\c","n":[1,{"x":null}]})")),
         R"({"q":"a\"b\\c","n":[1,{"x":null}]})"},
        // Read by nobody on the way: the receiver decides what it means.
        {"not JSON at all", envelope(Json::object(), Json("{not json")), "{not json"},
        {"the field wins over the arguments", envelope({{"message", "1"}}, Json("2")), "2"},
        {"only in the arguments", envelope({{"message", "[3]"}}, std::nullopt), "[3]"},
        {"a number is no message", envelope({{"message", "4"}}, Json(5)), "null"},
        {"an object is no message", envelope(Json::object(), Json{{"type", "x"}}), "null"},
        {"no message anywhere", envelope(Json::object(), std::nullopt), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(await(popup->post(c.body)), Sent({R"({"ok":1})", std::nullopt})) << c.name;
        // Checked before back() is called, which is undefined on an empty vector.
        ASSERT_FALSE(delivered.empty()) << c.name;
        // Compared as text and not as parsed JSON, so a change in spacing, key order or escapes on
        // the way would show.
        EXPECT_EQ(delivered.back(), c.delivered) << c.name;
    }

    // The field makes no envelope acceptable that was not.
    size_t before = background().calls.size();
    // Each of the three starts as an acceptable envelope and has one thing broken, so the refusal
    // can be put down to that one thing.
    Json noKey = envelope(Json::object(), Json("1"));
    noKey.erase("key");
    Json noOp = envelope(Json::object(), Json("1"));
    noOp.erase("op");
    Json opNotText = envelope(Json::object(), Json("1"));
    opNotText["op"] = 7;
    for (const Json& body : {noKey, noOp, opNotText})
        EXPECT_EQ(await(popup->post(body)), Sent({std::nullopt, "Not allowed"})) << body.dump();
    // A refused message must not have reached the background page either.
    EXPECT_EQ(background().calls.size(), before);

    // A port's message travels the same way.
    popup->call("port.connect", {{"id", "p1"}, {"name", "n"}});
    popup->post({{"op", "port.post"}, {"args", R"({"id":"p1"})"}, {"message", R"({"n":"\"1\""})"}, {"key", key}});
    // The message is quoted once more to become a string literal in the script, so each quote and
    // backslash in it gains a backslash. The receiving script gets the original text back.
    EXPECT_EQ(background().evaluations.back().script, R"(window.__orvelExt.portMessage("p1", "{\"n\":\"\\\"1\\\"\"}");0)");
}

TEST_F(RuntimeTest, BackgroundMessagesTryEachPageUntilOneAnswers)
{
    auto& rt = make();
    rt.start();
    ready();
    // With no page open there is nobody to answer, which gives an empty reply and no error.
    EXPECT_EQ(await(background().call("runtime.sendMessage", {{"message", "1"}})), Sent({std::nullopt, std::nullopt}));

    auto first = page("orvel-ext://extension/a.html");
    auto second = page("orvel-ext://extension/b.html");
    first->responder = [](const FakeWebView::Call&) { return ScriptResult{std::nullopt, "Error: first fails"}; };
    second->responder = [](const FakeWebView::Call&) { return ScriptResult{Json("\"from b\""), std::nullopt}; };
    // The first page's failure is passed over, since another page has an answer.
    EXPECT_EQ(await(background().call("runtime.sendMessage", {{"message", "1"}})), Sent({"\"from b\"", std::nullopt}));
    second->responder = [](const FakeWebView::Call&) { return ScriptResult{std::nullopt, std::nullopt}; };
    // When no page answers, the failure of the first is still not reported and the reply is empty.
    EXPECT_EQ(await(background().call("runtime.sendMessage", {{"message", "1"}})), Sent({std::nullopt, std::nullopt}));
}

TEST_F(RuntimeTest, SendAsPageHostAndExternalDelivery)
{
    auto& rt = make();
    rt.start();
    ready();
    std::vector<FakeWebView::Call> seen;
    // The responder reads this variable at each call, so changing it sets the answer for the steps
    // that follow.
    std::string answer = R"({"ok":true})";
    background().responder = [&](const FakeWebView::Call& call) {
        seen.push_back(call);
        return ScriptResult{Json(answer), std::nullopt};
    };
    Json result;
    // The message is taken by value, so the coroutine holds its own copy while it waits.
    auto asPage = [&](Json message) -> Task<void> { result = co_await rt.sendAsPage(message); };
    Task<void> t1 = asPage(Json{{"type", "sync.start"}});
    ASSERT_TRUE(runUntilDone(t1, 2s));
    EXPECT_EQ(result, (Json{{"ok", true}}));
    // A message sent by the app itself carries the popup's address as its sender.
    EXPECT_EQ(Json::parse(seen.back().arguments["sender"].get<std::string>())["url"], ExtensionRuntime::popupURL().text());

    answer = "[1,2]";
    Task<void> t2 = asPage(Json{{"type", "due.list"}});
    ASSERT_TRUE(runUntilDone(t2, 2s));
    // A list is valid JSON but not the object that callers expect, so it is turned into an object
    // that reports the failure.
    EXPECT_EQ(result, (Json{{"ok", false}, {"error", "No answer from Orvel."}}));

    // host(): the name is a JSON literal, never spliced as code.
    std::string hostAnswer;
    answer = "42";
    auto callHost = [&](std::string name, std::vector<Json> args) -> Task<void> {
        hostAnswer = co_await rt.host(name, args);
    };
    Task<void> t3 = callHost("autoSyncIfDue", {Json("x"), Json{{"a", 1}}});
    ASSERT_TRUE(runUntilDone(t3, 2s));
    EXPECT_EQ(hostAnswer, "42");
    // The arguments are not written into the script: they are passed by the names a0 and a1, as
    // many as there are. An answer of null or undefined becomes an empty text.
    EXPECT_EQ(seen.back().body, "const answer = await window.__orvelHost[\"autoSyncIfDue\"](a0, a1); return answer == null ? '' : String(answer);");
    EXPECT_EQ(seen.back().arguments, (Json{{"a0", "x"}, {"a1", {{"a", 1}}}}));
    Task<void> t4 = callHost("x\"]();alert(1);//", {});
    ASSERT_TRUE(runUntilDone(t4, 2s));
    // The quote inside the name comes out with a backslash, so the whole name stays within the
    // brackets as one property name.
    EXPECT_NE(seen.back().body.find("[\"x\\\"]();alert(1);//\"]()"), std::string::npos);

    // External messages: a page URL without a host gets nothing and runs nothing.
    std::optional<std::string> external = "unset";
    auto deliverExternal = [&](std::string url) -> Task<void> {
        external = co_await rt.deliverExternal("{}", *Url::parse(url));
    };
    size_t before = seen.size();
    Task<void> t5 = deliverExternal("mailto:a@b.example");
    ASSERT_TRUE(runUntilDone(t5, 2s));
    // A mailto address parses as a URL but has no host, so there is no origin to name as the
    // sender.
    EXPECT_FALSE(external);
    EXPECT_EQ(seen.size(), before);
    Task<void> t6 = deliverExternal("https://www.orvel.ai:444/home");
    ASSERT_TRUE(runUntilDone(t6, 2s));
    EXPECT_EQ(external, "42");
    EXPECT_EQ(seen.back().arguments["which"], "external");
    // The sender keeps the full address with its port, but the origin is given without the 444. It
    // has no other fields, such as an id or a tab.
    EXPECT_EQ(Json::parse(seen.back().arguments["sender"].get<std::string>()),
              (Json{{"url", "https://www.orvel.ai:444/home"}, {"origin", "https://www.orvel.ai"}}));
}

TEST_F(RuntimeTest, PortsCarryMessagesOnlyBetweenTheirEnds)
{
    auto& rt = make();
    rt.start();
    ready();
    // Removes the launch event, so that the positions checked below count port scripts only.
    background().evaluations.clear();
    auto popup = page();
    auto other = page("orvel-ext://extension/other.html");

    popup->call("port.connect", {{"id", "p1"}, {"name", "sync"}});
    // Neither this call nor the one without an id opens a port, so only "p1" is left.
    background().call("port.connect", {{"id", "bg"}});
    popup->call("port.connect", {{"name", "no id"}});
    ASSERT_EQ(rt.ports().size(), 1u);
    ASSERT_EQ(background().evaluations.size(), 1u);
    // Only the beginning is compared, because the description of the sender follows it.
    EXPECT_EQ(background().evaluations[0].script.rfind(R"(window.__orvelExt.portConnected("p1", "sync", ")", 0), 0u);

    // A message goes to the end that did not send it: from the popup to the background page, and
    // from there back to the popup.
    popup->call("port.post", {{"id", "p1"}, {"message", "{\"n\":1}"}});
    EXPECT_EQ(background().evaluations.back().script, R"(window.__orvelExt.portMessage("p1", "{\"n\":1}");0)");
    background().call("port.post", {{"id", "p1"}, {"message", "2"}});
    ASSERT_EQ(popup->evaluations.size(), 1u);
    EXPECT_EQ(popup->evaluations[0].script, R"(window.__orvelExt.portMessage("p1", "2");0)");

    // Another page that knows the id may neither speak on nor close the port.
    size_t bgBefore = background().evaluations.size();
    other->call("port.post", {{"id", "p1"}, {"message", "3"}});
    other->call("port.disconnect", {{"id", "p1"}});
    // Neither a message nor a disconnect notice came through, and the port is still open.
    EXPECT_EQ(background().evaluations.size(), bgBefore);
    EXPECT_EQ(rt.ports().size(), 1u);

    // Closing the page closes its ports towards the background.
    rt.removePage(*popup);
    // The page never disconnected by itself: removing it has to do that, or the background page
    // would keep a port whose other end is gone.
    EXPECT_TRUE(rt.ports().empty());
    EXPECT_EQ(background().evaluations.back().script, R"(window.__orvelExt.portDisconnected("p1");0)");
}

TEST_F(RuntimeTest, AConnectWithAnIdInUseCannotTakeThePortOver)
{
    auto& rt = make();
    rt.start();
    ready();
    auto popup = page();
    FakeTab tab(std::make_unique<FakeWebView>(rt.canvasConfiguration()));
    auto& content = static_cast<FakeWebView&>(tab.webView());
    content.url_ = "https://school.example/courses";
    rt.attachBridge(content);
    rt.registerTab(tab);

    popup->call("port.connect", {{"id", "p1"}, {"name", "popup"}});
    // Cleared after the rightful connect, so that any further portConnected would be seen.
    background().evaluations.clear();
    // A content script (handling the Canvas page's data) that learned the
    // id, and another page, try to connect with it.
    content.call("port.connect", {{"id", "p1"}, {"name", "stolen"}}, ContentWorld::extension);
    auto other = page("orvel-ext://extension/other.html");
    other->call("port.connect", {{"id", "p1"}, {"name", "stolen"}});
    EXPECT_TRUE(background().evaluations.empty()) << "no second portConnected";
    ASSERT_EQ(rt.ports().size(), 1u);
    // The opener is what decides where the background page's messages go, so it must still be the
    // popup.
    EXPECT_EQ(rt.ports().at("p1").opener.webView, popup->id());

    // The background's answers still reach the popup, never the others.
    background().call("port.post", {{"id", "p1"}, {"message", "\"secret\""}});
    // One script on the popup and none on the other two views: the message was neither copied nor
    // sent elsewhere.
    EXPECT_EQ(popup->evaluations.size(), 1u);
    EXPECT_TRUE(content.evaluations.empty());
    EXPECT_TRUE(other->evaluations.empty());
    // The content script may not speak on it either.
    content.call("port.post", {{"id", "p1"}, {"message", "1"}}, ContentWorld::extension);
    EXPECT_TRUE(background().evaluations.empty());
    // Its owner may connect it again (a reload of the same document).
    popup->call("port.connect", {{"id", "p1"}, {"name", "popup"}});
    // The connect is announced again, since a reloaded document starts a new conversation under
    // the old id.
    EXPECT_EQ(background().evaluations.size(), 1u);
    // The runtime is told while the view still exists, before the tab goes out of scope.
    rt.tabClosed(content);
}

TEST_F(RuntimeTest, SendersThatCloseWhileTheirMessageWaitsAreSafe)
{
    auto& rt = make();
    rt.start();
    // The background is not ready: both messages wait.
    std::vector<Json> delivered;
    // Keeps the sender of each message, which by then describes a page or tab that no longer
    // exists.
    background().responder = [&](const FakeWebView::Call& call) {
        delivered.push_back(Json::parse(call.arguments["sender"].get<std::string>()));
        return ScriptResult{Json("\"answer\""), std::nullopt};
    };

    auto popup = page("orvel-ext://extension/src/options/options.html");
    auto pageReply = popup->call("runtime.sendMessage", {{"message", "{\"type\":\"a\"}"}});

    auto tab = std::make_unique<FakeTab>(std::make_unique<FakeWebView>(rt.canvasConfiguration()));
    // A plain pointer into the tab, which owns the view. It must not be used after tab.reset().
    auto* content = static_cast<FakeWebView*>(&tab->webView());
    content->url_ = "https://school.example/courses/1";
    rt.attachBridge(*content);
    int id = rt.registerTab(*tab);
    rt.tabRecord(id)->url = "https://school.example/courses/1";
    // The reply slot is shared between the view and the test, so it can still be read after the
    // view is gone.
    auto tabReply = content->call("runtime.sendMessage", {{"message", "{\"type\":\"b\"}"}}, ContentWorld::extension);
    test::pumpFor(20);
    EXPECT_FALSE(*pageReply);
    EXPECT_FALSE(*tabReply);

    // Both close: the page window and the Canvas window with their views.
    auto record = rt.tabRecord(id);
    // In both cases the runtime hears of the closing first and the view is destroyed after it. The
    // tab's record was fetched before this, so that it can be looked at afterwards.
    rt.removePage(*popup);
    popup.reset();
    rt.tabClosed(*content);
    tab.reset();
    EXPECT_EQ(record->tab, nullptr) << "a closed tab's record points at no window";

    // The background comes up: both messages are delivered with the records
    // they had, and their replies go nowhere.
    ready();
    test::pumpUntil([&] { return delivered.size() == 2; }, 2000);
    ASSERT_EQ(delivered.size(), 2u);
    // The messages arrive in the order they were sent, each with the address it had when it was
    // sent.
    EXPECT_EQ(delivered[0]["url"], "orvel-ext://extension/src/options/options.html");
    EXPECT_EQ(delivered[1]["url"], "https://school.example/courses/1");
    EXPECT_EQ(delivered[1]["tab"]["id"], id);
    // Gives the replies time to arrive, since the empty slots below would mean little if they were
    // read at once.
    test::pumpFor(20);
    EXPECT_FALSE(*pageReply);
    EXPECT_FALSE(*tabReply);
}

TEST_F(RuntimeTest, EachCallIsJudgedAndNamedByTheDocumentItsViewShowsThen)
{
    auto& rt = make();
    rt.start();
    ready();
    std::vector<std::string> senders;
    // Notes the address that each message gives as its sender, in order of delivery.
    background().responder = [&](const FakeWebView::Call& call) {
        senders.push_back(Json::parse(call.arguments["sender"].get<std::string>())["url"].get<std::string>());
        return ScriptResult{Json("\"ok\""), std::nullopt};
    };
    const std::string popupURL = "orvel-ext://extension/src/popup/popup.html";
    const std::string optionsURL = "orvel-ext://extension/src/options/options.html";
    auto view = page(popupURL);
    // One view going from document to document: what it may do and the
    // sender its messages carry follow the document of each call, also
    // when it comes back to one it showed before.
    struct Step {
        std::string url;
        bool allowed;
    } steps[] = {
        {popupURL, true},
        {popupURL, true},
        {"https://evil.example/src/popup/popup.html", false},
        {optionsURL, true},
        {"about:blank", false},
        {"orvel-ext://extension:8/src/popup/popup.html", false},
        {popupURL, true},
        {optionsURL, true},
    };
    std::vector<std::string> expected;
    // The same view and registration serve all eight steps, so anything remembered from an earlier
    // document would show up as a wrong verdict or a wrong sender.
    for (const auto& step : steps) {
        view->url_ = step.url;
        size_t before = senders.size();
        Sent sent = await(view->call("runtime.sendMessage", {{"message", "{}"}}));
        if (!step.allowed) {
            EXPECT_EQ(sent, Sent({std::nullopt, "Not allowed"})) << step.url;
            // A second kind of call is tried too, to show that the refusal applies to the document
            // and not to sendMessage alone.
            EXPECT_EQ(await(view->call("storage.get")), Sent({std::nullopt, "Not allowed"})) << step.url;
            // The refusal must come before delivery, not in place of an answer that was already on
            // its way.
            EXPECT_EQ(senders.size(), before) << step.url << " reached the background";
            continue;
        }
        EXPECT_EQ(sent, Sent({"\"ok\"", std::nullopt})) << step.url;
        expected.push_back(step.url);
    }
    // Five of the eight steps are allowed, and the background page saw exactly these addresses in
    // this order.
    EXPECT_EQ(senders, expected);

    // Two calls that arrive before either is handled, across a navigation:
    // each keeps the document it came from.
    senders.clear();
    // The event loop does not run again until the first await, so the address changes between
    // calls while the earlier ones may still be pending.
    view->url_ = popupURL;
    auto first = view->call("runtime.sendMessage", {{"message", "{}"}});
    view->url_ = optionsURL;
    auto second = view->call("runtime.sendMessage", {{"message", "{}"}});
    view->url_ = "https://evil.example/";
    auto third = view->call("runtime.sendMessage", {{"message", "{}"}});
    EXPECT_EQ(await(first), Sent({"\"ok\"", std::nullopt}));
    EXPECT_EQ(await(second), Sent({"\"ok\"", std::nullopt}));
    // The third call came from a foreign document and is refused, although the two before it were
    // accepted.
    EXPECT_EQ(await(third), Sent({std::nullopt, "Not allowed"}));
    EXPECT_EQ(senders, (std::vector<std::string>{popupURL, optionsURL}));

    // A port opened after the view moved on names the document it moved to.
    view->url_ = popupURL;
    EXPECT_EQ(await(view->call("port.connect", {{"id", "p1"}, {"name", "n"}})), Sent({std::nullopt, std::nullopt}));
    ASSERT_FALSE(backgroundScripts().empty());
    EXPECT_NE(backgroundScripts().back().find("popup.html"), std::string::npos);
    view->url_ = optionsURL;
    EXPECT_EQ(await(view->call("port.connect", {{"id", "p2"}, {"name", "n"}})), Sent({std::nullopt, std::nullopt}));
    EXPECT_NE(backgroundScripts().back().find("options.html"), std::string::npos);
    // The second port must not carry the address of the document that opened the first.
    EXPECT_EQ(backgroundScripts().back().find("popup.html"), std::string::npos);

    // A page that is registered again starts from nothing, and one that is
    // no longer registered is refused whatever it showed before.
    rt.removePage(*view);
    view->url_ = popupURL;
    // The document would be allowed, so the refusal comes from the missing registration.
    EXPECT_EQ(await(view->call("runtime.sendMessage", {{"message", "{}"}})), Sent({std::nullopt, "Not allowed"}));
    rt.addPage(*view);
    // The bridge was never detached, so registering the page again is enough for its calls to be
    // served.
    EXPECT_EQ(await(view->call("runtime.sendMessage", {{"message", "{}"}})), Sent({"\"ok\"", std::nullopt}));
    EXPECT_EQ(senders.back(), popupURL);
    rt.removePage(*view);
}

TEST_F(RuntimeTest, StorageChangesReachTheBackgroundAndEveryPage)
{
    auto& rt = make();
    rt.start();
    auto popup = page();
    // The change happens before host.ready: the popup hears of it at once, and the script for the
    // background page has to wait.
    storage.set(ExtensionStorage::Area::session, {{"k", "v"}});
    // The key is new, so the change has a newValue and no oldValue. The object travels as JSON
    // text within a script string, followed by the name of the area.
    const std::string expected = R"(window.__orvelExt.storageChanged("{\"k\":{\"newValue\":\"v\"}}", "session");0)";
    ASSERT_EQ(popup->evaluations.size(), 1u);
    EXPECT_EQ(popup->evaluations[0].script, expected);
    EXPECT_TRUE(background().evaluations.empty()) << "held until the background is ready";
    ready();
    ASSERT_FALSE(background().evaluations.empty());
    // The held change comes out first, ahead of any launch event that host.ready sends.
    EXPECT_EQ(background().evaluations[0].script, expected);
}

TEST(RequestHook, AppSessionPostGainsPlatformFields)
{
    // The address comes from the configuration, so the cases follow it if it changes.
    const std::string session = AppConfig::appSessionURL().text();
    // Only an exact match of method and address with a JSON object as its body is changed: "post"
    // in small letters, a longer path or a list is left as it was. An existing platform is
    // overwritten, the token is kept, and the keys come out in alphabetical order.
    struct Case {
        std::string method, url;
        std::optional<std::string> body;
        std::optional<std::string> expected;
    } cases[] = {
        {"POST", session, R"({"token":"t","platform":"old"})",
         R"({"appBuild":")" + AppConfig::build() + R"(","deviceName":"Mac","platform":"macos","token":"t"})"},
        {"GET", session, R"({"token":"t"})", R"({"token":"t"})"},
        {"POST", session + "/other", R"({"token":"t"})", R"({"token":"t"})"},
        {"post", session, R"({"token":"t"})", R"({"token":"t"})"},
        {"POST", session, "[1]", "[1]"},
        {"POST", session, "not json", "not json"},
        {"POST", session, std::nullopt, std::nullopt},
    };
    // Each case is copied, because adjustRequest changes the body in place and the result is then
    // compared with the copy's expected text.
    for (auto c : cases) {
        ExtensionRuntime::adjustRequest(c.method, c.url, c.body);
        EXPECT_EQ(c.body, c.expected) << c.method << " " << c.url;
    }
}
