// The tray item: its title and tooltip, its clicks, its icon, and the
// shell's answer to each change of the account's state.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/StatusItem.h"
#include "support/FakePlatform.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using State = AccountController::State;

TEST(StatusItemTest, BadgeAndTooltipFollowTheCanvasSignInMarkFirst)
{
    const std::string signIn = "Orvel: sign in to Canvas to keep your courses up to date";
    struct Case {
        bool needsCanvasSignIn;
        const char* extensionBadge;
        StatusItem::Badge expected;
    } cases[] = {
        {false, "", {"", "Orvel"}},
        {false, "3", {" 3", "Orvel"}},
        {false, "12+", {" 12+", "Orvel"}},
        {true, "3", {" !", signIn}},
        {true, "", {" !", signIn}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusItem::badge(c.needsCanvasSignIn, c.extensionBadge), c.expected)
            << c.needsCanvasSignIn << " " << c.extensionBadge;
}

TEST(StatusItemTest, TheTrayIconIsTheLightGlyphAtTheTraySizes)
{
    auto sizes = StatusItem::trayIcon();
    ASSERT_EQ(sizes.size(), 5u);
    for (const auto& p : sizes) {
        ASSERT_EQ(p.argb.size(), static_cast<size_t>(p.width * p.height));
        EXPECT_EQ(p.width, p.height);
        // The corners are empty; the ring's left edge, halfway down, is drawn.
        EXPECT_EQ(p.argb[0] >> 24, 0u) << p.width;
        uint32_t ring = p.argb[(p.height / 2) * p.width + p.width * 2 / 18 + 1];
        EXPECT_GT(ring >> 24, 0xc0u) << p.width;
        EXPECT_EQ(ring & 0xffffff, 0xf5f5f7u) << p.width;
        // Its middle is the spark, drawn; between the spark and the ring is a hole.
        EXPECT_GT(p.argb[(p.height / 2) * p.width + p.width / 2] >> 24, 0u) << p.width;
    }
    auto big = StatusItem::glyphPixmap(72, 0xffffff);
    // At 72 pixels the glyph fills its own units 1:1: (20, 36) lies between
    // the ring (outer edge at x 2.81, inner at 14.05) and the spark.
    EXPECT_EQ(big.argb[36 * 72 + 20] >> 24, 0u);
    EXPECT_EQ(big.argb[36 * 72 + 8] >> 24, 0xffu);
}

namespace {

struct ShellTest : ::testing::Test {
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    test::FakePlatform platform;
    Settings defaults;
    AppDelegate app{platform, defaults};

    void SetUp() override
    {
        app.applicationDidFinishLaunching();
        ASSERT_TRUE(app.runtime);
        ASSERT_TRUE(test::pumpUntil([&] { return app.launched; }));
    }
};

} // namespace

TEST_F(ShellTest, TheTrayItemIsInstalledAtLaunchWithItsIconAndTooltip)
{
    auto& item = platform.statusItemHost;
    EXPECT_TRUE(item.installed);
    EXPECT_EQ(item.description, "Orvel");
    EXPECT_EQ(item.icon.size(), 5u);
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.tooltip, "Orvel");

    app.runtimeSetBadge("3");
    EXPECT_EQ(item.title, " 3");
    app.runtimeSetBadge("");
    EXPECT_EQ(item.title, "");
}

TEST_F(ShellTest, ALeftClickAsksForThePopup)
{
    std::string log = test::captureStderr([&] { platform.statusItemHost.onActivate(ScreenPoint{1200, 12}); });
    EXPECT_NE(log.find("Could not show the action popup"), std::string::npos) << log;
}

TEST_F(ShellTest, AccountChangesForgetTheWebSessionOnlyWhenLeavingASession)
{
    const State in = State::signedIn("u1", "a@b.example", std::nullopt);
    struct Case {
        State from, to;
        bool forgets;
        bool signOutHidden;
    } cases[] = {
        {in, State::signedOut(), true, true},
        {State::starting(), State::signedOut(), false, true},
        {State::signedOut(), State::signedOut(), false, true},
        {State::signedOut(), in, false, true},  // the item follows the account's real state
        {State::starting(), State::starting(), false, true},
    };
    for (const auto& c : cases) {
        platform.views.removedDomains.clear();
        app.accountChanged(c.from, c.to);
        EXPECT_EQ(platform.views.removedDomains,
                  c.forgets ? std::vector<std::string>{AppConfig::serviceDomain()} : std::vector<std::string>{});
        EXPECT_EQ(platform.menuBarHost.hidden.at("signOut"), c.signOutHidden);
    }
}
