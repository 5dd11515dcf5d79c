// Canvas tabs in real WebKitGTK views with the real host shim: content
// scripts from the manifest, scripting.executeScript, tabs.query and the
// tab events that reach the background page.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Shell/AppResources.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// Each test writes a small extension into a temporary directory, starts a new runtime on it, loads
// pages into tabs with openTab or load, and compares what the page's world, the extension's world
// and the background script saw. The background script keeps messages and tab events in arrays
// that the tests fetch through sendAsPage. Answers arrive asynchronously, so the tests pump until
// a condition holds instead of checking once. SetUp has to have seen the background ready before a
// tab opens. The expected values rely on the first tab of a new runtime having the id 10.
const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"},
  "content_scripts": [
    {"matches": ["https://*.canvas.test/*"], "js": ["content/marker.js", "content/broken.js", "content/hello.js"]}
  ]
})";

// Records what reaches it and runs scripting calls for the test.
const char* const kBackground = R"JS(
const seen = [];
const tabEvents = [];
chrome.tabs.onUpdated.addListener((id, change, tab) => tabEvents.push(["onUpdated", id, change, tab.url, tab.title]));
chrome.tabs.onActivated.addListener((info) => tabEvents.push(["onActivated", info]));
chrome.tabs.onRemoved.addListener((id, info) => tabEvents.push(["onRemoved", id, info]));
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message.type) {
  case "content.hello": seen.push({message, tabId: sender.tab.id, url: sender.url}); sendResponse({welcome: true}); return;
  case "seen": sendResponse({seen}); return;
  case "tabEvents": sendResponse({tabEvents}); return;
  case "query": chrome.tabs.query(message.query).then((tabs) => sendResponse({tabs})); return true;
  }
});
)JS";

// The content scripts: a global in their own world, a script that throws,
// and a message to the background that records its answer on the page.
const char* const kMarker = "window.contentMarker = (window.contentMarker || 0) + 1;";
// Stands between marker.js and hello.js in the manifest, so the greeting that still arrives shows
// that a throw in one file does not stop the files after it.
const char* const kBroken = "throw new Error('broken on purpose');";
// The marker is sent along to show order and shared world: it is 1 only if marker.js ran earlier
// in the same world. The answer goes into a data attribute because the DOM is the one place where
// a script in the page's world can read it.
const char* const kHello = R"JS(
chrome.runtime.sendMessage({type: "content.hello", marker: window.contentMarker}).then((answer) => {
  document.body.dataset.answer = JSON.stringify(answer);
});
)JS";

// Real web views, fake windows: what the tabs see of a window is whether it
// is on screen.
class TabsWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before anything is built. GoogleTest still calls TearDown
        // then, which finds null pointers and an empty vector to clear.
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        // The extension's files and the host scripts have to be on disk before the runtime is
        // built on their two directories.
        test::writeFile(dir / "Extension" / "manifest.json", kManifest);
        test::writeFile(dir / "Extension" / "background.js", kBackground);
        test::writeFile(dir / "Extension" / "content" / "marker.js", kMarker);
        test::writeFile(dir / "Extension" / "content" / "broken.js", kBroken);
        test::writeFile(dir / "Extension" / "content" / "hello.js", kHello);
        ASSERT_TRUE(test::copyHostScripts(dir / "Host"));

        // Built from the bottom up: the factory takes the environment by reference, and the
        // runtime and the platform both refer to the factory.
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        platform.factory = factory.get();
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->start();
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
    }
    // Users go before what they use: the tabs were given the runtime and the Canvas window by
    // reference, and the runtime was given the factory. A different order would leave a living
    // object with a reference to a destroyed one.
    void TearDown() override
    {
        tabs.clear();
        canvas.reset();
        runtime.reset();
        factory.reset();
        environment.reset();
    }

    // A Canvas window showing `html` as the page at `url`, loaded.
    CanvasWindowController& openTab(const std::string& url, const std::string& html)
    {
        // Held by pointer, so the reference returned here stays valid when a later openTab makes
        // the vector grow. All tabs share the one Canvas window.
        tabs.push_back(std::make_unique<CanvasWindowController>(*runtime, nullptr, platform, canvasWindow(), std::nullopt, std::nullopt));
        CanvasWindowController& tab = *tabs.back();
        tab.window()->present();
        // A failed ASSERT in load returns from load only. The tab is still returned and the test
        // goes on, with the failure recorded.
        load(tab, url, html);
        return tab;
    }
    // Shows the given HTML as if it had come from the URL, so no server is needed, and returns
    // once the tab's record has both the URL and a completed status.
    void load(CanvasWindowController& tab, const std::string& url, const std::string& html)
    {
        auto rec = runtime->tabRecord(tab.tabID);
        ASSERT_TRUE(rec);
        // Without this, loading the same address twice would end the wait at once: the record
        // would still say "complete" with that URL from the earlier load.
        rec->status = "loading";
        tab.webView().loadHTML(html, url);
        ASSERT_TRUE(test::pumpUntil([&] { return rec->status == "complete" && rec->url == url; }, 20000)) << url;
    }

    ScriptResult call(WebView& view, const std::string& body, ContentWorld world)
    {
        return test::callInView(view, body, world);
    }

    // Returns the object the background handed to sendResponse, so the payload sits under a key
    // such as "seen", "tabEvents" or "tabs".
    Json sendAsPage(Json message) { return test::sendAsPage(*runtime, message); }

    // Declared first and so destroyed last, after the members that work with files beneath it.
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    test::WebPlatform platform;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<CanvasWindow> canvas;
    // In order of opening, so tabs[0] is the first tab.
    std::vector<std::unique_ptr<CanvasWindowController>> tabs;
    // The one Canvas window the tabs go in, made with the first.
    CanvasWindow& canvasWindow()
    {
        // Made on demand rather than with the fixture, because the platform gets its factory only
        // in SetUp.
        if (!canvas)
            canvas = std::make_unique<CanvasWindow>(platform, defaults);
        return *canvas;
    }
};

// The inline script sets pageOwn in the page's world, which gives the isolation checks a global to
// look for from the other side.
const char* const kCoursePage =
    "<!doctype html><html><head><title>Course 1</title></head><body><script>window.pageOwn = 'page';</script>"
    "<p>course</p></body></html>";

} // namespace

TEST_F(TabsWebTest, ManifestContentScriptsRunInTheirOwnWorldAndReachTheBackground)
{
    // The load runs inside the capture because the warning about broken.js is written while
    // content scripts are injected. A failed ASSERT in here leaves only the lambda, so the checks
    // below still run.
    std::string log = test::captureStderr([&] {
        auto& tab = openTab("https://school.canvas.test/courses/1", kCoursePage);
        // The content script's answer from the background lands in the DOM,
        // which both worlds share.
        ASSERT_TRUE(test::pumpUntil([&] {
            // Until the answer is there the script returns an empty string, which differs from the
            // expected JSON and keeps the pump going.
            ScriptResult r = call(tab.webView(), "return document.body.dataset.answer || '';", ContentWorld::page);
            return r.value && *r.value == Json(R"({"welcome":true})");
        }, 10000));

        // The page's own scripts cannot see the content scripts' globals, and
        // the content scripts do not see the page's.
        ScriptResult page = call(tab.webView(), "return [typeof window.contentMarker, typeof window.chrome, window.pageOwn].join(',');",
                                 ContentWorld::page);
        // The third value proves that the page's script did run, so the two "undefined" results
        // come from the separation of the worlds and not from an idle page.
        EXPECT_EQ(page.value.value_or(Json()), Json("undefined,undefined,page"));
        ScriptResult content = call(tab.webView(), "return [window.contentMarker, typeof window.pageOwn].join(',');",
                                    ContentWorld::extension);
        // marker.js adds 1 on every run in a document, so a second injection would show as 2.
        EXPECT_EQ(content.value.value_or(Json()), Json("1,undefined")) << "each file ran once";
    });
    EXPECT_NE(log.find("[Orvel] warn: Content script content/broken.js failed: "), std::string::npos) << log;

    Json seen = sendAsPage({{"type", "seen"}});
    ASSERT_EQ(seen["seen"].size(), 1u) << seen.dump();
    EXPECT_EQ(seen["seen"][0]["message"], (Json{{"type", "content.hello"}, {"marker", 1}}));
    EXPECT_EQ(seen["seen"][0]["tabId"], 10);
    EXPECT_EQ(seen["seen"][0]["url"], "https://school.canvas.test/courses/1");
}

TEST_F(TabsWebTest, PagesOutsideTheRulesGetNoContentScripts)
{
    auto& tab = openTab("https://elsewhere.test/", kCoursePage);
    // An absence has no event to wait for, so a fixed pause gives a late injection time to show
    // itself before the checks.
    test::pumpFor(200);
    ScriptResult content = call(tab.webView(), "return typeof window.contentMarker;", ContentWorld::extension);
    EXPECT_EQ(content.value.value_or(Json()), Json("undefined"));
    EXPECT_FALSE(runtime->tabRecord(tab.tabID)->injected);
}

TEST_F(TabsWebTest, TabsQueryAnswersTheTabWithItsURLAndTitle)
{
    openTab("https://school.canvas.test/courses/1", kCoursePage);
    // The engine may report the page's title only after the load finished.
    Json answer;
    ASSERT_TRUE(test::pumpUntil([&] {
        // The background's "query" case returns true because tabs.query answers through a promise;
        // that keeps the reply channel open until sendResponse is called. Each poll replaces the
        // answer, and the checks below read the last one.
        answer = sendAsPage({{"type", "query"}, {"query", {{"url", "https://*.canvas.test/*"}}}})["tabs"];
        return answer.is_array() && answer.size() == 1 && answer[0]["title"] == "Course 1";
    }, 10000)) << answer.dump();
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["id"], 10);
    EXPECT_EQ(answer[0]["url"], "https://school.canvas.test/courses/1");
    EXPECT_EQ(answer[0]["title"], "Course 1");
    EXPECT_EQ(answer[0]["status"], "complete");
    EXPECT_EQ(answer[0]["active"], true);
    // The open tab does not match this pattern, and the result is an empty array, not null or an
    // error.
    EXPECT_EQ(sendAsPage({{"type", "query"}, {"query", {{"url", "https://other.test/*"}}}})["tabs"], Json::array());
}

TEST_F(TabsWebTest, NavigationSendsOnUpdatedToTheBackground)
{
    auto& tab = openTab("https://school.canvas.test/courses/1", kCoursePage);
    // A second load in the same tab: the recorded events now hold both addresses, so the checks
    // below compare the URL as well as the status.
    load(tab, "https://school.canvas.test/courses/2",
         "<!doctype html><html><head><title>Course 2</title></head><body>two</body></html>");
    Json events;
    ASSERT_TRUE(test::pumpUntil([&] {
        events = sendAsPage({{"type", "tabEvents"}})["tabEvents"];
        // An onUpdated entry is [name, id, change, url, title]. The name is tested first because
        // other events have a different layout; onActivated, for one, has just two elements.
        for (const auto& e : events)
            if (e[0] == "onUpdated" && e[2].value("status", "") == "complete" && e[3] == "https://school.canvas.test/courses/2")
                return true;
        return false;
    }, 10000)) << events.dump();
    bool sawLoading = false;
    // Reads each entry as an onUpdated of tab 10, with the id at index 1 and the change at index
    // 2. The "loading" change must itself carry the new URL.
    for (const auto& e : events) {
        EXPECT_EQ(e[1], 10);
        if (e[2].value("status", "") == "loading" && e[2].value("url", "") == "https://school.canvas.test/courses/2")
            sawLoading = true;
    }
    EXPECT_TRUE(sawLoading) << events.dump();
    // WebKit reports the title of the new page on its own, after the load.
    ASSERT_TRUE(test::pumpUntil([&] {
        events = sendAsPage({{"type", "tabEvents"}})["tabEvents"];
        // Compares the whole change object, so an event that also carried a status or URL would
        // not match.
        return !events.empty() && events.back()[2] == Json{{"title", "Course 2"}};
    }, 10000)) << events.dump();
    EXPECT_EQ(events.back()[4], "Course 2");

    // Closing the window: onRemoved.
    tab.window()->close();
    // The background page has its own view, so it can still be asked after the tab's window has
    // closed.
    ASSERT_TRUE(test::pumpUntil([&] {
        events = sendAsPage({{"type", "tabEvents"}})["tabEvents"];
        return !events.empty() && events.back()[0] == "onRemoved";
    }, 10000)) << events.dump();
    EXPECT_EQ(events.back(), Json::parse(R"(["onRemoved",10,{"isWindowClosing":true,"windowId":10}])"));
}

TEST_F(TabsWebTest, ExecuteScriptRunsFunctionsAndFilesInTheTab)
{
    // The page forbids every script of its own, eval included: the
    // extension's world is not bound by it.
    openTab("https://school.canvas.test/courses/1",
            "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">"
            "<title>Locked</title></head><body>x</body></html>");
    // An injection with its function as source text, and the exact reply expected. Order matters:
    // the first case adds 2 and 3 to get 5 and reads the title "Locked", which the third case then
    // changes. A function without a return value, a file and an empty file list all give a null
    // result.
    struct Case {
        Json injection;
        Json expected;
    } cases[] = {
        {{{"target", {{"tabId", 10}}}, {"func", "(a, b) => ({sum: a + b, title: document.title})"}, {"args", {2, 3}}},
         Json::parse(R"({"results":[{"documentId":"","frameId":0,"result":{"sum":5,"title":"Locked"}}]})")},
        {{{"target", {{"tabId", 10}}}, {"func", "async () => { await new Promise(r => setTimeout(r, 10)); return 'later'; }"}},
         Json::parse(R"({"results":[{"documentId":"","frameId":0,"result":"later"}]})")},
        {{{"target", {{"tabId", 10}}}, {"func", "() => { document.title = 'changed'; }"}},
         Json::parse(R"({"results":[{"documentId":"","frameId":0,"result":null}]})")},
        {{{"target", {{"tabId", 10}}}, {"files", {"content/marker.js"}}},
         Json::parse(R"({"results":[{"documentId":"","frameId":0,"result":null}]})")},
        {{{"target", {{"tabId", 10}}}, {"files", Json::array()}},
         Json::parse(R"({"results":[{"documentId":"","frameId":0,"result":null}]})")},
        {{{"target", {{"tabId", 10}}}, {"func", "() => { throw new Error('inside the tab'); }"}},
         Json{{"error", "Error: inside the tab"}}},
        {{{"target", {{"tabId", 77}}}, {"files", {"content/marker.js"}}}, Json{{"error", "No tab with id: 77."}}},
        {{{"target", {{"tabId", 10}}}, {"files", {"content/none.js"}}}, Json{{"error", "Could not load file: 'content/none.js'."}}},
    };
    // Functions cannot travel in a message: each is made in the background
    // page from its source and handed to chrome.scripting there.
    for (const auto& c : cases) {
        Json answer;
        bool done = false;
        // The source is wrapped in parentheses so that it evaluates as an expression, and the
        // indirect eval runs it in global scope. Cases with files have no func and skip that step.
        // A rejected call becomes an object with its message, so success and failure come back the
        // same way.
        std::string body =
            "const injection = JSON.parse(injectionText);\n"
            "if (typeof injection.func === 'string') injection.func = (0, eval)('(' + injection.func + ')');\n"
            "try { return JSON.stringify({results: await chrome.scripting.executeScript(injection)}); }\n"
            "catch (e) { return JSON.stringify({error: e.message}); }";
        // The injection travels as an argument, not pasted into the body, so quotes in the
        // function sources need no escaping.
        runtime->background()->callAsyncFunction(body, Json{{"injectionText", c.injection.dump()}}, ContentWorld::page,
                                                 [&](ScriptResult r) {
                                                     // The body returns JSON text, which is parsed back
                                                     // here. If the call itself failed, its error text
                                                     // becomes the answer and shows up in the mismatch.
                                                     answer = r.value && r.value->is_string() ? json::parse(r.value->get<std::string>())
                                                                                              : Json(r.error.value_or("?"));
                                                     done = true;
                                                 });
        ASSERT_TRUE(test::pumpUntil([&] { return done; }, 20000));
        // Just the thrown text is looked for here, which leaves the wording around it open; the
        // other cases must match exactly.
        if (c.expected.contains("error") && c.expected["error"] == "Error: inside the tab")
            EXPECT_NE(answer.value("error", "").find("inside the tab"), std::string::npos) << answer.dump();
        else
            EXPECT_EQ(answer, c.expected) << c.injection.dump();
    }
    // Read from the page's world: the title set by the injected function is in the shared DOM.
    ScriptResult title = call(tabs[0]->webView(), "return document.title;", ContentWorld::page);
    EXPECT_EQ(title.value.value_or(Json()), Json("changed"));
}

TEST_F(TabsWebTest, AFailedLoadInjectsNothingAndReportsNoCompletedLoad)
{
    auto& tab = openTab("https://school.canvas.test/courses/1", kCoursePage);
    // Kept across the failed load to check the status of the same record afterwards.
    auto rec = runtime->tabRecord(tab.tabID);
    // The first page's content script has said hello.
    ASSERT_TRUE(test::pumpUntil([&] { return !sendAsPage({{"type", "seen"}})["seen"].empty(); }, 10000));
    // A Canvas address that cannot load (no such host) in the same tab.
    const std::string failing = "https://nowhere.canvas.test/courses/2";
    bool failed = false;
    auto previous = tab.webView().onLoadFailed;
    // Wraps the handler already in place and calls it on, so the test learns of the failure
    // without cutting off the existing handling.
    tab.webView().onLoadFailed = [&, previous](const std::string& error) {
        failed = true;
        if (previous)
            previous(error);
    };
    tab.webView().load(failing);
    ASSERT_TRUE(test::pumpUntil([&] { return failed; }, 20000));
    // Whatever the engine shows for the failure settles.
    test::pumpFor(1500);

    // The first page had a marker in this world, so "undefined" also shows that its document is
    // gone.
    ScriptResult markers = call(tab.webView(), "return typeof window.contentMarker;", ContentWorld::extension);
    EXPECT_EQ(markers.value.value_or(Json()), Json("undefined")) << "no content script in the error page";
    EXPECT_EQ(rec->status, "complete");
    Json events = sendAsPage({{"type", "tabEvents"}})["tabEvents"];
    // The first page's own completed load is in this list too, so only an entry with the failing
    // address counts against the test.
    for (const auto& e : events)
        EXPECT_FALSE(e[0] == "onUpdated" && e[2].value("status", "") == "complete" && e[3] == failing) << events.dump();
    Json seen = sendAsPage({{"type", "seen"}})["seen"];
    for (const auto& s : seen)
        EXPECT_NE(s["url"], failing) << seen.dump();

    // The next good load is injected as usual.
    load(tab, "https://school.canvas.test/courses/3", kCoursePage);
    ScriptResult again;
    ASSERT_TRUE(test::pumpUntil([&] {
        again = call(tab.webView(), "return typeof window.contentMarker;", ContentWorld::extension);
        // An empty result compares unequal to the expected string, so a call that fails is simply
        // tried again.
        return again.value == Json("number");
    }, 10000));
}
