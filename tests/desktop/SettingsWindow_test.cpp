// The settings window as real GTK widgets over the model (real extension
// storage, a fake extension, account and login item): what each pane shows,
// its switches and buttons, and the window kept with its pane. It takes the
// focus when it shows, so it lives on an X server of its own.
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Settings/SettingsModel.h"
#include "OrvelCore/Settings/SettingsWindow.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>

using namespace orvel;
using namespace orvel::test;
using State = AccountController::State;

namespace {

// The visible texts of a widget tree, depth first.
void texts(Gtk::Widget& widget, std::vector<std::string>& out)
{
    // A hidden widget ends the walk for its whole subtree, so text inside a hidden row or box is
    // not reported even when its label is itself marked visible.
    if (!widget.get_visible())
        return;
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget))
        out.push_back(label->get_text());
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
        texts(*child, out);
}

// The same pruned walk as above, keeping the widgets of one type. The pointers are borrowed from
// the live tree, so collect again after anything that may redraw the pane.
template <typename T>
void collect(Gtk::Widget& widget, std::vector<T*>& out)
{
    if (!widget.get_visible())
        return;
    if (auto* w = dynamic_cast<T*>(&widget))
        out.push_back(w);
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
        collect(*child, out);
}

// Finds the window by its CSS class, not through the controller. Null covers both a hidden window
// and one that is gone, which is how a test sees that closing worked.
Gtk::Window* settingsWindow()
{
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (w->get_visible() && w->has_css_class("orvel-settings-window"))
            return w;
    return nullptr;
}

// The pane's own content: the stack's visible child.
Gtk::Widget* pane()
{
    Gtk::Window* w = settingsWindow();
    if (!w)
        return nullptr;
    std::vector<Gtk::Stack*> stacks;
    collect(*w, stacks);
    // The walk adds a parent before its children, so the first stack is an outermost one, and a
    // stack nested inside a pane cannot be taken for it.
    return stacks.empty() ? nullptr : stacks[0]->get_visible_child();
}

// Without a window or a stack the list is empty, so a check for a text fails in the ordinary way
// instead of crashing.
std::vector<std::string> shown()
{
    std::vector<std::string> out;
    if (Gtk::Widget* p = pane())
        texts(*p, out);
    return out;
}

bool has(const std::vector<std::string>& all, const std::string& text)
{
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Matches a whole label text at any depth inside the button, so a button with an icon beside its
// label is found too. The first match wins, and null means that no visible button has the text.
Gtk::Button* buttonNamed(const std::string& text)
{
    std::vector<Gtk::Button*> buttons;
    if (Gtk::Widget* p = pane())
        collect(*p, buttons);
    for (auto* b : buttons) {
        std::vector<std::string> inside;
        texts(*b, inside);
        if (has(inside, text))
            return b;
    }
    return nullptr;
}

// Presses a button as a click would, without GTK's activation delay.
void click(Gtk::Button* button) { g_signal_emit_by_name(button->gobj(), "clicked"); }

std::vector<Gtk::Switch*> switches()
{
    std::vector<Gtk::Switch*> out;
    if (Gtk::Widget* p = pane())
        collect(*p, out);
    return out;
}

// The model's callbacks capture this fixture and read its fields when called, so a test changes
// what the program sees by assigning to a field. The controller is declared last and is therefore
// destroyed before the storage and the fields it reaches.
struct SettingsWindowTest : ::testing::Test {
    ExtensionStorage storage{std::nullopt, std::nullopt};
    State account = State::signedOut();
    bool loginEnabled = false;
    // Chooses whether the fake extension writes the requested preference to storage. Its reply is
    // ok either way, so the two cases differ in storage alone.
    bool extensionStores = true;
    std::vector<Json> sent;
    // Counted after the storage write, while a message enters the sent list before the delay.
    // Waiting for this count therefore means that the write, if there is one, is done.
    int answered = 0;
    std::vector<std::string> actions;
    std::unique_ptr<SettingsWindowController> controller;

    void SetUp() override
    {
        // The private display has to be chosen before GTK is initialised, because that is when GTK
        // opens its display.
        ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
        ASSERT_TRUE(gtk_init_check()) << "no display";
        SettingsModel::Sources sources{
            storage,
            [this](Json message) -> Task<Json> {
                sent.push_back(message);
                // The pause makes the answer arrive from a later turn of the main loop, after the
                // handler that sent the message has returned.
                co_await sleepFor(std::chrono::milliseconds(20));
                if (extensionStores)
                    storage.set(ExtensionStorage::Area::local,
                                {{"orvelPrefs", {{"autoSync", message["patch"]["autoSync"]}}}});
                ++answered;
                co_return Json{{"ok", true}};
            },
            [this] { return account; },
            [this] { return loginEnabled; },
            // This desktop's login item waits for approval: nothing is enabled.
            [this](bool wanted) { actions.push_back(std::string("login ") + (wanted ? "on" : "off")); },
        };
        SettingsModel::Actions acts;
        // Builds one callback per action that logs its name. The name is kept as a bare pointer,
        // which is fine for the string literals passed below.
        auto record = [this](const char* name) { return [this, name] { actions.push_back(name); }; };
        acts.openCanvas = record("openCanvas");
        acts.connectCanvas = record("connectCanvas");
        acts.openCanvasSettings = record("options");
        acts.syncNow = record("syncNow");
        acts.signOut = record("signOut");
        controller = std::make_unique<SettingsWindowController>(
            std::make_unique<SettingsModel>(std::move(sources), std::move(acts)));
    }
    void TearDown() override
    {
        // The window goes while the storage it reads is still alive; the loop then runs briefly so
        // that pending GTK work finishes before the next test.
        controller.reset();
        pumpFor(50);
    }
    void show(SettingsPane p)
    {
        controller->present();
        controller->selectPane(p);
        pumpFor(100);
    }
};

TEST_F(SettingsWindowTest, PresentReadsAgainWhatChangedWhileHidden)
{
    show(SettingsPane::account);
    EXPECT_TRUE(has(shown(), "Your account"));
    controller->close();
    pumpFor(50);
    EXPECT_FALSE(settingsWindow());
    // The account is not observed; showing the window reads it again.
    account = State::signedIn("u1", "ada@school.example", std::nullopt);
    // No pane is selected this time, unlike in show(), so the pane checked below is the one the
    // controller kept.
    controller->present();
    pumpFor(100);
    ASSERT_TRUE(settingsWindow());
    EXPECT_EQ(controller->selectedPane(), SettingsPane::account) << "the pane is kept";
    auto texts = shown();
    EXPECT_TRUE(has(texts, "Your account"));
    EXPECT_TRUE(has(texts, "ada@school.example"));
    EXPECT_EQ(settingsWindow()->get_title(), "Account");
}

TEST_F(SettingsWindowTest, CanvasPaneFollowsStorageAndItsButtonsCallTheirActions)
{
    show(SettingsPane::canvas);
    EXPECT_TRUE(has(shown(), "Canvas isn't connected yet."));
    ASSERT_TRUE(buttonNamed("Connect Canvas…"));
    click(buttonNamed("Connect Canvas…"));
    EXPECT_EQ(actions, std::vector<std::string>{"connectCanvas"});

    storage.set(ExtensionStorage::Area::local,
                {{"orvelSchool", {{"name", "Lakeside High"}}}, {"orvelCanvasUser", {{"name", "Ada L."}}}});
    pumpFor(100);
    auto texts = shown();
    for (const char* text : {"School", "Lakeside High", "Canvas account", "Ada L.", "Last synced", "Not yet",
                             "Sync automatically once a day"})
        EXPECT_TRUE(has(texts, text)) << text;
    EXPECT_FALSE(has(texts, "Canvas isn't connected yet."));
    // Drops the earlier connectCanvas entry, so the comparison below covers these three clicks and
    // their order.
    actions.clear();
    for (const char* name : {"Sync Now", "Open Canvas", "More Canvas Settings…"}) {
        // Looked up afresh for each name, since an action or a redraw could replace the buttons
        // between clicks.
        Gtk::Button* b = buttonNamed(name);
        ASSERT_TRUE(b) << name;
        click(b);
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"syncNow", "openCanvas", "options"}));
}

TEST_F(SettingsWindowTest, TheSyncSwitchShowsWhatTheExtensionStored)
{
    storage.set(ExtensionStorage::Area::local, {{"orvelSchool", {{"name", "Lakeside High"}}}});
    for (bool stores : {true, false}) {
        SCOPED_TRACE(stores ? "stored" : "not stored");
        extensionStores = stores;
        // Puts the preference back to on for both rounds; the first round leaves it stored as off.
        storage.set(ExtensionStorage::Area::local, {{"orvelPrefs", {{"autoSync", true}}}});
        sent.clear();
        show(SettingsPane::canvas);
        auto found = switches();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0]->get_active());
        answered = 0;
        found[0]->set_active(false);
        ASSERT_TRUE(runMainLoopUntil([&] { return answered == 1; }, std::chrono::seconds(2)));
        pumpFor(50); // the pane is redrawn from an idle callback
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["patch"], (Json{{"autoSync", false}}));
        found = switches();
        ASSERT_EQ(found.size(), 1u);
        // When the extension stores the change, storage holds false and the switch stays off. When
        // it does not, storage still holds true and the switch must go back on, although the reply
        // said ok.
        EXPECT_EQ(found[0]->get_active(), !stores);
    }
}

TEST_F(SettingsWindowTest, OpenAtLoginFallsBackToOffWhenNotEnabled)
{
    show(SettingsPane::general);
    auto found = switches();
    ASSERT_EQ(found.size(), 1u);
    found[0]->set_active(true);
    pumpFor(100);
    // Exactly one entry: the switch falling back to off must not itself be taken for a request to
    // turn the login item off.
    EXPECT_EQ(actions, std::vector<std::string>{"login on"});
    found = switches();
    ASSERT_EQ(found.size(), 1u);
    // The setter above records the wish and leaves loginEnabled false, so the redrawn switch has
    // to show that state and not the click.
    EXPECT_FALSE(found[0]->get_active());
    for (const char* text : {"Open Orvel at login", "Keyboard shortcuts", "Ctrl+Alt+L", "Shift+Ctrl+S"})
        EXPECT_TRUE(has(shown(), text)) << text;
}

TEST_F(SettingsWindowTest, AccountSignOutAndComputerRows)
{
    show(SettingsPane::account);
    ASSERT_TRUE(buttonNamed("Sign Out"));
    click(buttonNamed("Sign Out"));
    EXPECT_EQ(actions, std::vector<std::string>{"signOut"});
    // No permissions seam: nothing is granted, and no button pretends to grant it.
    show(SettingsPane::computer);
    auto texts = shown();
    EXPECT_TRUE(has(texts, "Accessibility"));
    EXPECT_TRUE(has(texts, "Screen Recording"));
    // One for each of the two permission rows named above.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Not available on this desktop"), 2);
    std::vector<Gtk::Button*> buttons;
    // Collects buttons whatever their label, so a grant button under another name would fail the
    // test as well.
    collect(*pane(), buttons);
    EXPECT_TRUE(buttons.empty());
}

} // namespace
