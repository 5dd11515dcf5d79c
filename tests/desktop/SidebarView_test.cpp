// The main window's sidebar in a real GTK window: the brand's colours in
// light and dark, followed while it is on screen, and the account menu,
// which is a surface of its own, drawn into the window's picture. And the
// brand tile behind the web view. On an X server of the test's own: the
// window must keep the focus, or it draws as a window in the background and
// its open menu may close.
#include "OrvelCore/MainWindow/MainWindowViews.h"
#include "OrvelCore/MainWindow/SidebarModel.h"
#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"
#include "OrvelCore/Shell/Brand.h"
#include "OrvelCore/Shell/BrandMark.h"
#include "support/FakePlatform.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtkmm.h>

#include <cmath>
#include <cstring>

using namespace orvel;

namespace {

// A decoded picture, pixels as straight RGB.
struct Picture {
    int width = 0, height = 0;
    std::vector<guchar> bgra; // premultiplied, as the toolkit hands it over

    static std::optional<Picture> of(const std::optional<std::string>& png)
    {
        if (!png)
            return std::nullopt;
        GBytes* bytes = g_bytes_new(png->data(), png->size());
        GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
        g_bytes_unref(bytes);
        if (!texture)
            return std::nullopt;
        Picture picture;
        picture.width = gdk_texture_get_width(texture);
        picture.height = gdk_texture_get_height(texture);
        picture.bgra.resize(static_cast<size_t>(picture.width) * picture.height * 4);
        gdk_texture_download(texture, picture.bgra.data(), picture.width * 4);
        g_object_unref(texture);
        return picture;
    }
    Rgba at(int x, int y) const
    {
        const guchar* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
        return Rgba::rgb(p[2], p[1], p[0]);
    }
};

::testing::AssertionResult near(const Rgba& seen, const Rgba& wanted)
{
    auto close = [](double a, double b) { return std::abs(a - b) * 255 <= 3; };
    if (close(seen.r, wanted.r) && close(seen.g, wanted.g) && close(seen.b, wanted.b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "saw " << seen.css() << ", wanted " << wanted.css();
}

GtkWidget* findByClass(GtkWidget* widget, const char* cssClass)
{
    if (gtk_widget_has_css_class(widget, cssClass))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findByClass(child, cssClass))
            return found;
    return nullptr;
}

class SidebarViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        app = Gtk::Application::create("com.orvel.ai.mac.test.sidebar", Gio::Application::Flags::NON_UNIQUE);
        BrandAppearance::shared().overrideAppearance(Appearance::light);
        model = std::make_unique<SidebarModel>(defaults, platform.http());
        model->account("Ann Lee", "ann@school.example");
        views = makeGtkMainWindowViews();
        sidebar = views->makeSidebar(*model);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(260, 640);
        gtk_window_set_child(window->gobj(), static_cast<GtkWidget*>(sidebar->nativeWidget()));
        window->present();
        ASSERT_TRUE(test::pumpUntil([&] { return picture().has_value(); }, 5000));
    }
    void TearDown() override
    {
        if (!window)
            return;
        sidebar->showMenu(false);
        gtk_window_set_child(window->gobj(), nullptr);
        window->close();
        window.reset();
        sidebar.reset();
        BrandAppearance::shared().overrideAppearance(std::nullopt);
        test::pumpFor(50);
    }
    GtkWidget* root() { return static_cast<GtkWidget*>(sidebar->nativeWidget()); }
    std::optional<Picture> picture() { return Picture::of(pictureOfWindow(window->gobj())); }
    // A point of `widget` in the window's coordinates.
    std::pair<int, int> point(GtkWidget* widget, double x, double y)
    {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
        EXPECT_TRUE(gtk_widget_compute_point(widget, GTK_WIDGET(window->gobj()), &in, &out));
        return {static_cast<int>(out.x), static_cast<int>(out.y)};
    }

    test::FakePlatform platform;
    Settings defaults;
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<SidebarModel> model;
    std::unique_ptr<MainWindowViews> views;
    std::unique_ptr<NativeView> sidebar;
    std::unique_ptr<Gtk::Window> window;
};

} // namespace

TEST_F(SidebarViewTest, TheBrandsColoursInLightAndDarkFollowTheAppearanceLive)
{
    GtkWidget* avatar = findByClass(root(), "orvel-avatar");
    ASSERT_TRUE(avatar);
    // Inside the avatar's circle, clear of its letter; and the sidebar's own
    // ground in the margin below its bottom line.
    auto [ax, ay] = point(avatar, 4, gtk_widget_get_height(avatar) / 2.0);
    GtkWidget* line = findByClass(root(), "orvel-sidebar-line");
    ASSERT_TRUE(line);
    auto [gx, gy] = point(line, 4, 5);

    struct Case {
        Appearance appearance;
        Rgba ground;
    } cases[] = {
        {Appearance::light, Brand::skyTop.light},
        {Appearance::dark, Brand::skyTop.dark},
        {Appearance::light, Brand::skyTop.light},
    };
    for (const auto& c : cases) {
        BrandAppearance::shared().overrideAppearance(c.appearance);
        // The same widgets, redrawn: nothing was rebuilt.
        EXPECT_EQ(findByClass(root(), "orvel-avatar"), avatar);
        std::optional<Picture> shot;
        EXPECT_TRUE(test::pumpUntil([&] {
            shot = picture();
            return shot && near(shot->at(gx, gy), c.ground);
        })) << (shot ? near(shot->at(gx, gy), c.ground).message() : "no picture");
        ASSERT_TRUE(shot);
        EXPECT_TRUE(near(shot->at(ax, ay), Brand::primary.light));
    }
}

TEST_F(SidebarViewTest, TheAccountMenuIsDrawnIntoTheWindowsPicture)
{
    auto plain = picture();
    ASSERT_TRUE(plain);
    EXPECT_FALSE(sidebar->menuShown());
    ASSERT_TRUE(sidebar->showMenu(true));
    ASSERT_TRUE(test::pumpUntil([&] { return sidebar->menuShown(); }));
    test::pumpFor(200);

    // The popover's own picture is left out of the window's render nodes;
    // the composed picture has it where it shows, over the sidebar.
    auto withMenu = picture();
    ASSERT_TRUE(withMenu);
    ASSERT_EQ(withMenu->width, plain->width);
    auto without = Picture::of(pictureOfWidget(GTK_WIDGET(window->gobj())));
    ASSERT_TRUE(without);
    int changed = 0, stray = 0;
    for (size_t i = 0; i < withMenu->bgra.size(); i += 4) {
        bool differs = std::memcmp(&withMenu->bgra[i], &without->bgra[i], 4) != 0;
        changed += differs;
        stray += std::memcmp(&without->bgra[i], &plain->bgra[i], 4) != 0;
    }
    EXPECT_GT(changed, 220 * 40) << "the menu is not in the picture";
    // The window itself looks the same with the menu open (the account row
    // may show its pressed state only).
    EXPECT_LT(stray, changed / 4);

    sidebar->showMenu(false);
    EXPECT_TRUE(test::pumpUntil([&] { return !sidebar->menuShown(); }));
}

TEST(MainWindowBackdropTest, TheBrandTileShowsFaintlyInTheMiddle)
{
    ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    auto app = Gtk::Application::create("com.orvel.ai.mac.test.backdrop", Gio::Application::Flags::NON_UNIQUE);
    auto backdrop = makeGtkMainWindowViews()->makeBackdrop();
    ASSERT_TRUE(backdrop);
    Gtk::Window window;
    window.set_default_size(300, 200);
    gtk_window_set_child(window.gobj(), static_cast<GtkWidget*>(backdrop->nativeWidget()));
    window.present();
    std::optional<Picture> shot;
    ASSERT_TRUE(test::pumpUntil([&] { return (shot = Picture::of(pictureOfWindow(window.gobj()))).has_value(); }));
    ASSERT_EQ(shot->width, 300);
    // The tile (56 points) sits in the middle, at 0.18 over the window's own
    // ground: a point inside its rounded square, clear of the glyph, is the
    // blend of the two; the corners of the window are the ground alone.
    Rgba ground = shot->at(5, 5);
    const auto& tile = BrandMark::tileColor;
    Rgba blend{ground.r * 0.82 + tile.red * 0.18, ground.g * 0.82 + tile.green * 0.18, ground.b * 0.82 + tile.blue * 0.18, 1};
    EXPECT_TRUE(near(shot->at(122 + 8, 72 + 8), blend));
    EXPECT_TRUE(near(shot->at(122 - 4, 72 + 8), ground));
    EXPECT_TRUE(near(shot->at(294, 194), ground));
    gtk_window_set_child(window.gobj(), nullptr);
    window.close();
}
