// The popup's window on an X server of the test's own, with a window
// manager: where it goes, and that it closes when another window takes the
// focus. On the session's display another test's window could take the
// focus at any moment and close the popup.
#include "OrvelCore/Platform/Linux/LinuxPopupWindow.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

TEST(PopupWindowPlacement, NextToTheAnchorAndInsideTheWorkArea)
{
    using Area = LinuxPopupWindow::Area;
    const Area screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        std::optional<ScreenPoint> anchor;
        Area area;
        int width, height;
        ScreenPoint expected;
    } cases[] = {
        {"under a status item at the top", ScreenPoint{600, 10}, screen, 384, 300, {408, 14}},
        {"above one at the bottom", ScreenPoint{600, 790}, screen, 384, 300, {408, 486}},
        {"kept off the right edge", ScreenPoint{1275, 10}, screen, 384, 300, {888, 14}},
        {"kept off the left edge", ScreenPoint{3, 10}, screen, 384, 300, {8, 14}},
        {"no anchor: the top right", std::nullopt, screen, 384, 480, {888, 4}},
        {"a panel at the top of the work area", std::nullopt, Area{0, 30, 1280, 770}, 384, 480, {888, 34}},
        {"a second monitor", ScreenPoint{1900, 12}, Area{1280, 0, 1920, 1080}, 384, 600, {1708, 16}},
        {"taller than the area: from its top", ScreenPoint{600, 10}, Area{0, 0, 1280, 500}, 384, 600, {408, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxPopupWindow::origin(c.anchor, c.area, c.width, c.height), c.expected) << c.name;
}

namespace {

class PopupWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY"))
            GTEST_SKIP() << "needs the headless desktop session";
        ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
        ASSERT_TRUE(gtk_init_check()) << "no display";
        popup = std::make_unique<LinuxPopupWindow>(nullptr, 384, 300);
        popup->onClosed([this] { ++closes; });
    }
    void TearDown() override
    {
        popup.reset();
        if (other)
            gtk_window_destroy(other);
    }
    std::unique_ptr<LinuxPopupWindow> popup;
    GtkWindow* other = nullptr;
    int closes = 0;
};

} // namespace

TEST_F(PopupWindowTest, ItOpensWhereItBelongsWithTheFocusAndClosesWhenItLosesIt)
{
    popup->show(ScreenPoint{600, 10});
    EXPECT_TRUE(popup->isShown());
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_window_is_active(popup->gtkWindow()); }, 10000));
    EXPECT_TRUE(test::pumpUntil([&] { return popup->screenPosition() == ScreenPoint{408, 14}; }, 5000))
        << popup->screenPosition().value_or(ScreenPoint{-1, -1}).x << ","
        << popup->screenPosition().value_or(ScreenPoint{-1, -1}).y;
    EXPECT_FALSE(gtk_window_get_decorated(popup->gtkWindow()));

    // A taller page: the window grows where it is.
    popup->setContentSize(384, 500);
    EXPECT_EQ(popup->contentHeight(), 500);
    EXPECT_TRUE(test::pumpUntil([&] { return gtk_widget_get_height(GTK_WIDGET(popup->gtkWindow())) == 500; }, 5000));

    other = GTK_WINDOW(gtk_window_new());
    gtk_window_present(other);
    ASSERT_TRUE(test::pumpUntil([&] { return closes == 1; }, 10000));
    EXPECT_FALSE(popup->isShown());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popup->gtkWindow())));

    // Shown again without an anchor: where it was anchored last.
    popup->show(std::nullopt);
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_window_is_active(popup->gtkWindow()); }, 10000));
    EXPECT_TRUE(test::pumpUntil([&] { return popup->screenPosition() == ScreenPoint{408, 14}; }, 5000));
    popup->close();
    popup->close();
    EXPECT_EQ(closes, 2); // one report per close
}
