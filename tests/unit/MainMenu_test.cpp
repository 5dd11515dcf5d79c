// The menu bar and the tray menu: titles, actions, shortcuts and order, and
// what the shell does with them.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/MainMenu.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

// One row per entry: "title | action | shortcuts" ("-" for a separator);
// standard actions are marked with "std:".
std::vector<std::string> rows(const std::vector<MenuItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items) {
        if (i.kind == MenuItem::Kind::separator) {
            out.push_back("-");
            continue;
        }
        // Several shortcuts are joined by a space, as in "<Control>plus <Control>equal". An entry
        // without any ends in "| " with nothing after it, so a shortcut added by mistake changes
        // the row.
        std::string keys;
        for (const auto& k : i.accelerators)
            keys += (keys.empty() ? "" : " ") + k;
        out.push_back(i.title + " | " + (i.standard ? "std:" : "") + i.action + " | " + keys);
    }
    return out;
}

} // namespace

TEST(MainMenuTest, TheMenuBarHasNineMenusWithTheirItemsInOrder)
{
    using Rows = std::vector<std::string>;
    // The comparison covers exact text and order, so a renamed title, a moved separator or a
    // changed shortcut has to be changed here too.
    const std::vector<std::pair<std::string, Rows>> expected = {
        {"Orvel",
         {"About Orvel | std:orderFrontStandardAboutPanel | ", "Check for Updates… | checkForUpdates | ", "-",
          "Settings… | showSettings | <Control>comma", "Open Orvel at Login | toggleOpenAtLogin | ",
          "Sign Out | signOut | ", "-", "Quit Orvel | std:terminate | <Control>q"}},
        {"File",
         {"New Chat | newChat | <Control>n", "Open Canvas | openCanvas | <Control><Shift>k", "-",
          "Close Window | std:performClose | <Control>w"}},
        {"Edit",
         {"Undo | std:undo | <Control>z", "Redo | std:redo | <Control><Shift>z", "-", "Cut | std:cut | <Control>x",
          "Copy | std:copy | <Control>c", "Paste | std:paste | <Control>v",
          "Paste and Match Style | std:pasteAsPlainText | <Control><Alt><Shift>v",
          "Select All | std:selectAll | <Control>a"}},
        {"View",
         {"Reload Page | reloadPage | <Control>r", "-", "Actual Size | actualSize | <Control>0",
          "Zoom In | zoomIn | <Control>plus <Control>equal", "Zoom Out | zoomOut | <Control>minus", "-",
          "Enter Full Screen | std:toggleFullScreen | F11"}},
        {"Go",
         {"Back | goBack | <Alt>Left <Control>bracketleft", "Forward | goForward | <Alt>Right <Control>bracketright",
          "-", "Home | goHome | <Control><Shift>h", "Ask Orvel | newChat | "}},
        {"Canvas",
         {"Connect Canvas… | connectCanvas | ", "Open Canvas | openCanvas | ",
          "Sync Now | syncNow | <Control><Shift>s", "Your Courses and This Week | showPopup | <Control><Shift>l", "-",
          "Canvas Settings… | openCanvasSettings | "}},
        {"Tools",
         {"Ask About My Screen | askAboutScreen | <Control><Alt>l",
          "Let Orvel Do It… | letOrvelDoIt | <Control><Alt>k"}},
        {"Window",
         {"Minimize | std:performMiniaturize | <Control>m", "Zoom | std:performZoom | ", "-",
          "Orvel | showMainWindow | <Control>1", "Bring All to Front | std:arrangeInFront | "}},
        {"Help",
         {"Orvel Help | openHelp | <Control>question F1", "Privacy Policy | openPrivacy | ", "Terms | openTerms | "}},
    };
    auto menus = MainMenu::build();
    // This must stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(menus.size(), expected.size());
    for (size_t i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(menus[i].title, expected[i].first);
        EXPECT_EQ(rows(menus[i].items), expected[i].second) << menus[i].title;
    }
    // Only Sign Out can be hidden; only open-at-login has a check mark.
    for (const auto& menu : menus)
        for (const auto& item : menu.items) {
            // Comparing the flag with the condition checks both directions: Sign Out must have it
            // and every other item must not.
            EXPECT_EQ(item.hideable, item.action == "signOut") << item.title;
            EXPECT_EQ(item.checkable, item.action == "toggleOpenAtLogin") << item.title;
        }
}

TEST(MainMenuTest, NoShortcutIsGivenToTwoCommands)
{
    // Maps each shortcut to the action that claimed it first.
    std::map<std::string, std::string> owner;
    for (const auto& menu : MainMenu::build())
        for (const auto& item : menu.items)
            for (const auto& key : item.accelerators) {
                // For a shortcut already in the map, emplace changes nothing and returns the
                // earlier entry with fresh false. The same action may then appear again with the
                // same shortcut; a different action fails the test.
                auto [it, fresh] = owner.emplace(key, item.action);
                EXPECT_TRUE(fresh || it->second == item.action) << key << " on " << it->second << " and " << item.action;
            }
}

TEST(MainMenuTest, TheTrayMenuHasNoShortcuts)
{
    // These commands share their action names with the menu bar, where "syncNow" has a shortcut.
    // Here the last column must be empty for each of them.
    EXPECT_EQ(rows(MainMenu::statusMenu()),
              (std::vector<std::string>{"Open Orvel | showMainWindow | ", "Open Canvas | openCanvas | ",
                                        "Ask About My Screen | askAboutScreen | ",
                                        "Let Orvel Do It… | letOrvelDoIt | ", "Sync Now | syncNow | ", "-",
                                        "Quit Orvel | std:terminate | "}));
}

namespace {

// Starts the whole app on a fake platform. The member order matters: both environment variables
// point into the temporary folder before the settings and the app are constructed, and the app is
// destroyed before they are restored.
struct MenuActionsTest : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    test::FakePlatform platform;
    Settings defaults;
    AppDelegate app{platform, defaults};
    std::vector<Json> pageMessages;
    // Decides the extension's reply to each message. A test replaces it to try another answer; the
    // default reports success.
    std::function<Json(const Json&)> extension = [](const Json&) { return Json{{"ok", true}}; };

    void SetUp() override
    {
        app.applicationDidFinishLaunching();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // runtime without checking it again.
        ASSERT_TRUE(app.runtime);
        // The main window's view comes first; the background page's follows.
        ASSERT_TRUE(test::pumpUntil([&] { return app.runtime->background() != nullptr; }));
        auto& background = *static_cast<test::FakeWebView*>(app.runtime->background());
        // Plays the background page for two kinds of script. One whose body mentions __orvelHost
        // gets an empty string back; any other must carry a "message" argument holding JSON text,
        // which is recorded and passed to the replaceable handler.
        background.responder = [this](const test::FakeWebView::Call& call) {
            if (call.body.find("__orvelHost") != std::string::npos)
                return ScriptResult{Json(""), std::nullopt};
            Json message = Json::parse(call.arguments["message"].get<std::string>());
            pageMessages.push_back(message);
            // The reply is itself JSON text inside a string value, hence the dump before it is
            // wrapped.
            return ScriptResult{Json(extension(message).dump()), std::nullopt};
        };
        // The page reports ready only once the responder is in place, so messages sent as a result
        // already find someone to answer. The launch is complete when the flag below is set.
        background.call("host.ready");
        ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    }
    void signIn()
    {
        // The account takes its state from these stored values, so writing them signs in without
        // any network exchange. The tests read the new state straight afterwards, without running
        // the event loop.
        app.storage->set(ExtensionStorage::Area::local, {{"orvelAppToken", "tok"}, {"orvelUserId", "u1"}});
    }
};

} // namespace

TEST_F(MenuActionsTest, SignOutShowsOnlyWhileSignedIn)
{
    auto& bar = platform.menuBarHost;
    ASSERT_EQ(bar.menus.size(), 9u);
    // Launched signed out: the item is hidden from the start, not only after
    // the first change of state.
    EXPECT_TRUE(bar.hidden.at("signOut"));
    signIn();
    ASSERT_TRUE(app.account->state().isSignedIn());
    EXPECT_FALSE(bar.hidden.at("signOut"));
    // Removing the token alone is enough to sign out, although the user id stays stored.
    app.storage->remove(ExtensionStorage::Area::local, {"orvelAppToken"});
    EXPECT_TRUE(bar.hidden.at("signOut"));
}

TEST_F(MenuActionsTest, EveryCommandIsEnabledAndCanvasSettingsOpensTheOptionsPage)
{
    auto& bar = platform.menuBarHost;
    for (const auto& [action, on] : bar.enabled)
        EXPECT_TRUE(on) << action;
    auto items = platform.statusItemHost.menuItems();
    // Separators are skipped because only action entries have an enabled state worth checking.
    for (const auto& item : items)
        if (item.kind == MenuItem::Kind::action)
            EXPECT_TRUE(item.enabled) << item.title;

    std::string log = test::captureStderr([&] { bar.perform("openCanvasSettings"); });
    EXPECT_EQ(log.find("warn"), std::string::npos) << log;
    // The list must equal this one address, so a second page opened by the same command would fail
    // as well.
    EXPECT_EQ(app.debugState()["pages"], Json::array({ExtensionRuntime::optionsURL().text()}));
}

TEST_F(MenuActionsTest, HelpCommandsOpenTheServicePagesInTheBrowser)
{
    for (const char* action : {"openHelp", "openPrivacy", "openTerms"})
        platform.menuBarHost.perform(action);
    // The expected addresses are built from the configured origin, so the test holds whichever
    // origin is set.
    const std::string origin = AppConfig::webOrigin().origin();
    EXPECT_EQ(platform.opener.opened,
              (std::vector<std::string>{origin + "/faq", origin + "/privacy", origin + "/terms"}));
}

TEST_F(MenuActionsTest, SyncNowConnectsCanvasUnlessTheExtensionSaysOkThenShowsThePopup)
{
    // Only the boolean true counts as success. A missing "ok", the text "true" and the number 1
    // all lead to connecting, as false does.
    struct Case {
        Json reply;
        bool connects;
    } cases[] = {
        {Json{{"ok", true}}, false},
        {Json{{"ok", false}}, true},
        {Json::object(), true},
        {Json{{"ok", "true"}}, true},
        {Json{{"ok", 1}}, true},
    };
    for (const auto& c : cases) {
        extension = [&](const Json&) { return c.reply; };
        // Messages, windows and events from the previous row are cleared, since the counts below
        // must describe this row alone.
        pageMessages.clear();
        app.pageWindows.clear();
        app.closePopup();
        platform.events.clear();
        platform.statusItemHost.onMenuAction("syncNow");
        ASSERT_TRUE(test::pumpUntil([&] { return !pageMessages.empty(); }));
        // Waiting a little after the first message gives a second one time to arrive, so that the
        // count of one means something.
        test::pumpFor(20);
        ASSERT_EQ(pageMessages.size(), 1u);
        EXPECT_EQ(pageMessages[0], (Json{{"type", "sync.start"}}));
        // Connecting without a known Canvas account opens the welcome page;
        // either way the popup is shown last.
        EXPECT_EQ(app.pageWindows.size(), c.connects ? 1u : 0u) << c.reply.dump();
        // Keeps back() from being called on an empty list, which would be undefined.
        ASSERT_FALSE(platform.events.empty());
        EXPECT_EQ(platform.events.back(), "popup:show") << c.reply.dump();
    }
}

TEST_F(MenuActionsTest, OpenAtLoginFollowsTheAutostartEntry)
{
    auto& bar = platform.menuBarHost;
    // Looking the mark up with at() throws if it was never set, so this also checks that the menu
    // had its state from launch.
    EXPECT_FALSE(bar.checked.at("toggleOpenAtLogin"));
    bar.perform("toggleOpenAtLogin");
    EXPECT_TRUE(bar.checked.at("toggleOpenAtLogin"));
    // The file is checked along with the mark, so a toggle that changed only the menu would fail.
    EXPECT_TRUE(std::filesystem::exists(dir / "config" / "autostart" / "com.orvel.ai.mac.desktop"));
    bar.perform("toggleOpenAtLogin");
    EXPECT_FALSE(bar.checked.at("toggleOpenAtLogin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "autostart" / "com.orvel.ai.mac.desktop"));
}
