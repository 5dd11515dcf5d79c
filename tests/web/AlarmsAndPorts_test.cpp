// Ports, storage events and alarms between real WebKitGTK views through the
// real host shim: extension pages, a Canvas tab's content scripts and the
// background page.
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

#include <cmath>
#include <fstream>
#include <set>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// The manifest, background script and page below are written to disk by SetUp, and the runtime
// loads them as an extension. The tests act as the page, tab or host, then read what the
// background recorded by sending it a message with a type such as "ports", so their assertions run
// in C++ on the returned JSON.
const char* const kManifest = R"({"manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"}})";

// Each log is answered straight away, while the two alarm cases return true, which keeps
// sendResponse usable until their promise resolves. An absent alarm is turned into null so the
// reply still carries the key. On hangUp the echo is posted before the disconnect, so the other
// end can expect one message and then the end of the port.
const char* const kBackground = R"JS(
const portLog = [];
const changes = [];
const fired = [];
chrome.runtime.onConnect.addListener((port) => {
  portLog.push("connect " + port.name + " from " + (port.sender.tab ? "tab " + port.sender.tab.id : port.sender.url));
  port.onMessage.addListener((msg) => {
    portLog.push(port.name + " got " + JSON.stringify(msg));
    port.postMessage({echo: msg});
    if (msg.hangUp) port.disconnect();
  });
  port.onDisconnect.addListener(() => portLog.push("disconnect " + port.name));
});
chrome.storage.onChanged.addListener((c, area) => changes.push([area, c]));
chrome.alarms.onAlarm.addListener((alarm) => fired.push(alarm));
chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  switch (message.type) {
  case "ports": sendResponse({portLog}); return;
  case "changes": sendResponse({changes}); return;
  case "fired": sendResponse({fired}); return;
  case "alarm": chrome.alarms.create(message.name, message.info).then(() => sendResponse({ok: true})); return true;
  case "getAlarm": chrome.alarms.get(message.name).then((alarm) => sendResponse({alarm: alarm || null})); return true;
  }
});
)JS";

const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>page</title></head><body>page</body></html>)";

// Alarm timers on a clock that runs 600 times faster than the wall clock,
// so an alarm due in a minute fires after a tenth of a second.
class FastTimers : public AlarmScheduler::Timers {
public:
    // Fast seconds per real second: a delay of 30 becomes 30 / 600 * 1000 = 50 ms, and start adds
    // one more, giving 51.
    static constexpr double speed = 600;
    // Seconds since the epoch, as the scheduler sees them. Elapsed time comes from the monotonic
    // clock, so setting the system clock during a test cannot move it; 100000 microseconds of real
    // time add 60 seconds here.
    double now() override { return wallStart_ + (g_get_monotonic_time() - monoStart_) / 1e6 * speed; }
    // The second number is ignored. The returned id is the only handle on the timer, and stop
    // needs it.
    Id start(double delay, double, std::function<void()> fire) override
    {
        Id id = next_++;
        // Being in this set is what makes a timer count as running; the callback below does
        // nothing for an id that has left it.
        live_.insert(id);
        auto* pending = new Pending{this, id, std::move(fire)};
        // Rounded up: a timer never fires before its time on the fast clock.
        auto ms = static_cast<guint>(std::ceil(delay / speed * 1000)) + 1;
        // GLib owns the Pending from here on and deletes it through the last argument once the
        // source is removed, so neither the callback nor stop may delete it.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                // Erasing gives 1 for a running timer and 0 for a stopped one. The id is gone
                // before fire runs, so a callback that starts another timer or stops this one
                // finds the set up to date.
                if (p->owner->live_.erase(p->id))
                    p->fire();
                // Each source runs once; anything that repeats has to call start again.
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<Pending*>(data); });
        return id;
    }
    // The GLib source stays in place and still wakes up at its time, but finds its id missing.
    // Stopping an unknown or already fired id has no effect.
    void stop(Id id) override { live_.erase(id); }

private:
    struct Pending {
        FastTimers* owner;
        Id id;
        std::function<void()> fire;
    };
    // This and the monotonic start are taken together at construction, and now measures from the
    // pair, so both must stay fixed for the object's life.
    double wallStart_ = g_get_real_time() / 1e6;
    gint64 monoStart_ = g_get_monotonic_time();
    // Ids only count up, so a late source of a stopped timer cannot match a newer one.
    Id next_ = 1;
    std::set<Id> live_;
};

class EventsWebTest : public ::testing::Test {
protected:
    // The extension's files and the host scripts must be on disk before the runtime starts, and
    // the factory must exist before the platform and the runtime are given it.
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
        platform.factory = factory.get();
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"},
                                                     std::make_shared<FastTimers>());
        runtime->start();
        // Messages sent by the helpers need a listening background, so no test begins until it has
        // reported ready.
        ASSERT_TRUE(test::pumpUntil([&] { return runtime->backgroundReady(); }, 20000)) << "no host.ready";
    }
    // Users go before what they use: tabs before their window, views before the runtime, the
    // runtime before the factory it refers to. It also runs after a skipped SetUp, when these
    // pointers are still null and reset does nothing.
    void TearDown() override
    {
        tabs.clear();
        canvas.reset();
        pages.clear();
        runtime.reset();
        factory.reset();
        environment.reset();
    }

    // The bridge is attached and the page registered before loading, so both are in place when its
    // scripts run. The reference stays valid when more pages open, since the vector moves the
    // owning pointers and not the views.
    WebView& openPage()
    {
        pages.push_back(factory->makeWebView(runtime->extensionConfiguration("page")));
        WebView& page = *pages.back();
        runtime->attachBridge(page);
        runtime->addPage(page);
        bool loaded = false;
        page.onLoadFinished = [&loaded] { loaded = true; };
        page.load("orvel-ext://extension/page.html");
        EXPECT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
        // The handler refers to a local variable, so it must be gone before this function returns.
        page.onLoadFinished = nullptr;
        return page;
    }
    CanvasWindowController& openTab(const std::string& url)
    {
        tabs.push_back(std::make_unique<CanvasWindowController>(*runtime, nullptr, platform, canvasWindow(), std::nullopt, std::nullopt));
        load(*tabs.back(), url);
        return *tabs.back();
    }
    void load(CanvasWindowController& tab, const std::string& url)
    {
        auto rec = runtime->tabRecord(tab.tabID);
        // Set by hand so that the wait below cannot be met by the "complete" left from the
        // previous document, which would happen when the same address is loaded again.
        rec->status = "loading";
        // The HTML is given directly and the address only names it, so nothing is fetched from the
        // network.
        tab.webView().loadHTML("<!doctype html><title>Canvas</title><p>course</p>", url);
        ASSERT_TRUE(test::pumpUntil([&] { return rec->status == "complete" && rec->url == url; }, 20000)) << url;
    }
    ScriptResult call(WebView& view, const std::string& body, ContentWorld world = ContentWorld::page)
    {
        return test::callInView(view, body, world);
    }
    Json sendAsPage(Json message) { return test::sendAsPage(*runtime, message); }
    // Asks the background for one of its logs until `done` holds.
    Json waitFor(const char* type, const char* key, const std::function<bool(const Json&)>& done)
    {
        Json log;
        EXPECT_TRUE(test::pumpUntil([&] {
            // A reply without the key counts as an empty log, and the wait goes on. After a
            // timeout the last log is still returned, so the caller's comparison shows what was
            // there.
            log = sendAsPage({{"type", type}}).value(key, Json::array());
            return done(log);
        }, 10000)) << log.dump();
        return log;
    }

    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    test::WebPlatform platform;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::vector<std::unique_ptr<WebView>> pages;
    std::unique_ptr<CanvasWindow> canvas;
    std::vector<std::unique_ptr<CanvasWindowController>> tabs;
    // The one Canvas window the tabs go in, made with the first.
    CanvasWindow& canvasWindow()
    {
        if (!canvas)
            canvas = std::make_unique<CanvasWindow>(platform, defaults);
        return *canvas;
    }
};

const char* const kConnectAndEcho = R"JS(
  const port = chrome.runtime.connect({name: NAME});
  const reply = await new Promise(ok => { port.onMessage.addListener(ok); port.postMessage({n: 1}); });
  return reply;)JS";

std::string connectAndEcho(const std::string& name)
{
    std::string body = kConnectAndEcho;
    // The search is case-sensitive, so it passes over the "name:" key and finds the placeholder.
    // The literal brings its own quotes, giving {name: "content"}.
    body.replace(body.find("NAME"), 4, json::literal(name));
    return body;
}

} // namespace

TEST_F(EventsWebTest, AContentScriptPortCarriesMessagesBothWaysAndEndsWithItsDocument)
{
    auto& tab = openTab("https://school.canvas.test/courses/1");
    ScriptResult r = call(tab.webView(), connectAndEcho("content"), ContentWorld::extension);
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.value.value_or(Json()), Json::parse(R"({"echo":{"n":1}})"));
    // The script has returned, yet its port stays open: its life is tied to the document and not
    // to the call.
    ASSERT_EQ(runtime->ports().size(), 1u);

    // A new document in the tab closes the old document's port.
    load(tab, "https://school.canvas.test/courses/2");
    EXPECT_TRUE(runtime->ports().empty());
    Json log = waitFor("ports", "portLog", [](const Json& l) { return l.size() == 3; });
    EXPECT_EQ(log, Json::parse(R"(["connect content from tab 10","content got {\"n\":1}","disconnect content"])"));
}

TEST_F(EventsWebTest, APagePortHearsTheBackgroundHangUp)
{
    WebView& page = openPage();
    ScriptResult r = call(page, R"JS(
        const port = chrome.runtime.connect({name: "page"});
        const seen = [];
        const ended = new Promise(ok => port.onDisconnect.addListener(() => ok()));
        port.onMessage.addListener((m) => seen.push(m));
        port.postMessage({hangUp: true});
        await ended;
        let afterwards;
        try { port.postMessage({late: true}); afterwards = "sent"; } catch (e) { afterwards = e.message; }
        return {seen, afterwards};)JS");
    ASSERT_FALSE(r.error) << *r.error;
    EXPECT_EQ(r.value.value_or(Json()),
              Json::parse(R"({"afterwards":"Attempting to use a disconnected port object","seen":[{"echo":{"hangUp":true}}]})"));
    EXPECT_TRUE(runtime->ports().empty());
    // The two entries are the connect and the message. A log that already held a disconnect line
    // would have three and never satisfy this.
    Json log = waitFor("ports", "portLog", [](const Json& l) { return l.size() == 2; });
    EXPECT_EQ(log[0], "connect page from orvel-ext://extension/page.html");
}

TEST_F(EventsWebTest, StorageChangesReachTheBackgroundAndEveryPageButNotContentScripts)
{
    WebView& first = openPage();
    WebView& second = openPage();
    auto& tab = openTab("https://school.canvas.test/courses/1");
    // The list hangs on window, which differs between the page's world and the extension's, so it
    // must be read back in the world that ran this.
    const char* listen = "window.seenChanges = []; chrome.storage.onChanged.addListener((c, area) => "
                         "window.seenChanges.push([area, c])); return 'listening';";
    for (WebView* page : {&first, &second})
        ASSERT_EQ(call(*page, listen).value.value_or(Json()), Json("listening"));
    // Content scripts have the shim's storage events too, but the host never
    // sends them any.
    ASSERT_EQ(call(tab.webView(), listen, ContentWorld::extension).value.value_or(Json()), Json("listening"));

    // Set from the host side and not by a script, on a key that had no value, so the expected
    // change has a newValue and no oldValue.
    storage.set(ExtensionStorage::Area::session, {{"orvelSyncState", {{"status", "running"}}}});
    const Json expected = Json::parse(R"([["session",{"orvelSyncState":{"newValue":{"status":"running"}}}]])");
    for (WebView* page : {&first, &second}) {
        Json seen;
        ASSERT_TRUE(test::pumpUntil([&] {
            seen = call(*page, "return window.seenChanges;").value.value_or(Json());
            // A failed call gives null, which counts as empty too, so only a delivered event ends
            // the wait.
            return !seen.empty();
        }, 10000));
        EXPECT_EQ(seen, expected);
    }
    EXPECT_EQ(waitFor("changes", "changes", [](const Json& l) { return !l.empty(); }), expected);
    // Checked last, after the pages and the background have had their event, so a wrongly sent one
    // has had time to arrive.
    EXPECT_EQ(call(tab.webView(), "return window.seenChanges;", ContentWorld::extension).value.value_or(Json()),
              Json::array());
}

TEST_F(EventsWebTest, AlarmsFireIntoTheBackground)
{
    // Due in half a minute of the fast clock; then one every minute.
    EXPECT_EQ(sendAsPage({{"type", "alarm"}, {"name", "once"}, {"info", {{"delayInMinutes", 0.5}}}}), (Json{{"ok", true}}));
    EXPECT_EQ(sendAsPage({{"type", "alarm"}, {"name", "every"}, {"info", {{"periodInMinutes", 1}}}}), (Json{{"ok", true}}));
    // Two firings of "every" are needed to measure a gap. They take about 0.2 real seconds, and
    // "once", due after 0.05, comes well before them.
    Json fired = waitFor("fired", "fired", [](const Json& l) {
        int every = 0;
        for (const auto& a : l)
            every += a["name"] == "every";
        return every >= 2;
    });
    std::vector<double> times;
    int once = 0;
    for (const auto& alarm : fired) {
        if (alarm["name"] == "once") {
            ++once;
            EXPECT_FALSE(alarm.contains("periodInMinutes"));
        } else {
            EXPECT_EQ(alarm["periodInMinutes"], 1);
            times.push_back(alarm["scheduledTime"].get<double>());
        }
    }
    EXPECT_EQ(once, 1) << fired.dump();
    // Fatal, because the lines below index into the list. The times are in milliseconds, so a
    // minute is 60000.
    ASSERT_GE(times.size(), 2u);
    // Each next time counts from the firing, a minute of the fast clock on.
    EXPECT_GE(times[1] - times[0], 60000) << fired.dump();
    // A one-shot alarm is gone once it fired; the repeating one shows its
    // next time, later than the last one that fired.
    EXPECT_EQ(sendAsPage({{"type", "getAlarm"}, {"name", "once"}})["alarm"], Json());
    // The alarm may fire again between the log and this question; that only moves its next time
    // later, so the comparison with the last logged time still holds.
    Json next = sendAsPage({{"type", "getAlarm"}, {"name", "every"}})["alarm"];
    ASSERT_TRUE(next.is_object()) << next.dump();
    EXPECT_GT(next["scheduledTime"].get<double>(), times.back());
}
