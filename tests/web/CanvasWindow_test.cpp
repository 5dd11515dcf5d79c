// Canvas tabs for real: WebKitGTK views against the stand-in's Canvas host,
// with the real host shim and a small extension whose content script runs
// on that host. Pop-ups open tabs related to their opener, window.close
// closes its tab, the service's pages leave for the main window only from
// the main frame, and a failing host shows the error page.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/FakePlatform.h"
#include "support/Standin.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

namespace {

// The content script runs on the stand-in's Canvas host (any port).
const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"},
  "host_permissions": ["https://127.0.0.4/*"],
  "content_scripts": [{"matches": ["https://127.0.0.4/*"], "js": ["content.js"]}]
})";

// Keeps who said hello, and the tab events.
const char* const kBackground = R"JS(
const hellos = [];
const removed = [];
chrome.tabs.onRemoved.addListener((id, info) => removed.push([id, info]));
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.type === "hello") { hellos.push({tab: sender.tab.id, url: sender.url}); sendResponse({ok: true}); return; }
  if (message.type === "hellos") { sendResponse({hellos}); return; }
  if (message.type === "removed") { sendResponse({removed}); return; }
});
)JS";
const char* const kContent = R"JS(
window.contentRan = (window.contentRan || 0) + 1;
chrome.runtime.sendMessage({type: "hello"});
)JS";

class CanvasWindowWebTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override
    {
        standin = suite.get();
        if (!standin)
            GTEST_SKIP() << "no display";
        standin->reset();
        test::writeFile(dir / "Extension" / "manifest.json", kManifest);
        test::writeFile(dir / "Extension" / "background.js", kBackground);
        test::writeFile(dir / "Extension" / "content.js", kContent);
        ASSERT_TRUE(test::copyHostScripts(dir / "Host"));
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        test::trustStandin(*environment, *standin);
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        platform.factory = factory.get();
        storage.set(ExtensionStorage::Area::local, {{"canvasOrigin", standin->canvasOrigin()}});
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->urlOpener = &platform.uriOpener();
        runtime->start();
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";

        canvas = std::make_unique<CanvasWindow>(platform, defaults);
        canvas->openPopup = [this](const WebViewConfiguration& configuration) -> WebView* {
            return &openTab(configuration, std::nullopt).webView();
        };
        canvas->openInMainWindow = [this](const Url& url) { mainWindowLoads.push_back(url.text()); };
    }
    void TearDown() override
    {
        tabs.clear();
        canvas.reset();
        runtime.reset();
        factory.reset();
        environment.reset();
    }

    CanvasWindowController& openTab(std::optional<WebViewConfiguration> configuration, std::optional<Url> url)
    {
        tabs.push_back(std::make_unique<CanvasWindowController>(*runtime, nullptr, platform, *canvas,
                                                                std::move(configuration), std::move(url)));
        return *tabs.back();
    }
    // A Canvas page of the stand-in with `body`, loaded in a new tab.
    CanvasWindowController& openPage(const std::string& path, const std::string& body)
    {
        page(path, body);
        auto& tab = openTab(std::nullopt, Url::parse(standin->canvasOrigin() + path));
        waitForComplete(tab, standin->canvasOrigin() + path);
        return tab;
    }
    void page(const std::string& path, const std::string& body)
    {
        standin->script({{"origin", "canvas"}, {"path", path}, {"headers", {{"Content-Type", "text/html"}}},
                         {"body", "<!doctype html><html><head><title>" + path + "</title></head><body>" + body
                                      + "</body></html>"}});
    }
    void waitForComplete(CanvasWindowController& tab, const std::string& url)
    {
        ASSERT_TRUE(test::pumpUntil([&] {
            auto rec = runtime->tabRecord(tab.tabID);
            return rec && rec->status == "complete" && rec->url == url;
        }, 20000)) << url;
    }
    ScriptResult run(CanvasWindowController& tab, const std::string& body, ContentWorld world = ContentWorld::page)
    {
        return test::callInView(tab.webView(), body, world);
    }
    Json ask(const char* type) { return test::sendAsPage(*runtime, {{"type", type}}); }
    // The background's list `key` (asked with `type`) once it has `count` entries.
    Json waitForList(const char* type, const char* key, size_t count)
    {
        Json list;
        EXPECT_TRUE(test::pumpUntil([&] {
            list = ask(type)[key];
            return list.is_array() && list.size() == count;
        }, 10000)) << list.dump();
        return list;
    }

    static test::SuiteStandin suite;
    test::Standin* standin = nullptr;
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    test::WebPlatform platform;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<CanvasWindow> canvas;
    std::vector<std::unique_ptr<CanvasWindowController>> tabs;
    std::vector<std::string> mainWindowLoads;
};

test::SuiteStandin CanvasWindowWebTest::suite;

} // namespace

TEST_F(CanvasWindowWebTest, WindowOpenOnCanvasGivesATabThatKeepsItsOpenerAndItsContentScripts)
{
    page("/child", "<p id=child>child</p>");
    auto& opener = openPage("/opener", "<p>opener</p>");
    ScriptResult opened = run(opener, "window.child = window.open('/child'); return window.child !== null;");
    ASSERT_EQ(opened.value, Json(true)) << opened.error.value_or("");
    ASSERT_EQ(tabs.size(), 2u);
    auto& child = *tabs[1];
    waitForComplete(child, standin->canvasOrigin() + "/child");
    EXPECT_EQ(canvas->selected(), &child) << "the pop-up is the page shown";

    // Both ways of the opener link work: the child sees its opener, and
    // the opener reaches into the child's document.
    EXPECT_EQ(run(child, "return window.opener !== null && window.opener.location.pathname;").value, Json("/opener"));
    ASSERT_TRUE(test::pumpUntil([&] {
        return run(opener, "return window.child.document.getElementById('child')?.textContent || '';").value
               == Json("child");
    }, 10000));

    // The extension's content script ran in both tabs and reached the
    // background from each.
    Json hellos = waitForList("hellos", "hellos", 2);
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_EQ(hellos[0]["tab"], opener.tabID);
    EXPECT_EQ(run(child, "return window.contentRan;", ContentWorld::extension).value, Json(1));
    EXPECT_EQ(run(opener, "return window.contentRan;", ContentWorld::extension).value, Json(1));

    // The child closes itself: its tab goes, the opener's stays.
    run(child, "setTimeout(() => window.close(), 0); return 1;");
    ASSERT_TRUE(test::pumpUntil([&] { return child.closed(); }, 10000));
    EXPECT_FALSE(runtime->tabRecord(child.tabID));
    EXPECT_TRUE(runtime->tabRecord(opener.tabID));
    Json removed = waitForList("removed", "removed", 1);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], Json::array({child.tabID, {{"windowId", child.tabID}, {"isWindowClosing", true}}}));
    EXPECT_EQ(canvas->tabs(), std::vector<CanvasWindowController*>{&opener});
}

TEST_F(CanvasWindowWebTest, WindowOpenOnAnotherSiteGoesToTheBrowserAndGivesNoWindow)
{
    auto& opener = openPage("/opener", "<p>opener</p>");
    std::string foreign = standin->foreignOrigin() + "/elsewhere";
    ScriptResult opened = run(opener, "return window.open(" + Json(foreign).dump() + ") === null;");
    EXPECT_EQ(opened.value, Json(true)) << opened.error.value_or("");
    EXPECT_EQ(platform.opener.opened, std::vector<std::string>{foreign});
    EXPECT_EQ(tabs.size(), 1u);
    // A link with a target to the service's site: the main window.
    std::string own = standin->webOrigin() + "/home";
    run(opener, "const a = document.createElement('a'); a.href = " + Json(own).dump()
                    + "; a.target = '_blank'; document.body.appendChild(a); a.click(); return 1;");
    ASSERT_TRUE(test::pumpUntil([&] { return !mainWindowLoads.empty(); }, 10000));
    EXPECT_EQ(mainWindowLoads, std::vector<std::string>{own});
    EXPECT_EQ(tabs.size(), 1u);
}

TEST_F(CanvasWindowWebTest, TheServicesPagesLeaveOnlyFromTheMainFrame)
{
    // Framed by a Canvas page, the service's page loads inside it.
    std::string embed = standin->webOrigin() + "/embed";
    standin->script({{"origin", "web"}, {"path", "/embed"}, {"headers", {{"Content-Type", "text/html"}}},
                     {"body", "<!doctype html><title>Embed</title><p>embedded</p>"}});
    auto& tab = openPage("/framing", "<iframe id=f src=\"" + embed
                                         + "\" onload=\"document.body.dataset.framed = 'yes'\"></iframe>");
    ASSERT_TRUE(test::pumpUntil([&] { return run(tab, "return document.body.dataset.framed || '';").value == Json("yes"); },
                                10000));
    EXPECT_TRUE(mainWindowLoads.empty());

    // The same site in the main frame goes to the main window; the tab
    // stays on its page.
    std::string home = standin->webOrigin() + "/home";
    run(tab, "location.href = " + Json(home).dump() + "; return 1;");
    ASSERT_TRUE(test::pumpUntil([&] { return !mainWindowLoads.empty(); }, 10000));
    EXPECT_EQ(mainWindowLoads, std::vector<std::string>{home});
    test::pumpFor(300);
    EXPECT_EQ(tab.webView().url(), standin->canvasOrigin() + "/framing");
    EXPECT_EQ(tab.shownChrome().address, Url::parse(standin->canvasOrigin())->host());
    EXPECT_EQ(tab.shownChrome().title, "/framing");
}

TEST_F(CanvasWindowWebTest, AFailingHostShowsTheErrorPageWithTryAgain)
{
    // Nothing listens on that port of the loopback.
    std::string failing = "https://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/courses/1";
    auto& tab = openTab(std::nullopt, Url::parse(failing));
    ScriptResult shown;
    ASSERT_TRUE(test::pumpUntil([&] {
        shown = run(tab, "return (document.querySelector('h1')?.textContent || '') + '|' + "
                         "(document.querySelector('a')?.getAttribute('href') || '');");
        return shown.value && shown.value->get<std::string>().rfind("This page didn't load", 0) == 0;
    }, 20000)) << shown.value.value_or(Json()).dump() << " at " << tab.webView().url().value_or("(none)") << ": "
               << run(tab, "return document.documentElement.outerHTML;").value.value_or(Json()).dump();
    EXPECT_EQ(*shown.value, Json("This page didn't load|" + failing));
    EXPECT_EQ(run(tab, "return document.querySelector('a').textContent;").value, Json("Try again"));
    auto rec = runtime->tabRecord(tab.tabID);
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->injected && rec->url == failing) << "no content script ran for the failed address";

    // The host comes back (a page of the stand-in): "Try again" loads it.
    std::string good = standin->canvasOrigin() + "/back";
    page("/back", "<p>back</p>");
    run(tab, "const a = document.querySelector('a'); a.href = " + Json(good).dump() + "; a.click(); return 1;");
    waitForComplete(tab, good);
}

TEST_F(CanvasWindowWebTest, AKilledWebProcessReloadsThePage)
{
    auto& tab = openPage("/course", "<p>course</p>");
    run(tab, "window.marker = 1; return 1;");
    tab.webView().terminateWebProcess();
    ASSERT_TRUE(test::pumpUntil([&] {
        auto r = run(tab, "return [location.pathname, typeof window.marker, document.readyState].join(',');");
        return r.value == Json("/course,undefined,complete");
    }, 20000));
}

// The engine runs a pop-up's documents with its opener's content manager,
// so their messages arrive there: the pop-up's content script must still
// speak as its own tab, and a pop-up of the pop-up as its own too.
TEST_F(CanvasWindowWebTest, APopupsContentScriptSpeaksAsItsOwnTab)
{
    page("/child", "<p id=child>child</p>");
    auto& opener = openPage("/opener", "<p>opener</p>");
    run(opener, "window.child = window.open('/child'); return 1;");
    ASSERT_EQ(tabs.size(), 2u);
    auto& child = *tabs[1];
    waitForComplete(child, standin->canvasOrigin() + "/child");
    Json hellos = waitForList("hellos", "hellos", 2);
    ASSERT_EQ(hellos.size(), 2u);
    EXPECT_EQ(hellos[0]["tab"], opener.tabID);
    EXPECT_EQ(hellos[1]["tab"], child.tabID);
    EXPECT_EQ(hellos[1]["url"], standin->canvasOrigin() + "/child");

    page("/grandchild", "<p>grandchild</p>");
    run(child, "window.open('/grandchild'); return 1;");
    ASSERT_EQ(tabs.size(), 3u);
    auto& grandchild = *tabs[2];
    waitForComplete(grandchild, standin->canvasOrigin() + "/grandchild");
    hellos = waitForList("hellos", "hellos", 3);
    ASSERT_EQ(hellos.size(), 3u);
    EXPECT_EQ(hellos[2]["tab"], grandchild.tabID);
    // The page's own world cannot see or forge the tag.
    EXPECT_EQ(run(child, "return typeof window.__orvelView;").value, Json("undefined"));

    // A pop-up that outlives its opener still speaks as itself.
    opener.close();
    tabs.erase(tabs.begin());
    run(child, "chrome.runtime.sendMessage({type: 'hello'}); return 1;", ContentWorld::extension);
    hellos = waitForList("hellos", "hellos", 4);
    ASSERT_EQ(hellos.size(), 4u);
    EXPECT_EQ(hellos[3]["tab"], child.tabID);
}
