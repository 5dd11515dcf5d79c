// The settings model over real extension storage with a fake extension, a
// fake account and a fake login item; and the panes' rows computed from it.
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Platform/ScreenPermissions.h"
#include "OrvelCore/Settings/SettingsModel.h"
#include "OrvelCore/Settings/SettingsView.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvel;
using namespace std::chrono_literals;
using State = AccountController::State;

namespace {

// Every model in a test reads the same storage, account and login flag, so a test sets those first
// and then makes or reloads a model. What the model does outwards comes back through the other
// fields: messages land in sent, and each changed signal raises reloads. Answers can be held back,
// which lets a test look at the model while a message is still under way.
class SettingsModelTest : public ::testing::Test {
protected:
    // The extension under test: records every message and answers it the
    // way the test says, once the test lets it.
    std::vector<Json> sent;
    // Runs after the message is recorded and after any hold. Left empty, the message is still
    // answered with ok but nothing is written to storage.
    std::function<void(const Json&)> extension;
    bool holdAnswers = false;
    // What a held answer waits on. A test that goes through several rows assigns a fresh one for
    // each row, so that each answer has its own wait.
    Completion<> release;
    State account = State::signedOut();
    bool loginEnabled = false;
    // What the login item does when asked: the status it ends in.
    std::function<bool(bool)> loginService = [](bool wanted) { return wanted; };
    // Counts from the moment make() has connected, so a signal sent inside the constructor is not
    // in it. Tests therefore compare with a value read earlier instead of with a fixed number.
    int reloads = 0;

    // One store for the whole test. The tables clear its local area before each row, since a key
    // left from the row before would change what the next model reads.
    ExtensionStorage storage{std::nullopt, std::nullopt};

    // The sources capture the fixture and read its fields when they are called, so a change to
    // account or loginEnabled after this call shows at the model's next reload.
    std::unique_ptr<SettingsModel> make()
    {
        SettingsModel::Sources sources{
            storage,
            [this](Json message) -> Task<Json> {
                // Recorded before the hold, so a test can wait for sent to fill and know that the
                // message has left while its answer has not come.
                sent.push_back(message);
                if (holdAnswers)
                    co_await release;
                if (extension)
                    extension(message);
                co_return Json{{"ok", true}};
            },
            [this] { return account; },
            [this] { return loginEnabled; },
            [this](bool wanted) { loginEnabled = loginService(wanted); },
        };
        auto model = std::make_unique<SettingsModel>(std::move(sources));
        model->changed.connect([this] { ++reloads; });
        return model;
    }

    // Writes a single key. A living model hears of the write before this returns, so tests can
    // check the model on the next line without turning the main loop.
    void setLocal(const std::string& key, Json value) { storage.set(ExtensionStorage::Area::local, {{key, value}}); }
};

TEST_F(SettingsModelTest, StartsFromWhatIsStoredWithEveryFallback)
{
    // Each row: what one key holds, and what the model shows for it.
    struct Case {
        const char* what;
        const char* key;
        Json value;
        bool autoSync;
        std::string school;
        std::string canvasAccount;
    };
    // Only a real boolean switches autoSync off: the text "false" and the number 0 both fall back
    // to true, as a missing key does. The two names need a text "name" inside an object, and
    // anything else gives an empty string.
    const Case cases[] = {
        {"no prefs", nullptr, nullptr, true, "", ""},
        {"prefs off", "orvelPrefs", {{"autoSync", false}}, false, "", ""},
        {"prefs without autoSync", "orvelPrefs", Json::object(), true, "", ""},
        {"autoSync as text", "orvelPrefs", {{"autoSync", "false"}}, true, "", ""},
        {"autoSync as number", "orvelPrefs", {{"autoSync", 0}}, true, "", ""},
        {"prefs not an object", "orvelPrefs", Json::array({false}), true, "", ""},
        {"school", "orvelSchool", {{"name", "Lakeside"}, {"origin", "https://l.example"}}, true, "Lakeside", ""},
        {"school name a number", "orvelSchool", {{"name", 7}}, true, "", ""},
        {"school as text", "orvelSchool", "Lakeside", true, "", ""},
        {"Canvas user", "orvelCanvasUser", {{"id", 1}, {"name", "Ada L."}}, true, "", "Ada L."},
        {"Canvas user without name", "orvelCanvasUser", {{"id", 1}}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storage.clear(ExtensionStorage::Area::local);
        // A null key marks the row that stores nothing, so its model starts from an empty local
        // area.
        if (c.key)
            setLocal(c.key, c.value);
        auto model = make();
        EXPECT_EQ(model->autoSync, c.autoSync);
        EXPECT_EQ(model->school, c.school);
        EXPECT_EQ(model->canvasAccount, c.canvasAccount);
        // No row writes a sync history, so there must be no last sync whatever the other keys
        // hold.
        EXPECT_FALSE(model->lastSync);
    }
}

TEST_F(SettingsModelTest, LastSyncIsTheNewestFinishedEntry)
{
    // Leaves finishedAt out altogether when none is given, so a missing time and a time of the
    // wrong type are separate cases. The status is Json rather than text so that rows can pass a
    // number or null.
    auto entry = [](Json status, std::optional<Json> finishedAt = std::nullopt) {
        Json e = {{"status", status}};
        if (finishedAt)
            e["finishedAt"] = *finishedAt;
        return e;
    };
    struct Case {
        const char* what;
        Json history;
        std::optional<double> lastSync;
    };
    // Entries are stored oldest first, with times in milliseconds, while lastSync is in seconds.
    // For done 1000, error 2000, running 3000 the search starts at the end, passes over the
    // running entry and stops at the error one, giving 2000 / 1000 = 2.0. It stops at the first
    // finished entry even if that has no usable time, and then the result is empty.
    const Case cases[] = {
        {"missing", nullptr, std::nullopt},
        {"not an array", {{"status", "done"}, {"finishedAt", 5000}}, std::nullopt},
        {"empty", Json::array(), std::nullopt},
        {"one done", Json::array({entry("done", 1000000)}), 1000.0},
        {"the newest finished one wins",
         Json::array({entry("done", 1000), entry("error", 2000), entry("running", 3000)}), 2.0},
        {"the newest finished lacks its time: none, older ones are not consulted",
         Json::array({entry("done", 1000000), entry("running"), entry("error")}), std::nullopt},
        {"cancelled before a running one", Json::array({entry("cancelled", 1700000000000.0), entry("running")}),
         1700000000.0},
        {"no text status is passed over",
         Json::array({entry("done", 4000), entry(3, 9000), entry(nullptr, 9000), Json("done"), Json::object()}), 4.0},
        {"finishedAt as text", Json::array({entry("done", "1000")}), std::nullopt},
        {"fractional milliseconds", Json::array({entry("done", 1500.5)}), 1.5005},
        {"only running", Json::array({entry("running", 1000)}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storage.clear(ExtensionStorage::Area::local);
        // A null history means the key is not written at all, which is different from storing an
        // empty array.
        if (!c.history.is_null())
            setLocal("orvelSyncHistory", c.history);
        auto model = make();
        // Has to be an ASSERT: the comparison below reads the model's value, which must exist
        // whenever the row expects one.
        ASSERT_EQ(model->lastSync.has_value(), c.lastSync.has_value());
        if (c.lastSync)
            EXPECT_DOUBLE_EQ(*model->lastSync, *c.lastSync);
    }
}

TEST_F(SettingsModelTest, NameAndEmailFollowTheAccount)
{
    struct Case {
        const char* what;
        State state;
        std::string name;
        std::string email;
    };
    const Case cases[] = {
        {"signed in with both", State::signedIn("u1", "a@b.example", "Ada"), "Ada", "a@b.example"},
        {"no name", State::signedIn("u1", "a@b.example", std::nullopt), "", "a@b.example"},
        {"no e-mail", State::signedIn("u1", std::nullopt, "Ada"), "Ada", ""},
        {"starting", State::starting(), "", ""},
        {"signed out", State::signedOut(), "", ""},
    };
    // One model goes through all the rows, so a value left over from an earlier state would show.
    // After the row without an e-mail the name is "Ada", and the starting row must empty it again.
    account = State::signedIn("u0", "old@b.example", "Old");
    auto model = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        account = c.state;
        // A change of account writes nothing to storage, so nothing would tell the model about it
        // here; the reload is asked for by hand.
        model->reload();
        EXPECT_EQ(model->name, c.name);
        EXPECT_EQ(model->email, c.email);
    }
}

TEST_F(SettingsModelTest, LocalChangesReloadAndSessionChangesDoNot)
{
    auto model = make();
    // Read after the model exists, so that only reloads caused by the writes below are compared.
    const int before = reloads;
    // The same key the model reads from the local area, written to the session area: neither the
    // count nor the school may move.
    storage.set(ExtensionStorage::Area::session, {{"orvelSchool", {{"name", "Session School"}}}});
    EXPECT_EQ(reloads, before);
    EXPECT_EQ(model->school, "");
    // Any local key reloads all of it, the account and login item too.
    account = State::signedIn("u1", "a@b.example", "Ada");
    loginEnabled = true;
    setLocal("unrelated", 1);
    // One write gives exactly one reload, even for a key the model has no use for.
    EXPECT_EQ(reloads, before + 1);
    EXPECT_EQ(model->name, "Ada");
    EXPECT_TRUE(model->openAtLogin);
    setLocal("orvelSchool", {{"name", "Lakeside"}});
    EXPECT_EQ(model->school, "Lakeside");

    // The storage keeps its observers for good: a gone model is left alone.
    model.reset();
    setLocal("orvelSchool", {{"name", "Later"}});
}

TEST_F(SettingsModelTest, EachToggleSendsOnePrefsSetAndThenShowsWhatIsStored)
{
    // Each row: the click, and what the extension does with the message.
    struct Case {
        const char* what;
        bool click;
        bool stores;
        bool shownAfterAnswer;
    };
    // Each row begins with the opposite value in storage. In the last row true is stored and the
    // click is off: the model shows false until the answer comes, then true again, because the
    // extension wrote nothing.
    const Case cases[] = {
        {"off, stored", false, true, false},
        {"on after off, stored", true, true, true},
        // The extension answers without storing: the toggle goes back to
        // what is stored rather than showing an unsaved value.
        {"off, not stored", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        storage.clear(ExtensionStorage::Area::local);
        // Stores the opposite of the click, so the click is a real change and the value shown
        // afterwards tells whether the message was stored.
        if (!c.click)
            setLocal("orvelPrefs", {{"autoSync", true}});
        else
            setLocal("orvelPrefs", {{"autoSync", false}});
        sent.clear();
        release = Completion<>();
        holdAnswers = true;
        // Replaced for every row, because it refers to the current row to decide whether to store.
        extension = [&](const Json& message) {
            // Copies the value out of the message's patch, so what ends up stored depends on what
            // the model really sent. The write also reloads the model, before the answer does.
            if (c.stores)
                setLocal("orvelPrefs", {{"autoSync", message["patch"]["autoSync"]}});
        };
        auto model = make();
        model->setAutoSync(c.click);
        // At once, before any answer.
        EXPECT_EQ(model->autoSync, c.click);
        // Sending happens on the main loop, not inside setAutoSync, so the loop has to turn before
        // there is a message to look at.
        ASSERT_TRUE(runMainLoopUntil([&] { return !sent.empty(); }, 2s));
        EXPECT_EQ(model->autoSync, c.click) << "shown while the message is under way";
        release.resolve();
        const int before = reloads;
        // A stored row reloads twice, once for the storage write and once after the answer, so it
        // waits for before + 2. A row that stores nothing has only the reload after the answer and
        // waits for before + 1.
        ASSERT_TRUE(runMainLoopUntil([&] { return reloads >= before + 1 + (c.stores ? 1 : 0); }, 2s));
        // The condition is never true, so this turns the loop for the full 50 ms. A second message
        // sent by the reloads would arrive in that time and fail the count below.
        runMainLoopUntil([] { return false; }, 50ms);
        ASSERT_EQ(sent.size(), 1u);
        // The patch names only the changed key; the comparison is of the whole message, so an
        // extra field would fail it.
        EXPECT_EQ(sent[0], (Json{{"type", "prefs.set"}, {"patch", {{"autoSync", c.click}}}}));
        EXPECT_EQ(model->autoSync, c.shownAfterAnswer);
    }
}

TEST_F(SettingsModelTest, AnAnswerAfterTheModelIsGoneChangesNothing)
{
    holdAnswers = true;
    auto model = make();
    model->setAutoSync(false);
    // Without this wait the model could be gone before its message was sent, and no answer would
    // be pending when it is destroyed.
    ASSERT_TRUE(runMainLoopUntil([&] { return !sent.empty(); }, 2s));
    model.reset();
    release.resolve();
    // Gives the resumed answer time to run with no model left. There is no value to compare, so
    // the test passes by getting through this.
    runMainLoopUntil([] { return false; }, 50ms);
    SUCCEED();
}

TEST_F(SettingsModelTest, OpenAtLoginShowsTheItemsStatusAfterTheChange)
{
    struct Case {
        const char* what;
        bool click;
        std::function<bool(bool)> service;
        bool shown;
    };
    // The model shows what the item reports after the request, not what was clicked. In the second
    // row the click is on, the service ends in false, and so the toggle is shown off.
    const Case cases[] = {
        {"registered", true, [](bool w) { return w; }, true},
        {"waits for approval or fails: off", true, [](bool) { return false; }, false},
        {"unregistered", false, [](bool w) { return w; }, false},
        {"cannot unregister: stays on", false, [](bool) { return true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the opposite of the click, so every row asks for a real change and the first
        // expectation has a known value.
        loginEnabled = !c.click;
        loginService = c.service;
        auto model = make();
        EXPECT_EQ(model->openAtLogin, !c.click);
        // The status is read again within this call; no main loop turn is needed before the check.
        model->setOpenAtLogin(c.click);
        EXPECT_EQ(model->openAtLogin, c.shown);
    }
}

TEST(SettingsPane, NumbersTitlesAndSizes)
{
    EXPECT_EQ(settingspane::fromRaw(0), SettingsPane::general);
    EXPECT_EQ(settingspane::fromRaw(3), SettingsPane::computer);
    // 4 and -1 lie just outside the range of 0 to 3. Such numbers give no pane rather than the
    // nearest one.
    for (int bad : {4, -1, 9})
        EXPECT_FALSE(settingspane::fromRaw(bad)) << bad;
    // All panes share the width of 520 and differ only in height.
    const std::pair<SettingsPane, settingsrows::Size> sizes[] = {{SettingsPane::general, {520, 395}},
                                                                 {SettingsPane::account, {520, 190}},
                                                                 {SettingsPane::canvas, {520, 215}},
                                                                 {SettingsPane::computer, {520, 270}}};
    for (auto [pane, size] : sizes)
        EXPECT_EQ(settingsrows::size(pane), size) << settingspane::title(pane);
    EXPECT_STREQ(settingspane::title(SettingsPane::computer), "Computer Use");
}

// The rows of the panes, from a model set by hand.
class SettingsRowsTest : public SettingsModelTest {
protected:
    // The model is made over empty storage and a signed-out account. The tests then write its
    // fields directly, which stays in place because nothing here reloads it.
    void SetUp() override { model = make(); }
    // Belongs to the derived class, so it is destroyed before the storage and the other fields of
    // the base that it reads.
    std::unique_ptr<SettingsModel> model;
};

TEST_F(SettingsRowsTest, CanvasPane)
{
    // A fixed time is handed to the pane, so the relative texts do not depend on the clock: now -
    // 7200 is always "2 hours ago".
    const double now = 1'700'000'000;
    using L = settingsrows::Labelled;
    struct Case {
        const char* what;
        std::string school, canvasAccount;
        std::optional<double> lastSync;
        std::vector<L> rows;
    };
    // The two gaps are treated differently. An empty Canvas account drops its row, while a missing
    // last sync keeps the row and says "Not yet".
    const Case cases[] = {
        {"everything", "Lakeside", "Ada L.", now - 7200,
         {{"School", "Lakeside"}, {"Canvas account", "Ada L."}, {"Last synced", "2 hours ago"}}},
        {"no Canvas account", "Lakeside", "", now - 60, {{"School", "Lakeside"}, {"Last synced", "1 minute ago"}}},
        {"never synced", "Lakeside", "Ada L.", std::nullopt,
         {{"School", "Lakeside"}, {"Canvas account", "Ada L."}, {"Last synced", "Not yet"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model->school = c.school;
        model->canvasAccount = c.canvasAccount;
        model->lastSync = c.lastSync;
        // The opposite of the model's default, so the pane's toggle can only be off if it is read
        // from the model.
        model->autoSync = false;
        auto pane = settingsrows::canvas(*model, now);
        EXPECT_TRUE(pane.connected);
        EXPECT_EQ(pane.rows, c.rows);
        EXPECT_EQ(pane.toggle, "Sync automatically once a day");
        EXPECT_FALSE(pane.on);
        EXPECT_EQ(pane.leadingButtons, (std::vector<std::string>{"Sync Now", "Open Canvas"}));
        EXPECT_EQ(pane.trailingButton, "More Canvas Settings…");
        EXPECT_TRUE(pane.notice.empty());
    }
    // No school: only the notice and the connect button, whatever else is known.
    model->school = "";
    model->canvasAccount = "Ada L.";
    model->lastSync = now;
    auto pane = settingsrows::canvas(*model, now);
    EXPECT_FALSE(pane.connected);
    EXPECT_TRUE(pane.rows.empty());
    EXPECT_TRUE(pane.leadingButtons.empty());
    EXPECT_TRUE(pane.toggle.empty());
    EXPECT_EQ(pane.notice, "Canvas isn't connected yet.");
    EXPECT_EQ(pane.connectButton, "Connect Canvas…");
}

TEST_F(SettingsRowsTest, AccountPane)
{
    struct Case {
        std::string name, email;
        std::string shown;
        std::optional<std::string> below;
    };
    // An empty name is replaced by "Your account", but an empty e-mail becomes no value at all, so
    // the pane can leave that line out instead of showing a blank one.
    const Case cases[] = {
        {"Ada", "a@b.example", "Ada", "a@b.example"},
        {"", "a@b.example", "Your account", "a@b.example"},
        {"", "", "Your account", std::nullopt},
        {"Ada", "", "Ada", std::nullopt},
    };
    for (const Case& c : cases) {
        model->name = c.name;
        model->email = c.email;
        auto row = settingsrows::account(*model);
        EXPECT_EQ(row.title, "Signed in as");
        EXPECT_EQ(row.name, c.shown) << c.name << "/" << c.email;
        EXPECT_EQ(row.email, c.below) << c.name << "/" << c.email;
        EXPECT_EQ(row.signOut, "Sign Out");
    }
}

TEST_F(SettingsRowsTest, GeneralPane)
{
    for (bool on : {false, true}) {
        model->openAtLogin = on;
        auto pane = settingsrows::general(*model);
        EXPECT_EQ(pane.on, on);
        EXPECT_EQ(pane.toggle, "Open Orvel at login");
    }
    auto pane = settingsrows::general(*model);
    using L = settingsrows::Labelled;
    // The list is compared as a whole, so the order of the shortcuts counts as well as their
    // texts.
    EXPECT_EQ(pane.shortcuts, (std::vector<L>{{"Ask about my screen", "Ctrl+Alt+L"},
                                              {"Let Orvel do it", "Ctrl+Alt+K"},
                                              {"New chat", "Ctrl+N"},
                                              {"Open Canvas", "Shift+Ctrl+K"},
                                              {"Sync Canvas now", "Shift+Ctrl+S"}}));
    EXPECT_EQ(pane.header, "Keyboard shortcuts");
}

// Answers from two plain fields that a test can set one by one. The calls that would prompt or
// open settings do nothing, so no desktop dialog can appear during a test.
struct FixedPermissions final : ScreenPermissions {
    bool accessibility = false, capture = false;
    bool canSeeOtherWindows() override { return accessibility || capture; }
    bool accessibilityTrusted() override { return accessibility; }
    void promptAccessibility() override {}
    bool screenCaptureAllowed() override { return capture; }
    void requestScreenCapture() override {}
    void openSettings(const std::string&) override {}
};

TEST(SettingsComputerPane, PermissionRowsShowTheirStatus)
{
    FixedPermissions permissions;
    struct Case {
        bool accessibility, capture;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {true, true, "Allowed", "Allowed"},
        {false, false, "Not available on this desktop", "Not available on this desktop"},
        // Each row reads its own permission.
        {true, false, "Allowed", "Not available on this desktop"},
        {false, true, "Not available on this desktop", "Allowed"},
    };
    for (const Case& c : cases) {
        permissions.accessibility = c.accessibility;
        permissions.capture = c.capture;
        auto pane = settingsrows::computer(&permissions);
        // Both rows are indexed below, so a shorter list has to end the test here.
        ASSERT_EQ(pane.permissions.size(), 2u);
        EXPECT_EQ(pane.permissions[0].title, "Accessibility");
        EXPECT_EQ(pane.permissions[0].granted, c.accessibility);
        EXPECT_EQ(pane.permissions[0].status, c.first);
        EXPECT_EQ(pane.permissions[1].title, "Screen Recording");
        EXPECT_EQ(pane.permissions[1].granted, c.capture);
        EXPECT_EQ(pane.permissions[1].status, c.second);
    }
    // With no permissions object both rows are still there, each shown as not granted.
    auto none = settingsrows::computer(nullptr);
    EXPECT_FALSE(none.permissions[0].granted);
    EXPECT_FALSE(none.permissions[1].granted);
    EXPECT_NE(none.intro.find("For other apps, your desktop must allow these:"), std::string::npos);
}

TEST(SettingsRelativeTime, LargestWholeUnit)
{
    const double now = 1'700'000'000;
    // Units are cut down, not rounded: 119 seconds are 1 minute, and 86399 seconds, one short of a
    // day, are 23 hours. Less than a whole second either way counts as "now", as -0.4 shows.
    // Positive offsets lie in the future and follow the same rule, so 90 seconds give "in 1
    // minute".
    const std::pair<double, const char*> cases[] = {
        {0, "now"},
        {-0.4, "now"},
        {-1, "1 second ago"},
        {-59, "59 seconds ago"},
        {-60, "1 minute ago"},
        {-119, "1 minute ago"},
        {-7200, "2 hours ago"},
        {-86399, "23 hours ago"},
        {-86400, "1 day ago"},
        {-6 * 86400, "6 days ago"},
        {-7 * 86400, "1 week ago"},
        {-45 * 86400, "1 month ago"},
        {-400 * 86400, "1 year ago"},
        {-800 * 86400, "2 years ago"},
        {90, "in 1 minute"},
        {3 * 86400, "in 3 days"},
    };
    for (auto [offset, text] : cases)
        EXPECT_EQ(settingsrows::relativeTime(now + offset, now), text) << offset;
}

} // namespace
