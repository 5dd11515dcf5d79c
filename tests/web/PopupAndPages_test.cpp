// ctest: RESOURCE_LOCK x-input
// (x-input: its windows take the focus; no other test's window may lose it meanwhile.)
// The action popup and an extension-page window with real web views and the
// real host scripts: the popup follows its page's height, links that leave
// the extension go to the shell and never load inside, window.close() and
// frames are handled, a page window routes web links out and keeps its own.
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/AppResources.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"},
  "action": {"default_popup": "src/popup/popup.html"}
})";

// Counts the ports that close, for the test to read.
const char* const kBackground = R"JS(
const closed = [];
chrome.runtime.onConnect.addListener((port) => port.onDisconnect.addListener(() => closed.push(port.name)));
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  if (message.type === "closedPorts") sendResponse({closed});
});
)JS";

const char* const kPopup = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Popup</title>
<style>html, body { margin: 0; } #box { height: 300px; }</style></head>
<body><div id="box"></div>
<a id="web" href="https://elsewhere.example/help">Help</a>
<a id="own" href="other.html">Other</a>
<script src="popup.js"></script></body></html>)HTML";
const char* const kPopupScript = "window.popupPort = chrome.runtime.connect({name: 'popup'});";
const char* const kOther = "<!doctype html><title>Other</title><p>other</p>";

const char* const kOptions = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Orvel Chrome extension settings</title></head>
<body><a id="web" href="https://help.example/canvas">Help</a>
<a id="own" href="../welcome/welcome.html">Welcome</a></body></html>)HTML";
const char* const kWelcome = "<!doctype html><title>Welcome</title><p>welcome</p>";

// Shows the popup's view in a plain GTK window, so that the page is laid
// out and drawn as in the real popup, but without the real popup's closing
// on a lost focus (other tests' windows come and go on this display; that
// window is tested on its own).
struct ShownPopup final : PopupWindow {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    int width, height;
    bool shown = false;
    std::function<void()> closed;
    ShownPopup(int w, int h) : width(w), height(h)
    {
        g_object_ref_sink(window);
        gtk_window_set_default_size(window, w, h);
    }
    ~ShownPopup() override
    {
        gtk_window_set_child(window, nullptr);
        gtk_window_destroy(window);
        g_object_unref(window);
    }
    void show(std::optional<ScreenPoint>) override
    {
        shown = true;
        gtk_window_present(window);
    }
    void close() override
    {
        if (!shown)
            return;
        shown = false;
        if (closed)
            closed();
    }
    bool isShown() const override { return shown; }
    void setContentSize(int w, int h) override
    {
        width = w;
        height = h;
        gtk_widget_set_size_request(gtk_window_get_child(window), w, h);
        gtk_window_set_default_size(window, w, h);
    }
    int contentHeight() const override { return height; }
    void setContent(WebView& view) override
    {
        GtkWidget* widget = static_cast<LinuxWebView&>(view).widget();
        gtk_widget_set_size_request(widget, width, height);
        gtk_window_set_child(window, widget);
    }
    void onClosed(std::function<void()> handler) override { closed = std::move(handler); }
};

struct PopupPlatform : test::WebPlatform {
    bool drawn = false; // the popup is shown in a real window
    ShownPopup* shownPopup = nullptr;
    std::unique_ptr<PopupWindow> makePopupWindow(int width, int height) override
    {
        if (!drawn)
            return test::WebPlatform::makePopupWindow(width, height);
        auto made = std::make_unique<ShownPopup>(width, height);
        shownPopup = made.get();
        return made;
    }
};

class PopupAndPagesWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        fs::path share = dir / "share";
        test::writeFile(share / "Extension" / "manifest.json", kManifest);
        test::writeFile(share / "Extension" / "background.js", kBackground);
        test::writeFile(share / "Extension" / "src" / "popup" / "popup.html", kPopup);
        test::writeFile(share / "Extension" / "src" / "popup" / "popup.js", kPopupScript);
        test::writeFile(share / "Extension" / "src" / "popup" / "other.html", kOther);
        test::writeFile(share / "Extension" / "src" / "options" / "options.html", kOptions);
        test::writeFile(share / "Extension" / "src" / "welcome" / "welcome.html", kWelcome);
        ASSERT_TRUE(test::copyHostScripts(share / "Host"));
        AppResources::overrideForTesting(share);

        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        platform.factory = factory.get();
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{share / "Extension", share / "Host"});
        runtime->start();
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
        // The shell only routes here: it was never launched.
        app = std::make_unique<AppDelegate>(platform, defaults);
    }
    void TearDown() override
    {
        popup.reset();
        page.reset();
        app.reset();
        runtime.reset();
        factory.reset();
        environment.reset();
        AppResources::overrideForTesting(AppResources::locate("/nonexistent/bin/orvel"));
    }
    ScriptResult call(WebView& view, const std::string& body) { return test::callInView(view, body); }
    bool loaded(WebView& view, const std::string& url)
    {
        return test::pumpUntil([&] { return view.url() == url && !view.isLoading(); }, 20000);
    }

    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    PopupPlatform platform;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<PopupController> popup;
    std::unique_ptr<ExtensionPageWindowController> page;
};

const std::string kPopupURL = "orvel-ext://extension/src/popup/popup.html";

} // namespace

TEST_F(PopupAndPagesWebTest, ThePopupTakesItsPagesHeightWithinItsLimits)
{
    platform.drawn = true;
    popup = std::make_unique<PopupController>(*runtime, app.get(), platform);
    popup->show(ScreenPoint{1000, 10});
    ASSERT_TRUE(platform.shownPopup);
    ASSERT_TRUE(loaded(*popup->webView(), kPopupURL));
    auto height = [&] { return popup->height(); };
    // The page's document is a little taller than its box (the links).
    ASSERT_TRUE(test::pumpUntil([&] { return height() != PopupController::startHeight; }, 10000));
    int natural = height();
    EXPECT_GT(natural, 300);
    EXPECT_LT(natural, 400);

    struct Step {
        const char* box;
        std::function<bool(int)> expected;
        const char* what;
    } steps[] = {
        {"2000px", [](int h) { return h == 600; }, "scrolls inside 600"},
        {"0px", [](int h) { return h == 240; }, "never below 240"},
        {"300px", [natural](int h) { return h == natural; }, "back to its height"},
    };
    for (const auto& s : steps) {
        ScriptResult r = call(*popup->webView(), std::string("document.getElementById('box').style.height = '") + s.box
                                                     + "'; return 0;");
        ASSERT_FALSE(r.error) << *r.error;
        EXPECT_TRUE(test::pumpUntil([&] { return s.expected(height()); }, 10000)) << s.what << ": " << height();
    }
    // The view is as big as the page asks.
    EXPECT_TRUE(test::pumpUntil([&] {
        GtkWidget* view = static_cast<LinuxWebView*>(popup->webView())->widget();
        return gtk_widget_get_width(view) == PopupController::width && gtk_widget_get_height(view) == natural;
    }, 10000));
    // The desktop wording ran in the popup too.
    ScriptResult host = call(*popup->webView(), "return document.documentElement.dataset.orvelHost || '';");
    EXPECT_EQ(host.value, Json("desktop"));
}

TEST_F(PopupAndPagesWebTest, PopupLinksLeaveItAndItsPortsCloseWithIt)
{
    popup = std::make_unique<PopupController>(*runtime, app.get(), platform);
    popup->show(std::nullopt);
    WebView& view = *popup->webView();
    ASSERT_TRUE(loaded(view, kPopupURL));

    // A link to another page of the extension stays inside.
    ASSERT_FALSE(call(view, "document.getElementById('own').click(); return 0;").error);
    ASSERT_TRUE(loaded(view, "orvel-ext://extension/src/popup/other.html"));
    EXPECT_TRUE(popup->isShown());

    // A web link opens outside and closes the popup; it never loads inside.
    popup->show(std::nullopt);
    ASSERT_TRUE(loaded(view, kPopupURL));
    ASSERT_FALSE(call(view, "document.getElementById('web').click(); return 0;").error);
    ASSERT_TRUE(test::pumpUntil([&] { return !platform.opener.opened.empty(); }, 10000));
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"https://elsewhere.example/help"}));
    EXPECT_FALSE(popup->isShown());
    ASSERT_TRUE(test::pumpUntil([&] { return view.url() == "about:blank"; }, 10000)) << view.url().value_or("");

    // The popup's port was closed when it closed (and again for the
    // first document, when the second one came).
    Json answer = test::sendAsPage(*runtime, {{"type", "closedPorts"}});
    EXPECT_EQ(answer["closed"], Json::parse(R"(["popup", "popup"])"));

    // An https frame is not loaded in the popup either.
    platform.opener.opened.clear();
    popup->show(std::nullopt);
    ASSERT_TRUE(loaded(view, kPopupURL));
    ASSERT_FALSE(call(view, "const f = document.createElement('iframe'); f.src = 'https://frames.example/x';"
                            "document.body.appendChild(f); return 0;")
                     .error);
    ASSERT_TRUE(test::pumpUntil([&] { return !platform.opener.opened.empty(); }, 10000));
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"https://frames.example/x"}));
    EXPECT_FALSE(popup->isShown());

    // window.close() closes it.
    popup->show(std::nullopt);
    ASSERT_TRUE(loaded(view, kPopupURL));
    view.evaluate("window.close()", ContentWorld::page, nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return !popup->isShown(); }, 10000));
}

TEST_F(PopupAndPagesWebTest, APageWindowSendsWebLinksOutAndKeepsItsOwn)
{
    const std::string options = "orvel-ext://extension/src/options/options.html";
    page = std::make_unique<ExtensionPageWindowController>(*runtime, app.get(), platform, *Url::parse(options));
    WebView& view = page->webView();
    ASSERT_TRUE(loaded(view, options));
    auto& window = static_cast<test::FakePlatform::FakeWindow&>(*page->window());
    EXPECT_TRUE(test::pumpUntil([&] { return window.title == "Orvel desktop app settings"; }, 10000)) << window.title;

    ASSERT_FALSE(call(view, "document.getElementById('web').click(); return 0;").error);
    ASSERT_TRUE(test::pumpUntil([&] { return !platform.opener.opened.empty(); }, 10000));
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"https://help.example/canvas"}));
    test::pumpFor(100);
    EXPECT_EQ(view.url(), options); // the window stays where it was

    ASSERT_FALSE(call(view, "document.getElementById('own').click(); return 0;").error);
    ASSERT_TRUE(loaded(view, "orvel-ext://extension/src/welcome/welcome.html"));
    EXPECT_TRUE(test::pumpUntil([&] { return window.title == "Welcome"; }, 10000)) << window.title;

    // A prompt shows nothing and gives null; an alert waits for its panel.
    ScriptResult r = call(view, "return prompt('Your school?');");
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.value, Json());
    EXPECT_TRUE(platform.panelsShown.shown.empty());
    view.evaluate("setTimeout(() => { document.title = String(confirm('Disconnect?')); }, 0); 0", ContentWorld::page,
                  nullptr);
    ASSERT_TRUE(test::pumpUntil([&] { return !platform.panelsShown.shown.empty(); }, 10000));
    EXPECT_EQ(platform.panelsShown.shown[0].panel.title, "This page says");
    EXPECT_EQ(platform.panelsShown.shown[0].panel.message, "Disconnect?");
    platform.panelsShown.shown[0].done.resolve(PanelAnswer{0, ""});
    EXPECT_TRUE(test::pumpUntil([&] { return window.title == "true"; }, 10000)) << window.title;

    // After moving between pages, the page can still close its window, and
    // it stops being a live page.
    window.visible = true;
    view.evaluate("window.close()", ContentWorld::page, nullptr);
    EXPECT_TRUE(test::pumpUntil([&] { return !window.visible; }, 10000));
    EXPECT_FALSE(runtime->context(view, ContentWorld::page));
}
