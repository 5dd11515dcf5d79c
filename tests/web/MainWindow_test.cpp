// The main window's web view for real: WebKitGTK under Xvfb against the
// stand-in's web app, with the real host shim and a small extension. The
// bridge answers the web app's main frame and nobody else; navigations to
// other sites leave for the browser; failed loads show the error page; a
// killed web process comes back.
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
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

const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"}
})";

// Answers outside pages with what it was told about them.
const char* const kBackground = R"JS(
chrome.runtime.onMessageExternal.addListener((message, sender) => {
  return Promise.resolve({pong: message, url: sender.url, origin: sender.origin});
});
)JS";

class MainWindowWebTest : public ::testing::Test {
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
        ASSERT_TRUE(test::copyHostScripts(dir / "Host"));
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        test::trustStandin(*environment, *standin);
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        platform.factory = factory.get();
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->start();
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
        account = std::make_unique<AccountController>(*runtime, platform.http());
        controller = std::make_unique<MainWindowController>(platform, *runtime, *account, nullptr, defaults, nullptr);
    }
    void TearDown() override
    {
        controller.reset();
        account.reset();
        runtime.reset();
        factory.reset();
        environment.reset();
    }

    WebView& view() { return controller->webView(); }

    // Loads a page of the stand-in and waits until the page itself says it
    // is that page and has loaded.
    void open(const std::string& url)
    {
        view().load(url);
        waitForPage(url);
    }
    void waitForPage(const std::string& url)
    {
        // Asks the page until it answers as that page; a page between two
        // documents may not answer a question at all, which is no failure.
        ASSERT_TRUE(test::pumpUntil([&] {
            // Shared: a late answer arrives after this question was given up.
            auto page = std::make_shared<std::optional<ScriptResult>>();
            view().callAsyncFunction("return [location.href, document.readyState];", Json::object(),
                                     ContentWorld::page, [page](ScriptResult r) { *page = std::move(r); });
            test::pumpUntil([&] { return page->has_value(); }, 2000);
            return *page && (*page)->value == Json::array({url, "complete"});
        }, 20000)) << url;
    }
    ScriptResult run(const std::string& body, int timeoutMs = 20000)
    {
        return test::callInView(view(), body, ContentWorld::page, Json::object(), timeoutMs);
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
    std::unique_ptr<AccountController> account;
    std::unique_ptr<MainWindowController> controller;
};

test::SuiteStandin MainWindowWebTest::suite;

} // namespace

TEST_F(MainWindowWebTest, TheMainFrameOfTheWebAppIsAnsweredAndNoOtherFrame)
{
    open(standin->webOrigin() + "/bridge");
    auto config = run("return window.__orvelMacConfig;");
    ASSERT_TRUE(config.value) << config.error.value_or("");
    EXPECT_EQ((*config.value)["extensionId"], ExtensionRuntime::extensionID);
    EXPECT_EQ((*config.value)["version"], AppConfig::version());

    auto answer = run("return await window.orvelMac.post('screen.ask');");
    ASSERT_TRUE(answer.value) << answer.error.value_or("");
    EXPECT_EQ(*answer.value, R"({"ok":true})");

    // The same message without the shim's key, from this very frame.
    auto bare = run("const r = await window.webkit.messageHandlers.orvelMac.postMessage({type: 'screen.ask'});"
                    "return r === undefined ? 'nothing' : r;");
    EXPECT_EQ(bare.value, Json("nothing"));

    // The iframes (one of the web app's host, one foreign) get nothing; the
    // shim is not in them, so they cannot sign.
    Json reports;
    ASSERT_TRUE(test::pumpUntil([&] {
        auto r = run("return window.frameReports;");
        reports = r.value.value_or(Json());
        return reports.is_array() && reports.size() == 2;
    }, 20000)) << reports.dump();
    std::set<std::string> origins;
    for (const auto& report : reports) {
        EXPECT_EQ(report["result"], "nothing") << report.dump();
        origins.insert(report["frame"].get<std::string>());
    }
    EXPECT_EQ(origins, (std::set<std::string>{standin->webOrigin(), standin->foreignOrigin()}));
    EXPECT_EQ(run("return typeof window.frames[0].orvelMac;").value, Json("undefined"));
}

TEST_F(MainWindowWebTest, AnHttpPageGetsNothingEvenWithTheShim)
{
    // The same host over http: the shim runs (it is in every main frame),
    // but the page is not the web app's.
    std::string host = Url::parse(standin->webOrigin())->host();
    bool finished = false;
    view().onLoadFinished = [&] { finished = true; };
    view().loadHTML("<p>plain</p>", "http://" + host + "/home");
    ASSERT_TRUE(test::pumpUntil([&] { return finished; }, 20000));
    auto answer = run("const r = await window.orvelMac.post('screen.ask'); return r === undefined ? 'nothing' : r;");
    EXPECT_EQ(answer.value, Json("nothing")) << answer.error.value_or("");
}

TEST_F(MainWindowWebTest, ExtensionExternalReachesTheExtensionAndItsAnswerReturns)
{
    open(standin->webOrigin() + "/home?from=test");
    auto answer = run("return await window.orvelMac.json('extension.external', {message: {type: 'ping', n: 2}});");
    ASSERT_TRUE(answer.value) << answer.error.value_or("");
    EXPECT_EQ((*answer.value)["pong"], (Json{{"type", "ping"}, {"n", 2}}));
    EXPECT_EQ((*answer.value)["url"], standin->webOrigin() + "/home?from=test");
    EXPECT_EQ((*answer.value)["origin"], "https://" + Url::parse(standin->webOrigin())->host());

    // A bare text is a message too.
    auto text = run("return await window.orvelMac.json('extension.external', {message: 'hello'});");
    EXPECT_EQ((*text.value)["pong"], "hello");
}

TEST_F(MainWindowWebTest, ForeignPagesLeaveForTheBrowserAndNeverLoadHere)
{
    open(standin->webOrigin() + "/links");
    std::string foreign = standin->foreignOrigin() + "/echo/outside";
    run("document.getElementById('foreign').click(); return true;");
    ASSERT_TRUE(test::pumpUntil([&] { return !platform.opener.opened.empty(); }, 20000));
    EXPECT_EQ(platform.opener.opened.back(), foreign);
    test::pumpFor(300);
    EXPECT_EQ(view().url(), standin->webOrigin() + "/links");

    // A mail link that the page follows by itself, with no click: nothing
    // leaves. (Scripts that the program runs count as the student's.)
    size_t opened = platform.opener.opened.size();
    open(standin->webOrigin() + "/links?go=mailto%3Ahelp%40school.example");
    test::pumpFor(500);
    EXPECT_EQ(platform.opener.opened.size(), opened);
    run("document.getElementById('mail').click(); return true;");
    ASSERT_TRUE(test::pumpUntil([&] { return platform.opener.opened.size() > opened; }));
    EXPECT_EQ(platform.opener.opened.back(), "mailto:help@school.example");
    opened = platform.opener.opened.size();

    // A foreign iframe is the page's business and loads inside it.
    auto inside = run("const f = document.createElement('iframe'); f.src = " + json::literal(foreign)
                      + "; document.body.appendChild(f);"
                        "await new Promise((r) => f.onload = r); return true;");
    EXPECT_EQ(inside.value, Json(true)) << inside.error.value_or("");
    EXPECT_EQ(platform.opener.opened.size(), opened);
}

TEST_F(MainWindowWebTest, AFailedLoadShowsTheErrorPageAndAKilledProcessReloads)
{
    standin->script({{"origin", "web"}, {"path", "/broken"}, {"close", true}});
    view().load(standin->webOrigin() + "/broken");
    ASSERT_TRUE(test::pumpUntil([&] {
        auto heading = run("const h = document.querySelector('h1'); return h ? h.textContent : '';");
        return heading.value == Json("This page didn't load");
    }, 20000));
    auto link = run("const a = [...document.querySelectorAll('a')].find((a) => a.textContent === 'Try again');"
                    "return a ? a.href : null;");
    EXPECT_EQ(link.value, Json(AppConfig::webOrigin().origin() + "/home"));

    // The retry link brings the web app back.
    run("[...document.querySelectorAll('a')].find((a) => a.textContent === 'Try again').click(); return true;");
    waitForPage(standin->webOrigin() + "/home");

    open(standin->webOrigin() + "/notes");
    run("window.marker = 1; return true;");
    view().terminateWebProcess();
    // The same page again, in a new process (the marker went with the old one).
    ASSERT_TRUE(test::pumpUntil([&] {
        auto page = run("return [location.pathname, window.marker === undefined];", 2000);
        return page.value == Json::array({"/notes", true});
    }, 20000)) << view().url().value_or("");
}

TEST_F(MainWindowWebTest, ThePagesPanelsAreTheDesktopsAndAWindowThatGoesLeavesItsPanelAlone)
{
    open(standin->webOrigin() + "/home");
    controller->showWindow();
    auto& panels = platform.panelsShown;
    // Starts `expression` on the page without waiting for it: a panel holds
    // the page's script, so the answer comes back through the page's title.
    auto start = [&](const std::string& expression) {
        view().evaluate("document.title = 'pending'; setTimeout(() => { const a = " + expression
                            + "; document.title = JSON.stringify({answer: a === undefined ? 'undefined' : a}); }, 0); 0",
                        ContentWorld::page, nullptr);
    };
    auto answer = [&] {
        test::pumpUntil([&] { return view().title().rfind("{", 0) == 0; }, 10000);
        auto parsed = json::tryParse(view().title());
        return parsed && parsed->is_object() ? parsed->value("answer", Json("missing")) : Json("no answer");
    };
    struct Case {
        const char* expression;
        PanelAnswer given;
        MessagePanel expected;
        Json result;
    } cases[] = {
        {"String(alert('Saved.'))", {0, ""}, {"This page says", "Saved.", {"OK"}, std::nullopt}, "undefined"},
        {"confirm('Leave this chat?')", {0, ""}, {"This page says", "Leave this chat?", {"OK", "Cancel"}, std::nullopt},
         true},
        {"confirm('Leave this chat?')", {1, ""}, {"This page says", "Leave this chat?", {"OK", "Cancel"}, std::nullopt},
         false},
        {"prompt('Name the chat', 'Biology')", {0, "Cells"},
         {"This page asks", "Name the chat", {"OK", "Cancel"}, std::string("Biology")}, "Cells"},
        {"prompt('Name the chat', 'Biology')", {1, "Cells"},
         {"This page asks", "Name the chat", {"OK", "Cancel"}, std::string("Biology")}, nullptr},
    };
    for (const auto& c : cases) {
        panels.shown.clear();
        start(c.expression);
        ASSERT_TRUE(test::pumpUntil([&] { return !panels.shown.empty(); }, 10000)) << c.expression;
        const auto& shown = panels.shown.front();
        EXPECT_EQ(shown.panel.title, c.expected.title) << c.expression;
        EXPECT_EQ(shown.panel.message, c.expected.message) << c.expression;
        EXPECT_EQ(shown.panel.buttons, c.expected.buttons) << c.expression;
        EXPECT_EQ(shown.panel.field, c.expected.field) << c.expression;
        // On the window, which is on screen.
        EXPECT_EQ(shown.window, &controller->window()) << c.expression;
        Completion<PanelAnswer> done = shown.done;
        done.resolve(c.given);
        EXPECT_EQ(answer(), c.result) << c.expression;
    }

    // Hidden, the window gets no panel on it: the panel stands alone.
    controller->hideWindow();
    panels.shown.clear();
    start("confirm('Still there?')");
    ASSERT_TRUE(test::pumpUntil([&] { return !panels.shown.empty(); }, 10000));
    EXPECT_EQ(panels.shown.front().window, nullptr);

    // The window and its page go while that panel waits; its answer comes
    // later and reaches nobody.
    Completion<PanelAnswer> waiting = panels.shown.front().done;
    controller.reset();
    test::pumpFor(100);
    waiting.resolve(PanelAnswer{0, ""});
    test::pumpFor(200);
}

TEST_F(MainWindowWebTest, AFileInputGetsTheOpenPanelOnTheWindowAndThePagesTheChosenFiles)
{
    open(standin->webOrigin() + "/home");
    controller->showWindow();
    test::writeFile(dir / "essay.txt", "my essay");
    test::writeFile(dir / "notes.txt", "my notes");
    auto& files = platform.panelsShown.files;
    run("const input = document.createElement('input'); input.type = 'file'; input.multiple = true;"
        "input.id = 'upload'; document.body.append(input);"
        "input.onchange = () => { document.title = [...input.files].map((f) => f.name).join(','); };"
        "input.click(); return true;");
    ASSERT_TRUE(test::pumpUntil([&] { return !files.empty(); }, 10000)) << "no open panel";
    EXPECT_TRUE(files.front().options.allowsMultiple);
    EXPECT_EQ(files.front().window, &controller->window());
    Completion<std::optional<std::vector<std::string>>> done = files.front().done;
    done.resolve(std::vector<std::string>{(dir / "essay.txt").string(), (dir / "notes.txt").string()});
    EXPECT_TRUE(test::pumpUntil([&] { return view().title() == "essay.txt,notes.txt"; }, 10000)) << view().title();

    // Cancelled, the page gets nothing and keeps what it had.
    files.clear();
    run("document.getElementById('upload').click(); return true;");
    ASSERT_TRUE(test::pumpUntil([&] { return !files.empty(); }, 10000));
    Completion<std::optional<std::vector<std::string>>> cancelled = files.front().done;
    cancelled.resolve(std::nullopt);
    test::pumpFor(300);
    EXPECT_EQ(run("return document.getElementById('upload').files.length;").value, Json(2));
}
