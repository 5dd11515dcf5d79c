// Canvas windows as the extension's tabs, and the scripts the runtime puts
// into them, over fake web views and a fake desktop.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "support/FakePlatform.h"
#include "support/FakeWebView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
using test::FakePlatform;
using test::FakeWebView;

namespace {

using Sent = std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// Two manifest rules that share a file, one with an exclusion, and one rule
// without scripts.
const char* const kManifest = R"({
  "name": "Orvel", "version": "1.0.0",
  "content_scripts": [
    {"matches": ["https://*.school.test/*", "not a pattern"], "exclude_matches": ["https://*.school.test/excluded/*"],
     "js": ["content/a.js", "content/shared.js"]},
    {"matches": ["https://canvas.school.test/courses/*"], "js": ["content/shared.js", "content/b.js"]},
    {"matches": ["https://*.school.test/*"]}
  ]
})";

// One tab event as the background page receives it.
struct Event {
    // The first argument of the `tabEvent` call, such as "onUpdated" or "onRemoved".
    std::string name;
    // The event's arguments in order, as a JSON array. For onUpdated these are the tab id, the
    // changed values and the whole tab object, so `arguments[1]` holds only what changed.
    Json arguments;
};

// Turns a script evaluated in the background page back into the event it delivers, or gives
// nullopt for any other script, such as a port message. Callers can therefore run it over every
// evaluation and keep the hits.
std::optional<Event> parseEvent(const std::string& script)
{
    // The size check keeps the prefix and the three-character ending ");0" from overlapping, so
    // the `substr` length below cannot wrap around.
    const std::string prefix = "window.__orvelExt.tabEvent(";
    if (script.rfind(prefix, 0) != 0 || script.size() < prefix.size() + 3
        || script.compare(script.size() - 3, 3, ");0") != 0)
        return std::nullopt;
    // The call's two arguments are JSON literals, so brackets around them make an array:
    // `"onActivated","[{...}]"` becomes `["onActivated","[{...}]"]`. The second element is itself
    // JSON in a string, which is why it is parsed once more.
    Json both = Json::parse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 3) + "]");
    return Event{both[0].get<std::string>(), Json::parse(both[1].get<std::string>())};
}

// Runs a real ExtensionRuntime over fake views. Tests act as the background page through `call`
// and `answer`, act as the web views through `navigate` and `focus`, then read what came back from
// the `evaluations` of the fake views and from the two event logs, `shell.events` and
// `platform.events`. Tab ids start at 10 in each test because the runtime is built anew in SetUp.
class TabsTest : public ::testing::Test {
protected:
    // Opens Canvas windows as the shell would, and records the rest.
    struct Shell : ExtensionRuntimeDelegate {
        // Set in SetUp before the runtime can call the delegate; `openCanvasTab` dereferences it
        // without a check.
        TabsTest* test = nullptr;
        // One line per request, the kind first and its value after a space. An empty badge is
        // therefore "badge " with the trailing space.
        std::vector<std::string> events;
        void runtimeShowPopup() override { events.push_back("popup"); }
        void openPage(const Url& url) override { events.push_back("page " + url.text()); }
        void openCanvasTab(const std::optional<Url>& url, const std::optional<WebViewConfiguration>&,
                           bool active) override
        {
            // The tab is opened inside the call, not later, so the runtime can find the new record
            // as soon as this returns and answer `tabs.create` with a real id.
            events.push_back(std::string("canvas ") + (active ? "active " : "inactive ") + (url ? url->text() : ""));
            test->open(url, active);
        }
        void runtimeOpenInMainWindow(const Url& url) override { events.push_back("main " + url.text()); }
        void runtimeSetBadge(const std::string& text) override { events.push_back("badge " + text); }
        Task<std::string> runtimeSignInWithBrowser() override { co_return std::string(); }
    };

    test::TempDir dir;
    // Declared before the runtime, which is built over it, so it is destroyed after the runtime.
    // The same holds for `defaults` and `platform`.
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    FakePlatform platform;
    std::unique_ptr<ExtensionRuntime> runtime;
    Shell shell;
    std::unique_ptr<CanvasWindow> canvas;
    // Owns the controllers until TearDown, also those whose tab has closed. Tests rely on this
    // when they ask a closed tab's window whether it is visible.
    std::vector<std::unique_ptr<CanvasWindowController>> windows;

    void SetUp() override
    {
        // Creates the parent folders first, since an ofstream does not make them and would write
        // nothing.
        auto write = [&](const std::string& path, const std::string& text) {
            std::filesystem::create_directories((dir / path).parent_path());
            std::ofstream(dir / path) << text;
        };
        write("Extension/manifest.json", kManifest);
        write("Extension/content/a.js", "a();");
        write("Extension/content/b.js", "b();");
        write("Extension/content/shared.js", "shared();");
        write("Extension/content/late.js", "late();");
        // The byte 0xE9 opens a multi-byte sequence in UTF-8, but "(" follows it, so the file
        // exists and can be read yet is not valid text. This separates the "not text" case from
        // the missing file.
        write("Extension/content/latin1.js", "caf\xe9();"); // not UTF-8
        write("Host/chrome-shim.js", "/* shim */");
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, platform.webViews(),
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        shell.test = this;
        runtime->delegate = &shell;
        runtime->urlOpener = &platform.uriOpener();
        // Goes into the platform's log, not the shell's, so that a test can check its order
        // against "present:Canvas".
        runtime->activateApp = [this] { platform.events.push_back("activate"); };
        // Stored before `start()`, so the runtime has a Canvas origin from the beginning. Test
        // URLs on this host are the ones expected to open as Canvas tabs.
        storage.set(ExtensionStorage::Area::local, {{"canvasOrigin", "https://canvas.school.test"}});
        runtime->start();
        // Until the background page reports ready, tab events are held back and would not show up
        // in `evaluations`. What start-up itself evaluated is then dropped, so each test begins
        // with an empty list.
        background().call("host.ready");
        background().evaluations.clear();
        canvas = std::make_unique<CanvasWindow>(platform, defaults);
    }
    void TearDown() override
    {
        // Controllers hold references to both the runtime and the Canvas window, so they go first.
        // The runtime is reset here and not left to the member destructors, because `shell` is
        // declared after it and would be destroyed while the runtime's delegate still points to
        // it.
        windows.clear();
        canvas.reset();
        runtime.reset();
    }

    // The cast is unchecked and holds because the runtime gets its views from the fake platform.
    // The pointer is dereferenced, so call this only after `start()`.
    FakeWebView& background() { return *static_cast<FakeWebView*>(runtime->background()); }
    // A tab in the one Canvas window; `select` shows its page at once.
    CanvasWindowController& open(const std::optional<Url>& url = std::nullopt, bool select = true)
    {
        // The returned reference stays valid while more tabs are opened: a growing vector moves
        // the unique_ptrs, not the controllers they own.
        windows.push_back(
            std::make_unique<CanvasWindowController>(*runtime, nullptr, platform, *canvas, std::nullopt, url, select));
        return *windows.back();
    }
    static FakeWebView& view(CanvasWindowController& c) { return static_cast<FakeWebView&>(c.webView()); }
    FakePlatform::FakeCanvasWindowFrame& frame() { return *platform.canvasFrame; }
    // The student picks the tab and the window takes the focus.
    void focus(CanvasWindowController& c)
    {
        // Both steps count. `present` chooses the page, and `becomeKey` reports the focus that
        // makes the window the current one; without the second, a `currentWindow` query finds
        // nothing.
        c.window()->present();
        frame().becomeKey();
    }
    // The page of a window commits and finishes loading `url`.
    void navigate(CanvasWindowController& c, const std::string& url, const std::string& title = "")
    {
        // The fake's fields are set before the matching callback, because the runtime reads the
        // view when it is notified. With new values this gives three events: loading with the URL,
        // the title, then complete. An empty title on a new tab changes nothing and gives no title
        // event.
        view(c).url_ = url;
        view(c).onLoadCommitted();
        view(c).onURLChanged();
        view(c).title_ = title;
        view(c).onTitleChanged();
        view(c).onLoadFinished();
    }
    // Returns the tab events since the last call and clears the whole list, including scripts that
    // are not tab events. A test that wants those must read `evaluations` itself before calling
    // this.
    std::vector<Event> takeEvents()
    {
        std::vector<Event> out;
        for (const auto& e : background().evaluations)
            if (auto event = parseEvent(e.script))
                out.push_back(*event);
        background().evaluations.clear();
        return out;
    }
    // Unlike `takeEvents` this does not clear, so counts grow over the life of a tab: two scripts
    // per load give 2, then 4 after a reload. It also checks that each script ran in the
    // extension's world and not in the page's.
    std::vector<std::string> scriptsIn(CanvasWindowController& c)
    {
        std::vector<std::string> out;
        for (const auto& e : view(c).evaluations) {
            EXPECT_EQ(e.world, ContentWorld::extension) << e.script;
            out.push_back(e.script);
        }
        return out;
    }
    // Replies may come from a coroutine, so the loop is pumped until one arrives or the limit is
    // reached. An empty result means no reply at all. Otherwise `first` is the answer as JSON text
    // and `second` the error, and both can be absent, as when a tab is not found.
    Sent await(const std::shared_ptr<Sent>& sent)
    {
        test::pumpUntil([&] { return sent->has_value(); }, 3000);
        return *sent;
    }
    // Sends the request as the background page, which may use the whole call table. Requests from
    // a content script go through `view(c).call` with a content world instead.
    Sent call(const std::string& op, const Json& args = Json::object())
    {
        return await(background().call(op, args));
    }
    // For calls that must succeed: an error or a missing reply fails the test with the operation's
    // name. A reply without a value comes back as JSON null, so the result can be ignored or
    // compared.
    Json answer(const std::string& op, const Json& args = Json::object())
    {
        Sent sent = call(op, args);
        EXPECT_TRUE(sent && !sent->second) << op << ": " << (sent && sent->second ? *sent->second : "no reply");
        return sent && sent->first ? Json::parse(*sent->first) : Json();
    }
    static std::vector<int> ids(const Json& list)
    {
        std::vector<int> out;
        for (const auto& tab : list)
            out.push_back(tab["id"].get<int>());
        return out;
    }
};

} // namespace

// Follows the numbers through a close: 10 and 11 open, 10 closes, and the next tab is 12. Code
// that still holds the id 10 therefore finds no record instead of someone else's tab.
TEST_F(TabsTest, TabsAreNumberedFromTenAndNeverReused)
{
    auto& first = open(*Url::parse("https://canvas.school.test/"));
    // Registered before the first load, so the page's first events find it.
    EXPECT_EQ(first.tabID, 10);
    EXPECT_EQ(view(first).loads, (std::vector<std::string>{"https://canvas.school.test/"}));
    ASSERT_TRUE(frame().find(10));
    EXPECT_EQ(frame().find(10)->webView, &first.webView());
    EXPECT_FALSE(frame().isVisible()) << "the window is shown by the shell, not the controller";
    auto record = runtime->tabRecord(10);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "loading");
    EXPECT_EQ(record->url, "");

    EXPECT_EQ(open().tabID, 11);
    first.window()->close();
    EXPECT_EQ(frame().pages(), (std::vector<int>{11})) << "its page left the window";
    EXPECT_FALSE(runtime->tabRecord(10));
    EXPECT_EQ(open().tabID, 12);

    // Extension code expects a window per tab, so `windowId` repeats the tab id although one real
    // window holds them all. The tab is not active here because the window was never presented.
    Json tab = runtime->tabJSON(*runtime->tabRecord(12));
    EXPECT_EQ(tab, Json::parse(R"({"active":false,"autoDiscardable":true,"discarded":false,"groupId":-1,
        "highlighted":false,"id":12,"incognito":false,"index":0,"pinned":false,"selected":false,"status":"loading",
        "title":"","url":"","windowId":12})"));
    // Stands for a page that did not become a tab. The id -1 matches no record, since real ids
    // start at 10, and the status is complete because no load will be followed.
    EXPECT_EQ(ExtensionRuntime::placeholderTab(*Url::parse("https://elsewhere.test/a")),
              Json::parse(R"({"active":true,"id":-1,"index":0,"status":"complete","title":"",
                  "url":"https://elsewhere.test/a","windowId":-1})"));
}

// Eight notifications lead to four events, since only values that differ from the record are sent:
// the commit, the first title, the finish and the focus. Presenting the window beforehand sends
// nothing.
TEST_F(TabsTest, NotificationsUpdateTheRecordAndSendTabEvents)
{
    auto& c = open();
    auto& v = view(c);
    c.window()->present();

    v.url_ = "https://canvas.school.test/courses/1";
    v.onLoadCommitted();
    v.onURLChanged();
    v.onURLChanged(); // the same URL again: no event
    v.title_ = "Course";
    v.onTitleChanged();
    v.onTitleChanged();
    v.onLoadFinished();
    frame().becomeKey();
    // Taken only after the focus, so the list also fixes the order: activation comes after the
    // three updates.
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 4u);

    EXPECT_EQ(events[0].name, "onUpdated");
    EXPECT_EQ(events[0].arguments[0], 10);
    EXPECT_EQ(events[0].arguments[1], (Json{{"status", "loading"}, {"url", "https://canvas.school.test/courses/1"}}));
    EXPECT_EQ(events[0].arguments[2]["status"], "loading");
    // The commit already stored the URL, so the URL change has nothing new.
    EXPECT_EQ(events[1].arguments[1], (Json{{"title", "Course"}}));
    EXPECT_EQ(events[1].arguments[2]["title"], "Course") << "the tab object shows the new values";
    EXPECT_EQ(events[2].arguments[1], (Json{{"status", "complete"}}));
    EXPECT_EQ(events[2].arguments[2]["status"], "complete");
    EXPECT_EQ(events[2].arguments[2]["active"], true);
    EXPECT_EQ(events[3].name, "onActivated");
    EXPECT_EQ(events[3].arguments, Json::parse(R"([{"tabId":10,"windowId":10}])"));
    EXPECT_EQ(runtime->activeTabID, 10);

    // A URL change inside the document (no commit) is its own event.
    v.url_ = "https://canvas.school.test/courses/1#grades";
    v.onURLChanged();
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].arguments[1], (Json{{"url", "https://canvas.school.test/courses/1#grades"}}));

    // Activated again while already active: sent again.
    frame().becomeKey();
    EXPECT_EQ(takeEvents().size(), 1u);

    // Closing the active tab: removed, and no tab is active any more.
    c.window()->close();
    // This is the only tab, so no neighbour takes its place and onRemoved stands alone. With other
    // tabs open an onActivated would follow, as the test of `tabs.remove` shows.
    events = takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "onRemoved");
    EXPECT_EQ(events[0].arguments, Json::parse(R"([10,{"isWindowClosing":true,"windowId":10}])"));
    EXPECT_FALSE(runtime->activeTabID);
    EXPECT_TRUE(runtime->tabs().empty());

    // A web view that is not a tab: every notification does nothing.
    FakeWebView stranger(runtime->canvasConfiguration());
    stranger.url_ = "https://canvas.school.test/";
    runtime->tabCommitted(stranger);
    runtime->tabURLChanged(stranger);
    runtime->tabFinished(stranger);
    runtime->tabActivated(stranger);
    runtime->tabClosed(stranger);
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_TRUE(stranger.evaluations.empty());
}

// Two kinds of loss are covered: a view that has dropped its URL and title by the time it
// finishes, and a background page that is gone while its tabs go on loading.
TEST_F(TabsTest, FinishKeepsWhatTheViewNoLongerHasAndEventsWaitForTheBackground)
{
    auto& c = open();
    navigate(c, "https://canvas.school.test/a", "A");
    takeEvents();
    // A finish with no URL and no title keeps the last ones.
    view(c).url_.reset();
    view(c).title_.clear();
    view(c).onLoadFinished();
    auto record = runtime->tabRecord(c.tabID);
    EXPECT_EQ(record->url, "https://canvas.school.test/a");
    EXPECT_EQ(record->title, "A");

    // While the background page restarts, tab events are held and then
    // delivered in order.
    takeEvents();
    // From here the page's process is gone and `host.ready` has not been repeated, so the three
    // events of the next load must wait. The empty result below shows that they are not evaluated
    // early.
    background().terminateWebProcess();
    navigate(c, "https://canvas.school.test/b", "B");
    EXPECT_TRUE(takeEvents().empty());
    background().call("host.ready");
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].arguments[1]["status"], "loading");
    EXPECT_EQ(events[1].arguments[1]["title"], "B");
    EXPECT_EQ(events[2].arguments[1]["status"], "complete");
}

// Sets up one tab per situation: 10 and 11 are complete, 12 is committed but still loading and is
// the focused page, 13 has been destroyed, and 14 has had no commit. Every expected list below
// follows from these states.
TEST_F(TabsTest, QueryFiltersNarrowInOrderAndSortById)
{
    auto& a = open();
    auto& b = open();
    auto& c = open();
    auto& gone = open();
    navigate(a, "https://canvas.school.test/courses/1");
    navigate(b, "https://other.test/x");
    view(c).url_ = "https://canvas.school.test/loading";
    view(c).onLoadCommitted(); // still loading
    // One window holds every tab: the one whose page is shown is active.
    focus(c);
    // A tab object that went away without closing: skipped everywhere.
    runtime->tabDestroyed(gone);
    // Opened without selecting it, so that tab 12 stays the page shown and keeps its place as the
    // active tab.
    auto& fresh = open(std::nullopt, false); // no commit yet: empty URL, in the background
    (void)fresh;

    // A filter of the wrong type is mostly ignored: "yes" for `active` returns every tab, as does
    // a `windowId` of -2 or a false `currentWindow`. The URL filter is strict instead: 7, an empty
    // list or an invalid pattern matches nothing, while one valid pattern in a list is enough. Tab
    // 14 has an empty URL, so even `<all_urls>` leaves it out. Keys such as `pinned` and `index`
    // do not filter.
    struct Case {
        const char* query;
        std::vector<int> expected;
    } cases[] = {
        {R"({})", {10, 11, 12, 14}},
        {R"({"active": true})", {12}},
        {R"({"active": false})", {10, 11, 14}},
        {R"({"active": "yes"})", {10, 11, 12, 14}},
        {R"({"currentWindow": true})", {12}},
        {R"({"lastFocusedWindow": true})", {12}},
        {R"({"currentWindow": false, "lastFocusedWindow": true})", {12}},
        {R"({"currentWindow": false})", {10, 11, 12, 14}},
        {R"({"status": "loading"})", {12, 14}},
        {R"({"status": "loading", "active": true})", {12}},
        {R"({"status": "complete", "active": true})", {}},
        {R"({"windowId": 11})", {11}},
        {R"({"windowId": 13})", {}},
        {R"({"windowId": -2})", {10, 11, 12, 14}},
        {R"({"url": "<all_urls>"})", {10, 11, 12}},
        {R"({"url": "https://canvas.school.test/courses/*"})", {10}},
        {R"({"url": ["not a pattern", "https://other.test/*"]})", {11}},
        {R"({"url": "not a pattern"})", {}},
        {R"({"url": 7})", {}},
        {R"({"url": []})", {}},
        {R"({"pinned": true, "index": 3})", {10, 11, 12, 14}},
    };
    // Inside this loop `c` is the case and hides the tab of the same name.
    for (const auto& c : cases)
        EXPECT_EQ(ids(runtime->queryTabs(Json::parse(c.query))), c.expected) << c.query;

    // The call table answers the same list.
    EXPECT_EQ(ids(answer("tabs.query", Json::parse(R"({"status": "loading"})"))), (std::vector<int>{12, 14}));

    // Another page picked: it is the active one. A minimised window shows
    // no tab at all.
    a.window()->present();
    // Only `present` is called, without a new focus. The window is already on screen, so choosing
    // another page is enough to move the active tab from 12 to 10.
    EXPECT_EQ(ids(runtime->queryTabs(Json{{"active", true}})), (std::vector<int>{10}));
    EXPECT_EQ(runtime->activeTabID, 10) << "picking a page in a window on screen activates its tab";
    // The tab is still the chosen page of its window, but `active` also asks that the page can be
    // seen.
    frame().base.minimized = true;
    EXPECT_EQ(ids(runtime->queryTabs(Json{{"active", true}})), (std::vector<int>{}));
}

// A tab exists, so the empty array comes from the filter. With no current window the query must
// not fall back to all tabs.
TEST_F(TabsTest, CurrentWindowBeforeAnyWindowBecameKeyIsEmpty)
{
    open();
    EXPECT_EQ(runtime->queryTabs(Json{{"currentWindow", true}}), Json::array());
}

// The order of the cases matters: the first two ask for the same welcome page, and only the first
// is swallowed, because the flag is used up by it. All cases answer with a placeholder, since none
// of these pages becomes a Canvas tab.
TEST_F(TabsTest, CreateOpensEachKindOfURLWhereItBelongs)
{
    // Right after a first install the welcome page is skipped once.
    runtime->suppressWelcomeOnInstall = true;
    struct Case {
        Json properties;
        // Also given when nothing was opened, as for the skipped welcome page and the refused file
        // link, so the caller cannot tell from the answer. The requested index 4 is not taken
        // over; a placeholder has index 0.
        Json expected;            // the answer
        // At most one of this and `openedOutside` is set per case. If both are empty, neither the
        // shell nor the system opener may be asked.
        std::string shellEvent;   // what the shell was asked, if anything
        std::string openedOutside;
    } cases[] = {
        {{{"url", "src/welcome/welcome.html"}}, ExtensionRuntime::placeholderTab(*Url::parse("orvel-ext://extension/src/welcome/welcome.html")), "", ""},
        {{{"url", "src/welcome/welcome.html"}}, ExtensionRuntime::placeholderTab(*Url::parse("orvel-ext://extension/src/welcome/welcome.html")),
         "page orvel-ext://extension/src/welcome/welcome.html", ""},
        {{{"url", "src/options/options.html"}, {"index", 4}}, ExtensionRuntime::placeholderTab(*Url::parse("orvel-ext://extension/src/options/options.html")),
         "page orvel-ext://extension/src/options/options.html", ""},
        {{{"url", "https://www.orvel.ai/home"}}, ExtensionRuntime::placeholderTab(*Url::parse("https://www.orvel.ai/home")),
         "main https://www.orvel.ai/home", ""},
        {{{"url", "https://elsewhere.test/page"}}, ExtensionRuntime::placeholderTab(*Url::parse("https://elsewhere.test/page")),
         "", "https://elsewhere.test/page"},
        {{{"url", "file:///etc/passwd"}}, ExtensionRuntime::placeholderTab(*Url::parse("file:///etc/passwd")), "", ""},
    };
    for (const auto& c : cases) {
        // Both logs are emptied per case, because the checks compare whole lists and would
        // otherwise see the case before.
        shell.events.clear();
        platform.opener.opened.clear();
        std::string log = test::captureStderr([&] { EXPECT_EQ(answer("tabs.create", c.properties), c.expected) << c.properties.dump(); });
        EXPECT_EQ(shell.events, c.shellEvent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.shellEvent})
            << c.properties.dump();
        EXPECT_EQ(platform.opener.opened,
                  c.openedOutside.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.openedOutside});
        if (c.properties["url"] == "file:///etc/passwd") {
            // The refusal shows only in the log, so this tells a refused link apart from one that
            // was silently dropped.
            EXPECT_NE(log.find("Refused to open a \"file\" link"), std::string::npos) << log;
        }
    }
    EXPECT_FALSE(runtime->suppressWelcomeOnInstall);
}

// The shell opens the tab during the call, so the answer carries its id and its state at that
// moment: still loading, with no commit yet.
TEST_F(TabsTest, CreateACanvasTabAnswersItsRealTab)
{
    Json inactive = answer("tabs.create", {{"url", "https://canvas.school.test/courses/2"}, {"active", false}});
    EXPECT_EQ(shell.events, (std::vector<std::string>{"canvas inactive https://canvas.school.test/courses/2"}));
    EXPECT_EQ(inactive["id"], 10);
    EXPECT_EQ(inactive["windowId"], 10);
    EXPECT_EQ(inactive["status"], "loading");
    EXPECT_EQ(view(*windows.back()).loads, (std::vector<std::string>{"https://canvas.school.test/courses/2"}));

    shell.events.clear();
    // "no" is a string and not a boolean, so it does not count as false and the tab opens active,
    // the default.
    Json active = answer("tabs.create", {{"url", "https://canvas.school.test/"}, {"active", "no"}});
    EXPECT_EQ(shell.events, (std::vector<std::string>{"canvas active https://canvas.school.test/"}));
    EXPECT_EQ(active["id"], 11);

    // With no shell nothing opens, and the answer is a placeholder.
    runtime->delegate = nullptr;
    // The id -1 shows that no tab was made; the count below confirms that the two earlier ones are
    // all there are.
    EXPECT_EQ(answer("tabs.create", {{"url", "https://canvas.school.test/x"}})["id"], -1);
    EXPECT_EQ(windows.size(), 2u);
}

// Tab 10 is focused and 11 is not, so each call shows which tab it reached: those without an id
// must land on 10 until the highlight below moves the active tab to 11.
TEST_F(TabsTest, UpdateLoadsCanvasURLsInTheTabAndSendsOthersToTheBrowser)
{
    auto& c = open();
    auto& other = open();
    navigate(c, "https://canvas.school.test/");
    focus(c);

    Json tab = answer("tabs.update", {{"props", {{"url", "https://canvas.school.test/courses/9"}}}});
    EXPECT_EQ(tab["id"], 10) << "no id: the active tab";
    EXPECT_EQ(view(c).loads.back(), "https://canvas.school.test/courses/9");

    // The named tab exists, yet its page does not change: a URL that is not Canvas goes to the
    // system's opener and the tab keeps no trace of it.
    answer("tabs.update", {{"id", 11}, {"props", {{"url", "https://elsewhere.test/"}}}});
    EXPECT_TRUE(view(other).loads.empty());
    EXPECT_EQ(platform.opener.opened, (std::vector<std::string>{"https://elsewhere.test/"}));

    // A relative URL is not resolved here and is ignored.
    answer("tabs.update", {{"id", 11}, {"props", {{"url", "courses/1"}}}});
    EXPECT_TRUE(view(other).loads.empty());

    platform.events.clear();
    answer("tabs.update", {{"id", 11}, {"props", {{"highlighted", true}}}});
    // The program comes forward with its window.
    EXPECT_EQ(platform.events, (std::vector<std::string>{"activate", "present:Canvas"}));

    // An unknown id is not an error. The reply has neither value nor message, which differs from
    // an empty `Sent`, where no reply came. The string "10" gets the same answer although tab 10
    // exists, because an id must be a number.
    EXPECT_EQ(call("tabs.update", {{"id", 99}, {"props", {{"active", true}}}}), Sent({std::nullopt, std::nullopt}));
    EXPECT_EQ(call("tabs.get", {{"id", 99}}), Sent({std::nullopt, std::nullopt}));
    EXPECT_EQ(call("tabs.get", {{"id", "10"}}), Sent({std::nullopt, std::nullopt}));
    EXPECT_EQ(answer("tabs.get", {{"id", 11}})["id"], 11);

    // Highlighting tab 11 showed its page in the window on screen: it is
    // the active tab now.
    answer("tabs.reload", Json::object());
    EXPECT_EQ(view(other).reloads, 1);
    EXPECT_EQ(view(c).reloads, 0);
    answer("tabs.reload", {{"id", 10}});
    EXPECT_EQ(view(c).reloads, 1);
}

// Of the five ids only 10 and 12 name open tabs as integers; "11", 99 and 1.5 are passed over
// without stopping the rest. Tab 11 surviving shows that the string was not converted.
TEST_F(TabsTest, RemoveClosesTheNamedWindowsAndWindowsUpdateAnswersItsFixedShape)
{
    auto& a = open();
    open();
    auto& c = open();
    a.window()->present();
    // Presented last, so 12 is the page shown when the removal starts. Closing 10 then changes
    // nothing on screen, and only the closing of 12 brings up tab 11.
    c.window()->present();
    takeEvents();
    answer("tabs.remove", {{"ids", Json::parse(R"([10, "11", 12, 99, 1.5])")}});
    EXPECT_FALSE(a.window()->isVisible());
    EXPECT_FALSE(c.window()->isVisible());
    EXPECT_EQ(frame().pages(), (std::vector<int>{11}));
    EXPECT_TRUE(frame().isVisible()) << "the window stays while a tab is left";
    EXPECT_EQ(ids(runtime->queryTabs(Json::object())), (std::vector<int>{11}));
    auto events = takeEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].arguments[0], 10);
    EXPECT_EQ(events[1].arguments[0], 12);
    // The page shown went: its neighbour is shown, and is the active tab.
    EXPECT_EQ(events[2].name, "onActivated");
    EXPECT_EQ(events[2].arguments, Json::parse(R"([{"tabId":11,"windowId":11}])"));

    platform.events.clear();
    // The answer repeats the id as it was sent and says focused whatever was asked. The window is
    // presented only for an integer id together with `focused` true, so the first two calls leave
    // the platform's log empty.
    EXPECT_EQ(call("windows.update", {{"id", "11"}, {"props", {{"focused", true}}}}),
              Sent({R"({"focused":true,"id":"11"})", std::nullopt}));
    EXPECT_TRUE(platform.events.empty());
    EXPECT_EQ(call("windows.update", {{"id", 11}, {"props", {{"focused", false}}}}),
              Sent({R"({"focused":true,"id":11})", std::nullopt}));
    EXPECT_TRUE(platform.events.empty());
    EXPECT_EQ(call("windows.update", {{"id", 11}, {"props", {{"focused", true}}}}),
              Sent({R"({"focused":true,"id":11})", std::nullopt}));
    EXPECT_EQ(platform.events, (std::vector<std::string>{"activate", "present:Canvas"}));
}

// A tab's own text wins over the text for every tab, even if it is empty. With "3" everywhere and
// "" on tab 12, focusing 12 shows nothing and focusing 11 shows "3" again.
TEST_F(TabsTest, BadgeFollowsTheActiveTab)
{
    auto& ten = open();
    auto& eleven = open();
    auto& twelve = open();
    shell.events.clear();
    // Returns the last thing the shell was told. The log was cleared just above, so the first call
    // must have reached the shell for `back()` to be valid.
    auto badge = [&](Json args) {
        answer("action.badge", args);
        return shell.events.back();
    };
    EXPECT_EQ(badge({{"text", "3"}}), "badge 3") << "a text without a tab shows on every tab";
    EXPECT_EQ(badge({{"text", ""}, {"tabId", 12}}), "badge 3") << "tab 12 is not active";
    focus(twelve);
    EXPECT_EQ(shell.events.back(), "badge ") << "an empty text of its own hides the badge";
    focus(eleven);
    EXPECT_EQ(shell.events.back(), "badge 3");
    EXPECT_EQ(badge({{"text", "7"}, {"tabId", 11}}), "badge 7");
    // The 5 empties the text for every tab, but tab 11 is active and has its own "7", so nothing
    // visible changes. The effect shows only once tab 10, which has no text of its own, is
    // focused.
    EXPECT_EQ(badge({{"text", 5}}), "badge 7") << "a text that is not a string is the empty text";
    EXPECT_EQ(runtime->badgeEverywhere, "");
    focus(ten);
    EXPECT_EQ(shell.events.back(), "badge ");
    // Closing the active tab shows the text for every tab again; its own
    // entry goes with it.
    focus(eleven);
    eleven.window()->close();
    EXPECT_EQ(shell.events.back(), "badge ");
    EXPECT_FALSE(runtime->badges.count(11));
}

// The port belongs to the document that opened it. A new commit in the same tab replaces that
// document, so the port must go even though the tab stays open.
TEST_F(TabsTest, CommitClosesThePortsOfTheOldDocument)
{
    auto& c = open();
    navigate(c, "https://canvas.school.test/courses/1");
    view(c).call("port.connect", {{"id", "p1"}, {"name", "content"}}, ContentWorld::extension);
    ASSERT_EQ(runtime->ports().size(), 1u);
    takeEvents();
    background().evaluations.clear();
    view(c).onLoadCommitted();
    EXPECT_TRUE(runtime->ports().empty());
    ASSERT_FALSE(background().evaluations.empty());
    // Index 0 matters: the background page hears of the closed port before anything else this
    // commit sends.
    EXPECT_EQ(background().evaluations[0].script, R"(window.__orvelExt.portDisconnected("p1");0)");
}

// ---------------------------------------------------------------------------
// Content scripts and scripting.

TEST_F(TabsTest, ContentScriptsRunOncePerDocumentInRuleOrder)
{
    // The first URL matches two rules that both list shared.js, and it runs once, at its first
    // place. The excluded URL fails the first rule by its exclusion and the second by its path,
    // while the http one fails on the scheme. Each source gets "\n;0" at its end: the newline
    // closes a trailing line comment, and the 0 keeps the script's own value from being the
    // result.
    struct Case {
        const char* url;
        std::vector<std::string> scripts;
    } cases[] = {
        {"https://canvas.school.test/courses/1", {"a();\n;0", "shared();\n;0", "b();\n;0"}},
        {"https://school.test/", {"a();\n;0", "shared();\n;0"}},
        {"https://canvas.school.test/excluded/1", {}},
        {"http://canvas.school.test/courses/1", {}},
        {"https://elsewhere.test/courses/1", {}},
    };
    for (const auto& c : cases) {
        auto& tab = open();
        navigate(tab, c.url);
        EXPECT_EQ(scriptsIn(tab), c.scripts) << c.url;
        // The mark is set only when scripts ran, so a page that matched nothing can still receive
        // scripts at a later finish.
        EXPECT_EQ(runtime->tabRecord(tab.tabID)->injected, !c.scripts.empty()) << c.url;
    }

    auto& tab = open();
    navigate(tab, "https://school.test/");
    // No commit came in between, so it is still the same document and the count stays at 2. The
    // commit of the reload below allows one more round of two.
    view(tab).onLoadFinished(); // a second finish of the same document
    EXPECT_EQ(scriptsIn(tab).size(), 2u);
    navigate(tab, "https://school.test/"); // a reload: a new commit
    EXPECT_EQ(scriptsIn(tab).size(), 4u);
}

TEST_F(TabsTest, RegisteredScriptsApplyFromTheNextLoadAndWidenCanvas)
{
    auto& before = open();
    navigate(before, "https://late.test/page");
    EXPECT_TRUE(scriptsIn(before).empty());
    EXPECT_FALSE(runtime->isCanvasURL(*Url::parse("https://late.test/page")));

    Json registration = {{"id", "late"},
                         {"matches", {"https://late.test/*"}},
                         {"js", {"content/late.js", "content/missing.js", "content/latin1.js"}},
                         {"runAt", "document_end"}};
    // One valid entry among three unusable ones: a string, an id that is not text and no patterns,
    // and an entry with an empty pattern list and no id. The valid one is kept and comes back with
    // all its keys; the others are dropped without an error.
    answer("scripting.register", {{"scripts", Json::array({registration, "junk", Json{{"id", 3}}, Json{{"matches", Json::array()}}})}});
    EXPECT_EQ(answer("scripting.getRegistered"), Json::array({registration}));
    EXPECT_TRUE(runtime->isCanvasURL(*Url::parse("https://late.test/page")));
    EXPECT_TRUE(scriptsIn(before).empty()) << "a page already loaded is not touched";
    // This page ran no scripts at its first finish, so a second finish without a new commit
    // applies the new registration.
    view(before).onLoadFinished();
    // The files that cannot be read (missing, or not text) are skipped
    // without a word.
    EXPECT_EQ(scriptsIn(before), (std::vector<std::string>{"late();\n;0"}));

    Json second = {{"id", "second"}, {"matches", {"https://x.test/*"}}};
    // Registering adds to what is there. An id that names nothing, such as "nope", is passed over
    // both when listing and when removing, and leaving out `ids` means all of them.
    answer("scripting.register", {{"scripts", Json::array({second})}});
    EXPECT_EQ(answer("scripting.getRegistered", {{"ids", {"second", "nope"}}}), Json::array({second}));
    answer("scripting.unregister", {{"ids", {"second", "nope"}}});
    EXPECT_EQ(answer("scripting.getRegistered"), Json::array({registration}));
    answer("scripting.register", {{"scripts", Json::array({second})}});
    answer("scripting.unregister", Json::object());
    EXPECT_EQ(answer("scripting.getRegistered"), Json::array());
    // The wider notion of Canvas lasts only as long as the registration whose pattern covers the
    // host.
    EXPECT_FALSE(runtime->isCanvasURL(*Url::parse("https://late.test/page")));
}

// The page is not on a Canvas host and receives no content scripts, so whatever reaches the view
// comes from these calls.
TEST_F(TabsTest, ExecuteScriptErrorsAndAnswers)
{
    auto& tab = open();
    navigate(tab, "https://elsewhere.test/");
    auto& v = view(tab);
    std::vector<FakeWebView::Call> seen;
    std::function<ScriptResult(const FakeWebView::Call&)> reply = [](const FakeWebView::Call&) { return ScriptResult{}; };
    // `reply` is captured by reference, so assigning to it later changes the answers without
    // installing a new responder. `seen` shows which scripts really reached the page.
    v.responder = [&](const FakeWebView::Call& call) {
        seen.push_back(call);
        return reply(call);
    };

    // Errors quote the id as it was given, so the number 10.5 and the string "10" both appear in
    // the message, though neither finds a tab. The last path needs its explicit length of 14, 12
    // for "content/a.js" plus the zero byte and the x, since a plain C string would end at the
    // zero and name a file that exists.
    struct Case {
        Json args;
        Sent expected;
    } errors[] = {
        {Json::object(), Sent({std::nullopt, "No tab with id: none."})},
        {{{"tabId", 42}}, Sent({std::nullopt, "No tab with id: 42."})},
        {{{"tabId", "10"}}, Sent({std::nullopt, "No tab with id: 10."})},
        {{{"tabId", 10.5}}, Sent({std::nullopt, "No tab with id: 10.5."})},
        {{{"tabId", 10}}, Sent({std::nullopt, "Nothing to run."})},
        {{{"tabId", 10}, {"files", {"content/missing.js"}}}, Sent({std::nullopt, "Could not load file: 'content/missing.js'."})},
        {{{"tabId", 10}, {"files", {"content/latin1.js"}}}, Sent({std::nullopt, "Could not load file: 'content/latin1.js'."})},
        {{{"tabId", 10}, {"files", {std::string("content/a.js\0x", 14)}}},
         Sent({std::nullopt, "Could not load file: 'content/a.js\\u0000x'."})},
    };
    for (const auto& c : errors)
        EXPECT_EQ(call("scripting.executeScript", c.args), c.expected) << c.args.dump();
    EXPECT_TRUE(seen.empty());

    const Sent nullResult({R"([{"frameId":0,"documentId":"","result":null}])", std::nullopt});
    // An empty file list is valid and succeeds with a null result, while leaving out both files
    // and function is the error "Nothing to run."
    EXPECT_EQ(call("scripting.executeScript", {{"tabId", 10}, {"files", Json::array()}}), nullResult);
    EXPECT_TRUE(seen.empty());

    // Files run one after the other, each awaited, in the named world; a
    // missing file stops the rest after the ones before it ran.
    EXPECT_EQ(call("scripting.executeScript", {{"tabId", 10}, {"files", {"content/a.js", "content/missing.js", "content/b.js"}}}),
              Sent({std::nullopt, "Could not load file: 'content/missing.js'."}));
    ASSERT_EQ(seen.size(), 1u);
    // Here the source becomes a function body, so it ends in a `return` where content scripts end
    // in 0. The newline again closes a trailing line comment before it.
    EXPECT_EQ(seen[0].body, "a();\n;return '';");
    EXPECT_EQ(seen[0].world, ContentWorld::extension);
    seen.clear();
    reply = [](const FakeWebView::Call&) { return ScriptResult{std::nullopt, "ReferenceError: a is not defined", true}; };
    EXPECT_EQ(call("scripting.executeScript", {{"tabId", 10}, {"files", {"content/a.js", "content/b.js"}}}),
              Sent({std::nullopt, "ReferenceError: a is not defined"}));
    EXPECT_EQ(seen.size(), 1u) << "the scripts after a failing one do not run";

    // A function: its source and arguments travel as data, never as script
    // text, whatever they hold.
    seen.clear();
    // The page hands back JSON as text, not as an object; that text is placed in the answer as its
    // `result`, giving {"n":2}.
    reply = [](const FakeWebView::Call&) { return ScriptResult{Json(R"({"n":2})")}; };
    // The comment at the end holds a quote and a closing bracket, which would break out of a
    // string literal if the source were pasted into the script.
    const std::string source = "(a, b) => ({n: a + b}) /* \"); evil(); (\" */";
    // `files` is not a list, so it is passed over and the function runs.
    EXPECT_EQ(call("scripting.executeScript", {{"tabId", 10}, {"files", "not a list"}, {"func", source}, {"args", "[1,1]"}}),
              Sent({R"([{"frameId":0,"documentId":"","result":{"n":2}}])", std::nullopt}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].arguments, (Json{{"orvelSource", source}, {"orvelArguments", "[1,1]"}}));
    EXPECT_EQ(seen[0].body.find(source), std::string::npos);
    EXPECT_EQ(seen[0].world, ContentWorld::extension);

    seen.clear();
    reply = [](const FakeWebView::Call&) { return ScriptResult{Json(3)}; };
    EXPECT_EQ(call("scripting.executeScript", {{"tabId", 10}, {"func", "() => 3"}, {"args", 7}}), nullResult)
        << "a result that is not text counts as none";
    // Arguments must arrive as JSON text; the number 7 is not, so the function is called with an
    // empty list.
    EXPECT_EQ(seen[0].arguments["orvelArguments"], "[]");
}

// The arguments would be valid from the background page, so the refusal rests on the caller alone.
// It is an error with a message and not a missing reply, and it names the operation.
TEST_F(TabsTest, TheShimsCallsAreRefusedToContentScripts)
{
    auto& tab = open();
    navigate(tab, "https://canvas.school.test/courses/1");
    for (const char* op : {"tabs.query", "scripting.executeScript", "scripting.register", "windows.update"})
        EXPECT_EQ(await(view(tab).call(op, {{"tabId", 10}, {"func", "() => 1"}}, ContentWorld::extension)),
                  Sent({std::nullopt, std::string(op) + " is not available to content scripts."}));
}
