// The brand mark's forms: sizes, geometry and sampled pixels, and the icon set.
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Shell/AppResources.h"
#include "OrvelCore/Shell/BrandMark.h"
#include "OrvelCore/Shell/SVGPath.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

struct Rgba {
    int r, g, b, a;
};

// A pixel of an ARGB32 surface, un-premultiplied.
Rgba pixel(cairo_surface_t* s, int x, int y)
{
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    uint32_t v = *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4);
    int a = v >> 24;
    auto un = [a](int c) { return a ? (c * 255 + a / 2) / a : 0; };
    return {un((v >> 16) & 0xff), un((v >> 8) & 0xff), un(v & 0xff), a};
}

bool near(Rgba p, BrandColor c, int tolerance = 3)
{
    return std::abs(p.r - std::lround(c.red * 255)) <= tolerance && std::abs(p.g - std::lround(c.green * 255)) <= tolerance &&
           std::abs(p.b - std::lround(c.blue * 255)) <= tolerance;
}

struct Box {
    double x1, y1, x2, y2;
};

// The extents of a path's points (curves' end and control points alike).
Box bounds(const Path& path)
{
    Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const auto& e : path.elements())
        for (const auto& p : e.points)
            b = {std::min(b.x1, p.x), std::min(b.y1, p.y), std::max(b.x2, p.x), std::max(b.y2, p.y)};
    return b;
}

// A small art picture of one colour.
VectorImage::Surface solidArt(double r, double g, double b)
{
    VectorImage::Surface art(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64));
    cairo_t* cr = cairo_create(art.get());
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    return art;
}

} // namespace

TEST(BrandMarkTest, GlyphAndWordmarkLieWithinTheirExtents)
{
    // Ellipses drawn as cubics touch their extremes at on-curve points, so
    // the points' box is the outline's box.
    Box g = bounds(BrandMark::glyph());
    EXPECT_NEAR(g.x1, 2.81, 1e-3);
    EXPECT_NEAR(g.x2, 2.81 + 64.88, 1e-3);
    EXPECT_NEAR(g.y1, 0, 1e-3);
    EXPECT_NEAR(g.y2, 59.18, 1e-3);

    ASSERT_EQ(BrandMark::wordmarkPathData().size(), 5u);
    Box w = bounds(BrandMark::wordmark());
    EXPECT_NEAR(w.x1, 79.7725, 1e-3);
    EXPECT_NEAR(w.x2, 245.631, 1e-3);
    EXPECT_NEAR(w.y1, 7.70117, 1e-4);
    EXPECT_NEAR(w.y2, 67.7179, 1e-4);
    // Stored from the last letter to the first: the "l" is rightmost.
    Box first = bounds(SVGPath::parse(BrandMark::wordmarkPathData()[0]));
    Box last = bounds(SVGPath::parse(BrandMark::wordmarkPathData()[4]));
    EXPECT_GT(first.x1, last.x2);
}

TEST(BrandMarkTest, LockupSizes)
{
    for (auto [height, width] : {std::pair{68.0, 239.0}, {30.0, 106.0}}) {
        auto image = BrandMark::lockupImage(height, {0, 0, 0, 1});
        EXPECT_EQ(image.width, width);
        EXPECT_EQ(image.height, height);
        EXPECT_EQ(image.accessibilityDescription, "Orvel");
    }
    // Tile at the left, wordmark in the caller's colour from 72.3 units on,
    // nothing past the image's right edge.
    auto surface = BrandMark::lockupImage(68, BrandColor::rgb255(10, 200, 30)).render(1);
    ASSERT_TRUE(surface);
    EXPECT_EQ(cairo_image_surface_get_width(surface.get()), 239);
    EXPECT_TRUE(near(pixel(surface.get(), 4, 30), BrandMark::tileColor));
    // The "l" (236.631 to 245.631 before the −7.4725 shift): 229.2 to 238.2.
    Rgba l = pixel(surface.get(), 233, 40);
    EXPECT_EQ(l.a, 255);
    EXPECT_TRUE(near(l, BrandColor::rgb255(10, 200, 30)));
    EXPECT_EQ(pixel(surface.get(), 66, 30).a, 0) << "the gap between tile and wordmark";
}

TEST(BrandMarkTest, TileSamplesAndItsOuterShadow)
{
    // Inset 0: the tile fills the image; its rounded corners stay clear.
    auto plain = BrandMark::tileImage(56, 0).render(2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(cairo_image_surface_get_width(plain.get()), 112);
    EXPECT_EQ(pixel(plain.get(), 0, 0).a, 0);
    EXPECT_EQ(pixel(plain.get(), 111, 111).a, 0);
    EXPECT_TRUE(near(pixel(plain.get(), 56, 6), BrandMark::tileColor)) << "above the glyph";
    // The glyph's ring is light: the tile maps the glyph's x 2.81–67.69 to
    // 17.91 + 0.8924 × x units of 0.56 points; its ring's left side is at
    // glyph x 5 to 12, y 29.6.
    double gx = (17.91 + 0.8924 * 8) * 0.56 * 2, gy = (23.55 + 0.8924 * 29.6) * 0.56 * 2;
    EXPECT_TRUE(near(pixel(plain.get(), static_cast<int>(gx), static_cast<int>(gy)), BrandMark::glyphColor, 12));

    // Inset 4: a tile of side 48 at (4, 4) that casts a shadow below it.
    auto shadowed = BrandMark::tileImage(56, 4).render(1);
    ASSERT_TRUE(shadowed);
    EXPECT_LT(pixel(shadowed.get(), 28, 0).a, 3) << "above the tile";
    EXPECT_LT(pixel(shadowed.get(), 28, 2).a, pixel(shadowed.get(), 28, 53).a) << "the shadow falls down";
    EXPECT_TRUE(near(pixel(shadowed.get(), 28, 6), BrandMark::tileColor));
    EXPECT_TRUE(near(pixel(shadowed.get(), 28, 50), BrandMark::tileColor));
    Rgba below = pixel(shadowed.get(), 28, 53);
    EXPECT_GT(below.a, 0) << "the shadow under the tile";
    EXPECT_LT(below.r, 40);
    auto noShadow = BrandMark::tileImage(56, 0).render(1);
    EXPECT_EQ(pixel(noShadow.get(), 28, 55).a, 255) << "inset 0 draws the tile to the edge";
}

TEST(BrandMarkTest, MenuBarGlyphIsATemplateCentredInItsSquare)
{
    auto image = BrandMark::menuBarImage(18);
    EXPECT_TRUE(image.isTemplate);
    EXPECT_EQ(image.accessibilityDescription, "Orvel");
    auto s = image.render(4); // 72 pixels: the glyph at scale 1 shifted by (0.75, 6.41)
    ASSERT_TRUE(s);
    ASSERT_EQ(cairo_image_surface_get_width(s.get()), 72);
    EXPECT_EQ(pixel(s.get(), 0, 36).a, 0);   // left of the ring (x < 3.56)
    EXPECT_EQ(pixel(s.get(), 6, 36).a, 255); // on the ring
    Rgba ring = pixel(s.get(), 6, 36);
    EXPECT_EQ(ring.r + ring.g + ring.b, 0) << "template images are black";
    EXPECT_EQ(pixel(s.get(), 36, 3).a, 0);   // above the glyph (y < 6.41)
    EXPECT_EQ(pixel(s.get(), 36, 8).a, 255); // the ring's top
    EXPECT_EQ(pixel(s.get(), 71, 36).a, 0);  // right of it (x > 68.44)
}

TEST(BrandMarkTest, AppIconGeometry)
{
    auto g = BrandMark::appIconGeometry(16);
    EXPECT_DOUBLE_EQ(g.body, 12.875);
    EXPECT_DOUBLE_EQ(g.inset, 1.5625);
    EXPECT_DOUBLE_EQ(g.radius, 2.896875);
    EXPECT_DOUBLE_EQ(g.shadowOffset, 0.15625);
    EXPECT_DOUBLE_EQ(g.shadowBlur, 0.34375);
    auto big = BrandMark::appIconGeometry(1024);
    EXPECT_DOUBLE_EQ(big.body, 824);
    EXPECT_DOUBLE_EQ(big.inset, 100);
    EXPECT_DOUBLE_EQ(big.radius, 185.4);

    // The art fills the body, clipped to its continuous corners; the shadow
    // falls below it.
    auto art = solidArt(1, 0, 0);
    std::string data = BrandMark::png(256, art.get());
    test::TempDir dir;
    std::ofstream(dir / "i.png", std::ios::binary) << data;
    VectorImage::Surface s(cairo_image_surface_create_from_png((dir / "i.png").c_str()));
    ASSERT_EQ(cairo_image_surface_get_width(s.get()), 256);
    EXPECT_EQ(pixel(s.get(), 128, 128).r, 255);
    EXPECT_EQ(pixel(s.get(), 30, 128).r, 255) << "just inside the left edge (inset 25)";
    EXPECT_EQ(pixel(s.get(), 10, 128).a, 0) << "outside the body";
    EXPECT_EQ(pixel(s.get(), 27, 27).a < 255 || pixel(s.get(), 27, 27).r < 255, true) << "the corner is rounded";
    EXPECT_GT(pixel(s.get(), 128, 234).a, 0) << "shadow below the body (ends at 231)";
    EXPECT_EQ(pixel(s.get(), 128, 20).a, 0) << "no shadow above it";
}

TEST(BrandMarkTest, TheIconSetIsTenFilesInTheirSizes)
{
    test::TempDir dir;
    auto art = solidArt(0, 0.5, 1);
    fs::path folder = dir / "a" / "b" / "Orvel.iconset";
    BrandMark::writeIconset(folder, art.get());
    const std::vector<std::pair<std::string, int>> expected = {
        {"icon_16x16.png", 16},   {"icon_16x16@2x.png", 32},   {"icon_32x32.png", 32},   {"icon_32x32@2x.png", 64},
        {"icon_128x128.png", 128}, {"icon_128x128@2x.png", 256}, {"icon_256x256.png", 256}, {"icon_256x256@2x.png", 512},
        {"icon_512x512.png", 512}, {"icon_512x512@2x.png", 1024},
    };
    ASSERT_EQ(BrandMark::iconsetFiles().size(), 10u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(BrandMark::iconsetFiles()[i].name, expected[i].first);
        VectorImage::Surface s(cairo_image_surface_create_from_png((folder / expected[i].first).c_str()));
        ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS) << expected[i].first;
        EXPECT_EQ(cairo_image_surface_get_width(s.get()), expected[i].second) << expected[i].first;
        EXPECT_EQ(cairo_image_surface_get_height(s.get()), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 10);

    // Writing again replaces the files.
    std::ofstream(folder / "icon_16x16.png") << "stale";
    BrandMark::writeIconset(folder, art.get());
    EXPECT_EQ(files::readText(folder / "icon_16x16.png")->substr(1, 3), "PNG");
}

TEST(BrandMarkTest, WithoutTheArtNothingIsCreated)
{
    test::TempDir dir;
    fs::create_directories(dir / "resources");
    AppResources::overrideForTesting(dir / "resources");
    fs::path folder = dir / "out" / "Orvel.iconset";
    try {
        BrandMark::writeIconset(folder);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The icon art (Resources/Brand/Art/icon-1024.png) is missing");
    }
    EXPECT_FALSE(fs::exists(dir / "out"));

    // An art file that is not a picture is missing too.
    fs::create_directories(dir / "resources" / "Brand" / "Art");
    std::ofstream(dir / "resources" / "Brand" / "Art" / "icon-1024.png") << "not a png";
    EXPECT_THROW(BrandMark::writeIconset(folder), std::exception);
    EXPECT_FALSE(fs::exists(dir / "out"));
    AppResources::overrideForTesting({});
}

TEST(BrandMarkTest, AFolderThatCannotBeMadeIsTheFileSystemsError)
{
    test::TempDir dir;
    std::ofstream(dir / "file") << "x";
    auto art = solidArt(0, 0, 0);
    EXPECT_THROW(BrandMark::writeIconset(dir / "file" / "set", art.get()), fs::filesystem_error);
}
