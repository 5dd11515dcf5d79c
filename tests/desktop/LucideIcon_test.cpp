// ctest: RESOURCE_LOCK x-input
// A line icon in a real GTK window takes the colour of the text around it.
#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"
#include "OrvelCore/Shell/LucideIcon.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

// Shows the icon in a real window, turns it into a PNG, decodes that back to pixels and checks the
// colour and the gaps along the middle row.
TEST(LucideIconTest, TheIconIsStrokedInTheWidgetsColour)
{
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    auto app = Gtk::Application::create("com.orvel.ai.mac.test.icon", Gio::Application::Flags::NON_UNIQUE);
    auto css = Gtk::CssProvider::create();
    css->load_from_data(".orvel-test-icon { color: rgb(200, 30, 40); }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::Window window;
    window.set_default_size(96, 96);
    LucideIcon icon(LucideGlyph::shield, 48);
    icon.add_css_class("orvel-test-icon");
    window.set_child(icon);
    window.present();
    std::optional<std::string> png;
    // The predicate stores each attempt in png, so the picture that ends the wait is the one
    // decoded below.
    ASSERT_TRUE(test::pumpUntil([&] { return (png = pictureOfWidget(GTK_WIDGET(icon.gobj()))).has_value(); }, 5000));
    // g_bytes_new copies the PNG and the texture takes what it needs from the bytes, so this
    // reference can be dropped at once.
    GBytes* bytes = g_bytes_new(png->data(), png->size());
    GdkTexture* texture = gdk_texture_new_from_bytes(bytes, nullptr);
    g_bytes_unref(bytes);
    ASSERT_TRUE(texture);
    const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
    EXPECT_EQ(w, 48);
    std::vector<guchar> pixels(static_cast<size_t>(w) * h * 4);
    gdk_texture_download(texture, pixels.data(), w * 4);
    g_object_unref(texture);
    // The shield's outline crosses the middle row; its inside stays clear.
    int inked = 0, clear = 0;
    for (int x = 0; x < w; ++x) {
        const guchar* p = &pixels[(h / 2 * w + x) * 4]; // BGRA, premultiplied
        // Only opaque pixels are compared, because there the premultiplied colour equals the CSS
        // colour; antialiased edge pixels count as neither inked nor clear.
        if (p[3] == 255) {
            ++inked;
            EXPECT_NEAR(p[2], 200, 2);
            EXPECT_NEAR(p[1], 30, 2);
            EXPECT_NEAR(p[0], 40, 2);
        } else if (p[3] == 0) {
            ++clear;
        }
    }
    EXPECT_GE(inked, 4);
    EXPECT_GE(clear, 20);
    // Alpha of the centre pixel: at 48 x 48 this is byte (24 * 48 + 24) * 4 + 3 = 4707.
    EXPECT_EQ(pixels[(h / 2 * w + w / 2) * 4 + 3], 0) << "not filled";
    window.close();
}
