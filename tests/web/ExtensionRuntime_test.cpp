// The extension runtime with real WebKitGTK views, the real host scripts and
// a small test extension.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Shell/AppResources.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// The background answers in every style extensions use, records its launch
// events, and answers a few host-function messages.
const char* const kBackground = R"JS(
const events = [];
chrome.runtime.onInstalled.addListener((details) => events.push(["onInstalled", details]));
chrome.runtime.onStartup.addListener(() => events.push(["onStartup"]));
let portLog = [];
chrome.runtime.onConnect.addListener((port) => {
  portLog.push("connect " + port.name);
  port.onMessage.addListener((msg) => { portLog.push("got " + JSON.stringify(msg)); port.postMessage({echo: msg}); });
  port.onDisconnect.addListener(() => portLog.push("disconnect"));
});
let changes = [];
chrome.storage.onChanged.addListener((c, area) => changes.push([area, c]));
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message.type) {
  case "events": sendResponse({events}); return;
  case "promise": return Promise.resolve({style: "promise", from: sender.url});
  case "sync": sendResponse({style: "sync"}); return;
  case "later": setTimeout(() => sendResponse({style: "later"}), 50); return true;
  case "silent": return;
  case "sender": sendResponse(sender); return;
  case "ports": sendResponse({portLog}); return;
  case "changes": sendResponse({changes}); return;
  case "big": {
    // A large answer unlike the question: the text turned by one place.
    const answer = {back: message.text.slice(1) + message.text[0], length: message.text.length};
    if (message.style === "promise") return Promise.resolve(answer);
    if (message.style === "later") { setTimeout(() => sendResponse(answer), 10); return true; }
    sendResponse(answer); return;
  }
  case "echo": sendResponse({value: message.value, seen: JSON.stringify(message.value)}); return;
  case "host.canvasState": sendResponse({ok: true, state: "none"}); return;
  }
});
)JS";

// The version matters to the launch tests, which store "3.1.0", "3.0.0" or nothing before
// starting. The policy allows scripts from 'self' and no inline ones, which the XML test depends
// on.
const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "3.1.0",
  "background": {"service_worker": "background.js"},
  "content_security_policy": {"extension_pages": "script-src 'self'; object-src 'self'"}
})";

// Has no script of its own, so the `chrome` object the tests use in it comes from the host's
// scripts.
const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>page</title></head><body>page</body></html>)";

// Builds a runtime over a small extension written to a temporary directory, but leaves it
// unstarted, so that a test can first set the stored version, add files or take the scheme handler
// away. Tests then talk to the background either from a real page, through openPage and call, or
// straight from C++ through sendAsPage. Replies need the main loop, hence the pumping in nearly
// every step.
class RuntimeWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        test::writeFile(dir / "Extension" / "manifest.json", kManifest);
        test::writeFile(dir / "Extension" / "background.js", kBackground);
        test::writeFile(dir / "Extension" / "page.html", kPage);
        ASSERT_TRUE(test::copyHostScripts(dir / "Host"));

        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
    }
    void TearDown() override
    {
        // Reverse order of creation: the views came from the factory and their callbacks lead into
        // the runtime, which was given the factory by reference, as the factory was given the
        // environment. After a skipped SetUp these are null and the resets do nothing.
        pages.clear();
        runtime.reset();
        factory.reset();
        environment.reset();
    }

    // A failed assertion here returns from this helper and not from the test, which goes on with
    // the failure recorded.
    void startAndWait()
    {
        runtime->start();
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
    }

    // An extension page, registered (or not) as a live page.
    WebView& openPage(bool registered = true)
    {
        // The bridge is attached and the page registered before the load begins, so the page's
        // first script can already be answered. With `registered` false the host's scripts are
        // still there, but the runtime doesn't know the view.
        pages.push_back(factory->makeWebView(runtime->extensionConfiguration("page")));
        WebView& page = *pages.back();
        runtime->attachBridge(page);
        if (registered)
            runtime->addPage(page);
        bool loaded = false;
        page.onLoadFinished = [&loaded] { loaded = true; };
        page.load("orvel-ext://extension/page.html");
        EXPECT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
        // The callback refers to the local `loaded`, so it must be gone before this function
        // returns; a later load would otherwise write to a dead variable.
        page.onLoadFinished = nullptr;
        return page;
    }

    // Runs an async function body in a view and returns its result.
    ScriptResult call(WebView& view, const std::string& body, ContentWorld world = ContentWorld::page)
    {
        return test::callInView(view, body, world);
    }

    Json sendAsPage(Json message) { return test::sendAsPage(*runtime, message); }

    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::vector<std::unique_ptr<WebView>> pages;
};

} // namespace

TEST_F(RuntimeWebTest, BackgroundStartsAndGetsTheLaunchEventsOfAFirstInstall)
{
    // The start is awaited inside the capture, because the line about the running version is
    // written during it.
    std::string log = test::captureStderr([&] { startAndWait(); });
    EXPECT_NE(log.find("[Orvel] info: Extension 3.1.0 is running"), std::string::npos) << log;
    // Launch events are scripts queued for the page; give them a turn.
    Json answer;
    // Being ready doesn't mean that the launch events have been handled, so the background is
    // asked again until its list has an entry.
    ASSERT_TRUE(test::pumpUntil([&] {
        answer = sendAsPage({{"type", "events"}});
        return answer.contains("events") && !answer["events"].empty();
    }, 10000)) << answer.dump();
    EXPECT_EQ(answer["events"], Json::parse(R"([["onInstalled",{"reason":"install"}]])"));
    // The version is stored once the install has been announced; the next launch compares the
    // manifest's version with it.
    EXPECT_EQ(defaults.string("extensionVersionInstalled"), "3.1.0");
}

TEST_F(RuntimeWebTest, SameVersionLaunchGetsOnlyTheStartupEvent)
{
    // Stored and manifest versions are equal, so this launch is neither an install nor an update.
    defaults.set("extensionVersionInstalled", "3.1.0");
    startAndWait();
    Json answer;
    ASSERT_TRUE(test::pumpUntil([&] {
        answer = sendAsPage({{"type", "events"}});
        return answer.contains("events") && !answer["events"].empty();
    }, 10000)) << answer.dump();
    // The wait above ends at the first event. Asking again a little later catches an onInstalled
    // that arrives after onStartup.
    test::pumpFor(100);
    answer = sendAsPage({{"type", "events"}});
    EXPECT_EQ(answer["events"], Json::parse(R"([["onStartup"]])"));
}

TEST_F(RuntimeWebTest, UpdateLaunchGetsInstalledThenStartup)
{
    defaults.set("extensionVersionInstalled", "3.0.0");
    startAndWait();
    Json answer;
    ASSERT_TRUE(test::pumpUntil([&] {
        answer = sendAsPage({{"type", "events"}});
        // The two events may be seen one at a time, so a non-empty list isn't enough here.
        return answer.contains("events") && answer["events"].size() == 2;
    }, 10000)) << answer.dump();
    EXPECT_EQ(answer["events"],
              Json::parse(R"([["onInstalled",{"previousVersion":"3.0.0","reason":"update"}],["onStartup"]])"));
}

TEST_F(RuntimeWebTest, PageMessagesReachTheBackgroundInEveryReplyStyle)
{
    startAndWait();
    WebView& page = openPage();
    // In the "silent" case the listener returns without calling sendResponse, and sendMessage
    // resolves to undefined. That has no JSON form, so the script turns it into the string
    // "undefined" before returning it.
    struct Case {
        const char* type;
        const char* expected; // JSON of what sendMessage resolved to
    } cases[] = {
        {"promise", R"({"from":"orvel-ext://extension/page.html","style":"promise"})"},
        {"sync", R"({"style":"sync"})"},
        {"later", R"({"style":"later"})"},
        {"silent", "\"undefined\""},
    };
    for (const auto& c : cases) {
        ScriptResult r = call(page, std::string("const a = await chrome.runtime.sendMessage({type: '") + c.type
                                        + "'}); return a === undefined ? 'undefined' : a;");
        ASSERT_FALSE(r.error) << c.type << ": " << *r.error;
        EXPECT_EQ(r.value.value_or(Json()), Json::parse(c.expected)) << c.type;
    }
    // The callback form too.
    ScriptResult r = call(page, "return await new Promise(ok => chrome.runtime.sendMessage({type: 'sync'}, ok));");
    // The callback form gives no promise to wait for, so the script wraps it in one of its own.
    EXPECT_EQ(r.value.value_or(Json()), Json::parse(R"({"style":"sync"})"));
}

// 1 MiB of text with quotes, escapes, NUL, non-ASCII and a surrogate pair,
// built the same way in the page for each case.
const char* const kBigText = R"JS(
const unit = "ab\"c\\d\n\u0000é€😀 ";
let text = "";
while (text.length < 1048576) text += unit;
text = text.slice(0, 1048576 - 1) + "Z";
)JS";

// The limit is counted in UTF-16 units, not bytes. The repeated unit has 13 of them, and 1048575 =
// 80659 * 13 + 8, so the cut falls after the NUL and doesn't split the emoji's surrogate pair; "Z"
// then fills the last place.
TEST_F(RuntimeWebTest, AMebibyteMessageAndItsMebibyteAnswerArriveIntactInEveryReplyStyle)
{
    startAndWait();
    WebView& page = openPage();
    struct Case {
        const char* name;
        const char* send; // an expression for the answer to {type: "big", style, text}
    } cases[] = {
        {"promise", "chrome.runtime.sendMessage({type: 'big', style: 'promise', text})"},
        {"sendResponse", "chrome.runtime.sendMessage({type: 'big', style: 'sync', text})"},
        {"later", "chrome.runtime.sendMessage({type: 'big', style: 'later', text})"},
        {"callback", "new Promise(ok => chrome.runtime.sendMessage({type: 'big', style: 'sync', text}, ok))"},
        {"callback later", "new Promise(ok => chrome.runtime.sendMessage({type: 'big', style: 'later', text}, ok))"},
    };
    for (const auto& c : cases) {
        // The answer is compared inside the page, so only a length and a boolean come back through
        // callInView, and a fault there with large or odd text can't be mistaken for one in
        // messaging.
        ScriptResult r = call(page, std::string(kBigText) + "const a = await " + c.send + ";\n"
                                        + "return {length: a.length, intact: a.back === text.slice(1) + text[0]};");
        ASSERT_FALSE(r.error) << c.name << ": " << *r.error;
        EXPECT_EQ(r.value.value_or(Json()), Json::parse(R"({"length":1048576,"intact":true})")) << c.name;
    }

    // A port carries the same both ways.
    ScriptResult r = call(page, std::string(kBigText) + R"JS(
        const port = chrome.runtime.connect({name: "big"});
        const reply = await new Promise(ok => { port.onMessage.addListener(ok); port.postMessage({text}); });
        port.disconnect();
        return {intact: reply.echo.text === text};)JS");
    ASSERT_FALSE(r.error) << *r.error;
    // The background's port listener wraps what it gets as {echo: msg}, so `reply.echo.text` has
    // crossed the port twice.
    EXPECT_EQ(r.value.value_or(Json()), Json::parse(R"({"intact":true})"));
}

// Texts that an encoding on the way could change: quotes and backslashes,
// controls, lone surrogates of both kinds, characters beyond the basic plane,
// and a large text (no NUL: that case is above).
const char* const kAwkwardValues = R"JS(
let big = "";
while (big.length < 2 * 1048576) big += "q\"b\\s\\\"\u2028\ud83d\ude00\u00e9 ";
const values = {
  "quotes and backslashes": 'say "hi" \\ \\\\ \\" "\\',
  "controls": "\b\f\n\r\t\u0001\u001f\u007f",
  "a lone high surrogate": "a\ud800b",
  "a lone low surrogate at the end": "end\udc00",
  "surrogates the wrong way round": "\udc00\ud800",
  "a pair beside a lone one": "\ud83d\ude00\ud83d",
  "JSON as text": '{"message":"{\\"x\\":1}"}',
  "keys that need escaping": {'a"b': {"c\\d": ["\ud800", 1.5, null, true]}},
  "a large text": big,
};
)JS";

TEST_F(RuntimeWebTest, AwkwardMessagesSurviveBothWaysAndTheMessageTravelsOutsideTheArguments)
{
    startAndWait();
    WebView& page = openPage();
    // What the page hands the bridge: the message in its own field, written
    // once, and arguments that do not repeat it.
    std::vector<Json> envelopes;
    // The runtime's handler is kept and wrapped, not replaced: the wrapper notes the envelope,
    // then passes the call on along with the reply object, which the bridge needs to answer the
    // page.
    auto bridge = page.onScriptMessage;
    page.onScriptMessage = [&](const Json& body, ContentWorld world, std::unique_ptr<ScriptReply> reply) {
        if (json::stringOr(body, "op") == "runtime.sendMessage")
            envelopes.push_back(body);
        bridge(body, world, std::move(reply));
    };
    // `seen` is the background's own stringify of what arrived, so it proves the way there;
    // `value` proves the way back. JSON.stringify writes a lone surrogate as an escape, which lets
    // the texts be compared; plain strings are compared directly as well.
    ScriptResult r = call(page, std::string(kAwkwardValues) + R"JS(
        const out = {};
        for (const [name, value] of Object.entries(values)) {
          const a = await chrome.runtime.sendMessage({type: "echo", value});
          const text = JSON.stringify(value);
          out[name] = a.seen === text && JSON.stringify(a.value) === text
                      && (typeof value !== "string" || a.value === value);
        }
        return out;)JS");
    // The wrapper refers to `envelopes` and `bridge` on this stack frame, and the view outlives
    // them, so the runtime's own handler goes back before any assertion can return.
    page.onScriptMessage = bridge;
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_TRUE(r.value && r.value->is_object()) << (r.value ? r.value->dump() : "no value");
    // One entry per value in the script. Without the count, an empty object would pass the loop
    // below without checking anything.
    ASSERT_EQ(r.value->size(), 9u);
    for (const auto& [name, intact] : r.value->items())
        EXPECT_EQ(intact, Json(true)) << name;

    ASSERT_EQ(envelopes.size(), 9u);
    for (const Json& body : envelopes) {
        // The arguments stay an empty object, so the large text isn't carried or escaped a second
        // time inside them.
        EXPECT_EQ(body.value("args", ""), "{}");
        ASSERT_TRUE(body.contains("message") && body["message"].is_string());
        // The page's own JSON text: a lone surrogate stays an escape that a
        // strict parser here would refuse, which is why nothing here parses it.
        EXPECT_EQ(body["message"].get<std::string>().rfind(R"({"type":"echo","value":)", 0), 0u);
    }
    // Values are sent in the order they are written, so the last envelope holds the large text. It
    // has at least 2 * 1048576 UTF-16 units, and neither UTF-8 nor JSON escaping makes it shorter.
    EXPECT_GT(envelopes.back()["message"].get<std::string>().size(), 2u * 1048576);
}

TEST_F(RuntimeWebTest, UnknownViewsAreRefused)
{
    startAndWait();
    // This page has the bridge and the host's scripts but was never added with addPage, so its
    // call gets as far as the runtime and is refused there. The refusal reaches the script as a
    // rejected promise.
    WebView& stranger = openPage(false);
    ScriptResult r = call(stranger, "try { await chrome.storage.local.get(null); return 'answered'; } "
                                    "catch (e) { return e.message; }");
    EXPECT_EQ(r.value.value_or(Json()), Json("Not allowed"));
}

TEST_F(RuntimeWebTest, CanvasTabContentScriptsAreConfinedAndThePageCannotReachTheHandler)
{
    startAndWait();
    // The least a tab needs for the runtime: a view and no window. It stands in for a real tab
    // controller, so the test does the registering and the bookkeeping itself.
    struct Tab : ExtensionTab {
        std::unique_ptr<WebView> view;
        WebView& webView() override { return *view; }
        Window* window() override { return nullptr; }
    } tab;
    tab.view = factory->makeWebView(runtime->canvasConfiguration());
    runtime->attachBridge(*tab.view);
    int id = runtime->registerTab(tab);
    bool loaded = false;
    tab.view->onLoadFinished = [&] { loaded = true; };
    tab.view->loadHTML("<!doctype html><title>Canvas</title><p>course</p>", "https://school.example/courses/1");
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
    // No controller follows this view's navigation, so the test writes the address into the tab's
    // record by hand.
    runtime->tabRecord(id)->url = "https://school.example/courses/1";

    // The site's own scripts see no handler and no extension globals.
    ScriptResult page = call(*tab.view, "return [typeof window.webkit?.messageHandlers?.orvelExt, "
                                         "typeof window.__orvelConfig, typeof window.__orvelExt].join(',');");
    EXPECT_EQ(page.value.value_or(Json()), Json("undefined,undefined,undefined"));

    // The content-script world has the shim; only sendMessage goes through.
    ScriptResult denied = call(*tab.view, "try { await chrome.storage.local.get(null); return 'answered'; } "
                                          "catch (e) { return e.message; }", ContentWorld::extension);
    // The tab is registered, so this refusal is about the operation: the text names it, and
    // sendMessage from the same world succeeds just below.
    EXPECT_EQ(denied.value.value_or(Json()), Json("storage.get is not available to content scripts."));
    ScriptResult sender = call(*tab.view, "return await chrome.runtime.sendMessage({type: 'sender'});",
                               ContentWorld::extension);
    ASSERT_FALSE(sender.error) << *sender.error;
    ASSERT_TRUE(sender.value);
    // The origin is scheme and host alone, without "/courses/1". The tab's id is the one
    // registerTab returned, and frame 0 is the main frame.
    EXPECT_EQ((*sender.value)["origin"], "https://school.example");
    EXPECT_EQ((*sender.value)["tab"]["id"], id);
    EXPECT_EQ((*sender.value)["frameId"], 0);
    // The runtime was given `tab` by reference and lives until TearDown, so it has to let go of
    // the tab before this local is destroyed.
    runtime->contextEnded(*tab.view);
}

TEST_F(RuntimeWebTest, PortsCarryMessagesBothWaysAndCloseWithThePage)
{
    startAndWait();
    WebView& page = openPage();
    ScriptResult r = call(page, R"JS(
        const port = chrome.runtime.connect({name: "sync"});
        const reply = await new Promise(ok => { port.onMessage.addListener(ok); port.postMessage({n: 1}); });
        return reply;)JS");
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.value.value_or(Json()), Json::parse(R"({"echo":{"n":1}})"));
    // The script never disconnects, so its port is still open after the call has returned.
    EXPECT_EQ(runtime->ports().size(), 1u);

    // Removing the page ends its ports at once on this side, but the background hears of it later.
    // That is why the log is polled for its third entry, "disconnect".
    runtime->removePage(page);
    EXPECT_TRUE(runtime->ports().empty());
    Json log;
    ASSERT_TRUE(test::pumpUntil([&] {
        log = sendAsPage({{"type", "ports"}});
        return log.contains("portLog") && log["portLog"].size() == 3;
    }, 10000)) << log.dump();
    EXPECT_EQ(log["portLog"], Json::parse(R"(["connect sync","got {\"n\":1}","disconnect"])"));
}

TEST_F(RuntimeWebTest, StorageChangesReachEveryContext)
{
    startAndWait();
    WebView& page = openPage();
    // The listener is added before the write, so the change can't slip past it. The key had no
    // value before, which is why the change has a newValue and no oldValue.
    ScriptResult r = call(page, R"JS(
        const seen = new Promise(ok => chrome.storage.onChanged.addListener((c, area) => ok({c, area})));
        await chrome.storage.local.set({orvelPrefs: {autoSync: true}});
        return await seen;)JS");
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.value.value_or(Json()), Json::parse(R"({"area":"local","c":{"orvelPrefs":{"newValue":{"autoSync":true}}}})"));
    Json changes;
    ASSERT_TRUE(test::pumpUntil([&] {
        changes = sendAsPage({{"type", "changes"}});
        return changes.contains("changes") && !changes["changes"].empty();
    }, 10000));
    // The background keeps [area, changes] pairs, so the first index picks the event and the
    // second the area.
    EXPECT_EQ(changes["changes"][0][0], "local");
    EXPECT_EQ(storage.value("orvelPrefs"), (Json{{"autoSync", true}}));
}

TEST_F(RuntimeWebTest, KilledBackgroundIsRestartedAndQueuedCallsAreServed)
{
    startAndWait();
    // The wait for the background to go down sits inside the capture, so that the warning about
    // the restart is in the log. It also makes sure the next question isn't answered by the old
    // page.
    std::string log = test::captureStderr([&] {
        runtime->background()->terminateWebProcess();
        ASSERT_TRUE(test::pumpUntil([&] { return !runtime->backgroundReady(); }, 10000));
    });
    EXPECT_NE(log.find("The extension's background page stopped; starting it again"), std::string::npos);
    // Asked while it restarts: served after the next host.ready.
    Json answer = sendAsPage({{"type", "sync"}});
    // sendAsPage waits for its answer, so getting one here means that the call was held over the
    // restart and not dropped.
    EXPECT_EQ(answer, (Json{{"style", "sync"}}));
    EXPECT_TRUE(runtime->backgroundReady());

    std::string hostAnswer;
    bool done = false;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // variable that lives until the wait is over; calling a temporary one would leave them
    // dangling at the first suspension.
    auto host = [&]() -> Task<void> {
        // The name gets a "host." prefix on its way: the background answers it as the message type
        // "host.canvasState". The answer comes back as JSON text, which is parsed before
        // comparing.
        hostAnswer = co_await runtime->host("canvasState", {});
        done = true;
    };
    spawnNow(host());
    ASSERT_TRUE(test::pumpUntil([&] { return done; }, 10000));
    EXPECT_EQ(json::parse(hostAnswer), (Json{{"ok", true}, {"state", "none"}}));
}

TEST_F(RuntimeWebTest, APageViewSentToTheWebKeepsNoPowersAndTheAddressGoesToItsOpener)
{
    startAndWait();
    storage.set(ExtensionStorage::Area::local, {{"orvelUserEmail", "me@example.com"}});
    // Built by hand instead of with openPage, because addPage needs the extra function that takes
    // addresses the page may not go to itself.
    pages.push_back(factory->makeWebView(runtime->extensionConfiguration("page")));
    WebView& page = *pages.back();
    runtime->attachBridge(page);
    std::vector<std::string> routed;
    runtime->addPage(page, [&](const Url& url) { routed.push_back(url.text()); });
    bool loaded = false;
    page.onLoadFinished = [&loaded] { loaded = true; };
    page.load("orvel-ext://extension/page.html");
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));

    // A script of the page sends the view to a web address: it stays, and
    // the address goes to the opener.
    call(page, "location.href = 'https://www.example.test/next'; return true;");
    ASSERT_TRUE(test::pumpUntil([&] { return !routed.empty(); }, 10000));
    EXPECT_EQ(routed, std::vector<std::string>{"https://www.example.test/next"});
    // The address is handed on before it is certain that the view stays put; the pause gives a
    // navigation that wasn't stopped time to show.
    test::pumpFor(200);
    EXPECT_EQ(page.url(), std::optional<std::string>("orvel-ext://extension/page.html"));
    // Refusing the navigation costs the page nothing: it can still read the extension's storage.
    EXPECT_EQ(call(page, "return (await chrome.storage.local.get('orvelUserEmail')).orvelUserEmail;").value,
              Json("me@example.com"));

    // Should a web document reach the view anyway, it gets neither the
    // extension's scripts nor an answer from the bridge, even holding the
    // key.
    page.decideNavigation = nullptr;
    // The earlier load callback is still set and writes to this same flag, so it has to be cleared
    // or the wait would end at once.
    loaded = false;
    page.loadHTML("<!doctype html><title>web</title><p>web page</p>", "https://evil.example.test/");
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
    page.onLoadFinished = nullptr;
    // The bridge key is passed in as an argument named `key`. The message handler can be reached
    // from this document, so the script calls it directly, once without the key and once with it.
    ScriptResult web = test::callInView(page, R"JS(
const handler = window.webkit.messageHandlers.orvelExt;
const results = [typeof window.chrome, typeof window.__orvelConfig, typeof window.__orvelBridgeKey];
for (const body of [{op: "storage.get", args: "{}"}, {op: "storage.get", args: "{}", key}]) {
  try { results.push("answered " + await handler.postMessage(body)); } catch (e) { results.push(e.message); }
}
return results.join(",");
)JS", ContentWorld::page, {{"key", runtime->bridgeKey()}});
    // Three missing globals, then two refusals: knowing the key doesn't make up for a document
    // that isn't the extension's.
    EXPECT_EQ(web.value.value_or(Json()), Json("undefined,undefined,undefined,Not allowed,Not allowed"))
        << web.error.value_or("");
}

TEST_F(RuntimeWebTest, AnInlineScriptInAnXmlFileOfTheExtensionDoesNotRun)
{
    // The title tells the outcome: it stays "xml" unless the inline script runs and changes it to
    // "inline ran".
    const char* xhtml = R"(<?xml version="1.0" encoding="utf-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>xml</title></head>
<body><script>document.title = "inline ran";</script><p>xml page</p></body></html>)";
    test::writeFile(dir / "Extension" / "inline.xml", xhtml);
    // The same document under an upper-case name with another ending, so that a rule tied to the
    // exact spelling of ".xml" would be caught.
    test::writeFile(dir / "Extension" / "INLINE.XHTML", xhtml);
    startAndWait();
    for (const char* path : {"inline.xml", "INLINE.XHTML"}) {
        SCOPED_TRACE(path);
        pages.push_back(factory->makeWebView(runtime->extensionConfiguration("page")));
        WebView& page = *pages.back();
        runtime->attachBridge(page);
        runtime->addPage(page);
        bool loaded = false;
        page.onLoadFinished = [&loaded] { loaded = true; };
        page.load(std::string("orvel-ext://extension/") + path);
        ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
        page.onLoadFinished = nullptr;
        // Gives a script that runs after the load time to change the title before it is read.
        test::pumpFor(200);
        // The document is there, its inline script did not run.
        ScriptResult r = call(page, "return document.title + '|' + document.querySelector('p').textContent;");
        // The paragraph's text shows that the document was parsed and displayed; an unchanged
        // title alone could also mean that it never loaded properly.
        EXPECT_EQ(r.value.value_or(Json()), Json("xml|xml page")) << r.error.value_or("");
    }
}

TEST_F(RuntimeWebTest, ABackgroundThatFailsToLoadIsLoggedAndComesUp)
{
    // The scheme answers nothing at first: the background's load fails.
    factory->setSchemeHandler(nullptr);
    std::string log = test::captureStderr([&] {
        runtime->start();
        bool failed = false;
        // start() has already set the runtime's own failure handler. The test wraps a copy of it
        // and calls it first to last, so whatever the runtime does on a failure still happens. The
        // load fails later, from the main loop, so wrapping it here is early enough.
        auto reported = runtime->background()->onLoadFailed;
        ASSERT_TRUE(reported);
        runtime->background()->onLoadFailed = [&failed, reported](const std::string& error) {
            failed = true;
            reported(error);
        };
        ASSERT_TRUE(test::pumpUntil([&] { return failed; }, 20000));
        EXPECT_FALSE(runtime->backgroundReady());
        // Served again: the next try loads it and waiters are answered.
        factory->setSchemeHandler(&runtime->schemeHandler());
        // The test gives the handler back but starts nothing itself: becoming ready depends on the
        // runtime loading the page again.
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000));
    });
    EXPECT_NE(log.find("[Orvel] error: The extension's background page did not load: "), std::string::npos) << log;
    EXPECT_NE(log.find("[Orvel] warn: Loading the extension's background page again"), std::string::npos) << log;
    // The background that came up late answers like one that loaded the first time.
    EXPECT_EQ(sendAsPage({{"type", "sync"}}), (Json{{"style", "sync"}}));
}
