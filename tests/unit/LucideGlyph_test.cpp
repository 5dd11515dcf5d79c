// The line icons: names, element data, paths and stroked images.
#include "OrvelCore/Shell/LucideGlyph.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

using namespace orvel;

TEST(LucideGlyphTest, EveryNameRoundTripsAndNamesAreExact)
{
    std::set<std::string_view> names;
    for (LucideGlyph glyph : Lucide::allCases()) {
        auto name = Lucide::rawValue(glyph);
        EXPECT_EQ(Lucide::fromRawValue(name), glyph) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 38u);
    EXPECT_EQ(Lucide::fromRawValue("calendar-days"), LucideGlyph::calendarDays);
    EXPECT_EQ(Lucide::rawValue(LucideGlyph::house), "house");
    EXPECT_EQ(Lucide::rawValue(LucideGlyph::flaskConical), "flask-conical");
    EXPECT_EQ(Lucide::rawValue(LucideGlyph::messagesSquare), "messages-square");
    for (const char* wrong : {"Calendar-Days", "calendarDays", "calendar-days ", "", "credit card"})
        EXPECT_FALSE(Lucide::fromRawValue(wrong)) << wrong;
    // Glyphs hash by name: a set keeps all 38.
    std::unordered_set<LucideGlyph> set(Lucide::allCases().begin(), Lucide::allCases().end());
    EXPECT_EQ(set.size(), 38u);
}

TEST(LucideGlyphTest, TheElementTableIsThePinnedIconSet)
{
    std::map<LucideElement::Kind, int> kinds;
    for (LucideGlyph glyph : Lucide::allCases())
        for (const auto& e : Lucide::elements(glyph))
            ++kinds[e.kind];
    EXPECT_EQ(kinds[LucideElement::Kind::path], 118);
    EXPECT_EQ(kinds[LucideElement::Kind::circle], 10);
    EXPECT_EQ(kinds[LucideElement::Kind::rect], 8);
    EXPECT_EQ(kinds[LucideElement::Kind::line], 1);
    // The credit card is a rounded rectangle and one line, in that order.
    const auto& card = Lucide::elements(LucideGlyph::creditCard);
    ASSERT_EQ(card.size(), 2u);
    EXPECT_EQ(card[0].kind, LucideElement::Kind::rect);
    EXPECT_EQ(card[0].values, (std::vector<double>{2, 5, 20, 14, 2, 2}));
    EXPECT_EQ(card[1].kind, LucideElement::Kind::line);
    EXPECT_EQ(card[1].values, (std::vector<double>{2, 10, 22, 10}));
    // Every path parses to something inside the grid (with the stroke's room).
    for (LucideGlyph glyph : Lucide::allCases()) {
        Path path = Lucide::path(glyph);
        ASSERT_FALSE(path.isEmpty()) << Lucide::rawValue(glyph);
        for (const auto& e : path.elements())
            for (const auto& p : e.points) {
                EXPECT_GE(p.x, -1) << Lucide::rawValue(glyph);
                EXPECT_LE(p.x, 25) << Lucide::rawValue(glyph);
                EXPECT_GE(p.y, -1) << Lucide::rawValue(glyph);
                EXPECT_LE(p.y, 25) << Lucide::rawValue(glyph);
            }
    }
}

TEST(LucideGlyphTest, RectCornersAreClampedAndZeroMeansSquare)
{
    auto box = [](const Path& p) {
        double x1 = 1e9, y1 = 1e9, x2 = -1e9, y2 = -1e9;
        for (const auto& e : p.elements())
            for (const auto& q : e.points)
                x1 = std::min(x1, q.x), y1 = std::min(y1, q.y), x2 = std::max(x2, q.x), y2 = std::max(y2, q.y);
        return std::array<double, 4>{x1, y1, x2, y2};
    };
    Path square;
    LucideElement::rect(2, 3, 10, 6, 0, 0).addTo(square);
    ASSERT_EQ(square.elements().size(), 5u); // four corners and the close
    EXPECT_EQ(square.elements()[0].points[0], (Point{2, 3}));
    EXPECT_EQ(square.elements()[2].points[0], (Point{12, 9}));

    // rx 8 on a width of 10: corners of 5 wide; ry 8 on a height of 6: 3 high.
    // The straight top edge shrinks to nothing: it starts and ends at x 7.
    Path round;
    LucideElement::rect(2, 3, 10, 6, 8, 8).addTo(round);
    EXPECT_EQ(round.elements()[0].points[0], (Point{7, 3}));
    EXPECT_EQ(round.elements()[1].points[0], (Point{7, 3}));
    EXPECT_EQ(box(round), (std::array<double, 4>{2, 3, 12, 9}));
    // The corner curves are not lines.
    bool curved = false;
    for (const auto& e : round.elements())
        curved = curved || e.kind == Path::Kind::cubicCurve;
    EXPECT_TRUE(curved);

    Path none;
    LucideElement::polyline({}).addTo(none);
    LucideElement::polygon({}).addTo(none);
    EXPECT_TRUE(none.isEmpty());
    Path triangle;
    LucideElement::polygon({{0, 0}, {4, 0}, {0, 4}}).addTo(triangle);
    EXPECT_EQ(triangle.elements().back().kind, Path::Kind::close);
}

namespace {

// How many pixels of one row are covered at least half.
int coveredRun(cairo_surface_t* s, int row)
{
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    int n = 0;
    for (int x = 0; x < cairo_image_surface_get_width(s); ++x)
        n += data[row * cairo_image_surface_get_stride(s) + x * 4 + 3] >= 128;
    return n;
}

} // namespace

TEST(LucideGlyphTest, TheLineWidthIsInGridUnits)
{
    // "shield" is one closed outline: at mid-height its two sides each
    // cross the row once, so the covered run is twice the stroke's width.
    for (auto [size, scale, strokePixels] : {std::tuple{24.0, 4.0, 8.0}, {16.0, 6.0, 8.0}, {48.0, 2.0, 8.0}}) {
        auto image = Lucide::image(LucideGlyph::shield, size, 2);
        EXPECT_TRUE(image.isTemplate);
        EXPECT_EQ(image.accessibilityDescription, "shield");
        auto s = image.render(scale);
        ASSERT_TRUE(s);
        // 2 grid units = size / 12 points = size / 12 × scale pixels.
        double expected = 2 * (size / 24) * scale * 2;
        EXPECT_NEAR(coveredRun(s.get(), cairo_image_surface_get_height(s.get()) / 2), expected, 2.5)
            << "size " << size;
        (void)strokePixels;
    }
    // At 16 points a width of 2 units is 1.333 points; at 24 points, 2.
    auto thin = Lucide::image(LucideGlyph::shield, 16, 2).render(3);
    auto wide = Lucide::image(LucideGlyph::shield, 24, 2).render(2);
    EXPECT_NEAR(coveredRun(thin.get(), 24) / 2.0 / 3, 1.333, 0.4);
    EXPECT_NEAR(coveredRun(wide.get(), 24) / 2.0 / 2, 2.0, 0.4);
}
