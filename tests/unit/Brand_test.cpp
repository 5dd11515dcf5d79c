/*
 * Checks the brand's colours, sky, light or dark choice and fonts. The sky is tested both as plain
 * numbers from the tone and frame functions and as pixels from a drawing in memory. Font tests
 * that build their own registry hand it a private fontconfig configuration, so missing, broken and
 * partial folders can be tried without touching the program's fonts. The final test takes the
 * program's own fonts and follows them into Pango.
 */
#include "OrvelCore/Shell/Brand.h"
#include "OrvelCore/Shell/BrandSky.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

const fs::path kFonts = fs::path(ORVEL_BINARY_DIR) / "share" / "orvel" / "Brand" / "Fonts";

// A fontconfig configuration with the system's fonts only, so that what the
// process registered elsewhere does not show.
struct FreshFonts {
    // Each object owns a configuration of its own. A FontRegistry gets the raw pointer, so declare
    // the FreshFonts first: it is then destroyed last.
    FcConfig* config = FcInitLoadConfigAndFonts();
    ~FreshFonts() { FcConfigDestroy(config); }
};

void copyFile(const fs::path& from, const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }

} // namespace

TEST(Brand, SkyTonesByHourBand)
{
    // Named copies, because the table below keeps references to them.
    const auto night = Brand::skyTones(0), morning = Brand::skyTones(7), day = Brand::skyTones(13),
               evening = Brand::skyTones(18);
    EXPECT_EQ(morning[0], Rgba::rgb(129, 108, 248));
    EXPECT_EQ(day[2], Rgba::rgb(45, 212, 191));
    EXPECT_EQ(evening[3], Rgba::rgb(139, 92, 246));
    EXPECT_EQ(night[1], Rgba::rgb(147, 90, 246));
    struct Case {
        int hour;
        const std::array<Rgba, 4>& tones;
    } cases[] = {{4, night},   {21, night},   {23, night}, {-1, night},   {24, night},    {1000, night},
                 {5, morning}, {10, morning}, {11, day},   {16, day},     {17, evening}, {20, evening}};
    // Hours outside 0 to 23 are night, not wrapped: 1000 would be 16, a day hour, if taken modulo
    // 24.
    for (const auto& c : cases)
        EXPECT_EQ(Brand::skyTones(c.hour), c.tones) << "hour " << c.hour;
    for (int hour = -2; hour < 26; ++hour)
        for (const auto& tone : Brand::skyTones(hour))
            EXPECT_EQ(tone.a, 1.0);
}

TEST(Brand, BloomFramesFollowTheLongerSide)
{
    // The worked example: 1000 × 800, row 1 sticks 260 past the right edge
    // and 300 past the top.
    EXPECT_EQ(BrandSky::frame(BrandSky::blooms[1], 1000, 800), (BrandSky::Frame{700, -300, 560}));
    // Fractions of the side such as 0.68 have no exact binary form, so these results are compared
    // with a small tolerance.
    auto near = [](BrandSky::Frame a, BrandSky::Frame b) {
        return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9 && std::abs(a.side - b.side) < 1e-9;
    };
    EXPECT_TRUE(near(BrandSky::frame(BrandSky::blooms[0], 1000, 800), {-240, -340, 680}));
    // Tied to the bottom: the square of side 620 reaches 460 below the 800 high view, which puts
    // its top at 640.
    EXPECT_TRUE(near(BrandSky::frame(BrandSky::blooms[2], 1000, 800), {40, 800 + 460 - 620, 620}));
    // A tall view scales with its height.
    EXPECT_TRUE(near(BrandSky::frame(BrandSky::blooms[0], 600, 1200), {-0.24 * 1200, -0.34 * 1200, 0.68 * 1200}));
    // Trailing and bottom rows stay attached to their edges as the view grows.
    for (double w : {900.0, 1000.0, 1400.0}) {
        // For w = 900 the longer side is 900, so the square must pass the right edge by 0.16 × 900
        // = 144 and the bottom by 0.34 × 900 = 306.
        auto f = BrandSky::frame(BrandSky::blooms[3], w, 700);
        double m = std::max(w, 700.0);
        EXPECT_NEAR(f.x + f.side - w, 0.16 * m, 1e-9) << w;
        EXPECT_NEAR(f.y + f.side - 700, 0.34 * m, 1e-9) << w;
    }
    EXPECT_EQ(BrandSky::bloomOpacity(Appearance::dark), 0.54);
    EXPECT_EQ(BrandSky::bloomOpacity(Appearance::light), 0.46);
}

TEST(Brand, SkyDrawsItsBandsAndBlooms)
{
    // Sampled pixels: the clear corner far from every bloom shows the back
    // gradient; a bloom's centre is tinted by its tone.
    auto sample = [](Appearance appearance, int x, int y) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 300);
        cairo_t* cr = cairo_create(surface);
        BrandSky::draw(cr, 400, 300, 13, appearance);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        // The stride is in bytes and may exceed 4 × width, so the row is found on the byte pointer
        // and only then indexed by whole 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface));
        uint32_t pixel = row[x];
        cairo_surface_destroy(surface);
        return std::array<int, 3>{int((pixel >> 16) & 255), int((pixel >> 8) & 255), int(pixel & 255)};
    };
    auto darkTop = sample(Appearance::dark, 200, 0);
    EXPECT_LT(darkTop[0], 90) << "the dark sky is dark";
    auto lightTop = sample(Appearance::light, 200, 0);
    EXPECT_GT(lightTop[0], 180) << "the light sky is light";
    // Row 2 (tone 2, teal at midday) is centred at x = 0.04·400 + 124 = 140,
    // y = 300 + 184 − 248 + 124 = 360: below the view; its upper part
    // tints the bottom left, where green outweighs red.
    auto bottomLeft = sample(Appearance::dark, 140, 299);
    // The sample lies 61 above the centre at y 360, within the bloom's half side of 124.
    EXPECT_GT(bottomLeft[1], bottomLeft[0]);
}

TEST(Brand, AppearanceSourcesInOrder)
{
    using S = BrandAppearance::Sources;
    struct Case {
        S sources;
        Appearance expected;
    } cases[] = {
        {S{}, Appearance::light},
        {S{1u, "prefer-light", "Adwaita"}, Appearance::dark},
        {S{2u, "prefer-dark", "Adwaita-dark"}, Appearance::light},
        {S{0u, "prefer-dark", "Adwaita"}, Appearance::dark},
        {S{0u, "default", "Adwaita-dark"}, Appearance::dark},
        {S{std::nullopt, "prefer-light", "Adwaita-dark"}, Appearance::light},
        {S{std::nullopt, std::nullopt, "Yaru-Dark"}, Appearance::dark},
        {S{std::nullopt, std::nullopt, "Adwaita:dark"}, Appearance::dark},
        {S{std::nullopt, std::nullopt, "Darkly"}, Appearance::light},
        {S{7u, std::nullopt, std::nullopt}, Appearance::light},
    };
    // A portal value of 1 or 2 settles it, 0 passes to the GNOME setting, and "default" there
    // passes to the theme name. A name counts as dark through an ending such as "-Dark" or
    // ":dark", whatever its case, so "Darkly" stays light. With nothing decided the result is
    // light.
    for (const auto& c : cases)
        EXPECT_EQ(BrandAppearance::resolve(c.sources), c.expected)
            << c.sources.portal.value_or(99) << " " << c.sources.gnome.value_or("-") << " "
            << c.sources.themeName.value_or("-");
    EXPECT_EQ(Brand::textPrimary.resolve(Appearance::dark), Rgba::rgb(246, 244, 255));
    EXPECT_EQ(Brand::textPrimary.resolve(Appearance::light), Rgba::rgb(17, 24, 39));
    EXPECT_EQ(Brand::primary.resolve(Appearance::dark), Brand::primary.resolve(Appearance::light));
    EXPECT_EQ(Brand::card.light, Rgba::grey(1.0, 0.78));
    // The channels are written as whole numbers and alpha with three decimals, so 0.30 becomes
    // 0.300.
    EXPECT_EQ(Rgba::rgb(239, 68, 68, 0.30).css(), "rgba(239,68,68,0.300)");
}

TEST(Brand, FontsFallBackWithoutTheirFiles)
{
    FreshFonts fonts;
    FontRegistry registry(fonts.config);
    test::TempDir empty;
    EXPECT_TRUE(registry.registerFolder(empty.path())) << "a folder without font files is fine";
    EXPECT_FALSE(registry.registerFolder(empty / "missing"));

    // No registered face matches, so the generic family is returned with an empty PostScript name,
    // while the size and the weight of 600 are kept.
    FontSpec display = registry.display(40, false);
    EXPECT_EQ(display.weight, 600);
    EXPECT_EQ(display.size, 40);
    EXPECT_TRUE(display.postScriptName.empty());
    EXPECT_EQ(display.family, "serif") << "the machine has a serif face of its own";
    FontSpec italic = registry.display(18, true);
    EXPECT_EQ(italic.family, "serif");
    EXPECT_FALSE(italic.italic) << "the fallback is the upright serif at semibold";

    struct Case {
        FontWeight weight;
        int css;
    } cases[] = {{FontWeight::regular, 400}, {FontWeight::medium, 500}, {FontWeight::semibold, 600}};
    for (const auto& c : cases) {
        FontSpec text = registry.text(16, c.weight);
        EXPECT_EQ(text.family, "sans-serif");
        EXPECT_EQ(text.weight, c.css);
    }
}

TEST(Brand, FontFolderRegistration)
{
    ASSERT_TRUE(fs::exists(kFonts / "Geist-Regular.ttf")) << "the build installs the fonts";
    FreshFonts fonts;
    FontRegistry registry(fonts.config);
    test::TempDir folder;
    copyFile(kFonts / "Geist-Regular.ttf", folder / "a.ttf");
    copyFile(kFonts / "Geist-Medium.ttf", folder / "b.TTF");       // upper case: not ours
    copyFile(kFonts / "Geist-SemiBold.ttf", folder / "c.otf");     // another extension
    copyFile(kFonts / "Newsreader-SemiBold.ttf", folder / "d.ttf");
    std::ofstream(folder / "broken.ttf") << "not a font at all";

    // One bad file makes the result false without stopping the rest, so false does not mean that
    // no font was registered.
    EXPECT_FALSE(registry.registerFolder(folder.path())) << "the broken file is reported";
    EXPECT_TRUE(registry.findPostScript("Geist-Regular")) << "the good files still registered";
    EXPECT_TRUE(registry.findPostScript("Newsreader-SemiBold"));
    EXPECT_FALSE(registry.findPostScript("Geist-Medium"));
    EXPECT_FALSE(registry.findPostScript("Geist-SemiBold"));

    fs::remove(folder / "broken.ttf");
    // Both remaining .ttf files are already registered, so this would return false if a repeat
    // counted as a failure.
    EXPECT_TRUE(registry.registerFolder(folder.path())) << "registering again counts as registered";

    FontSpec display = registry.display(54, false);
    EXPECT_EQ(display.family, "Newsreader");
    EXPECT_EQ(display.weight, 600);
    EXPECT_EQ(display.postScriptName, "Newsreader-SemiBold");
    // Each weight is looked up by itself: regular finds its file, while medium, left out by its
    // upper-case extension, falls back.
    EXPECT_EQ(registry.text(14, FontWeight::regular).postScriptName, "Geist-Regular");
    // Medium was not registered: the system font of that weight.
    EXPECT_EQ(registry.text(14, FontWeight::medium).family, "sans-serif");
}

TEST(Brand, ProgramFontsReachPango)
{
    ASSERT_TRUE(Brand::fontsRegistered());
    struct Case {
        FontSpec spec;
        const char* postScript;
    } cases[] = {
        {Brand::text(16, FontWeight::regular), "Geist-Regular"},
        {Brand::text(16, FontWeight::medium), "Geist-Medium"},
        {Brand::text(16, FontWeight::semibold), "Geist-SemiBold"},
        {Brand::display(40, false), "Newsreader-SemiBold"},
        {Brand::display(40, true), "Newsreader-SemiBoldItalic"},
    };
    // The default map belongs to Pango and is not released here; the context and each loaded font
    // are owned by the test and are.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* context = pango_font_map_create_context(map);
    for (const auto& c : cases) {
        EXPECT_EQ(c.spec.postScriptName, c.postScript);
        PangoFontDescription* wanted = c.spec.pango();
        // Pango loads the closest face when the wanted one is unknown, so getting a font proves
        // little. The family and weight read back from it show whether the wanted face was found.
        PangoFont* font = pango_font_map_load_font(map, context, wanted);
        ASSERT_TRUE(font) << c.postScript;
        PangoFontDescription* got = pango_font_describe(font);
        EXPECT_STREQ(pango_font_description_get_family(got), c.spec.family.c_str()) << c.postScript;
        EXPECT_EQ(pango_font_description_get_weight(got), c.spec.weight) << c.postScript;
        // The family string compared above lives inside got, so the description is freed only
        // after the checks.
        pango_font_description_free(got);
        pango_font_description_free(wanted);
        g_object_unref(font);
    }
    g_object_unref(context);
}
