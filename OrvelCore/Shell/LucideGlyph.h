#pragma once

#include "OrvelCore/Shell/Path.h"
#include "OrvelCore/Shell/VectorImage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// One drawing element of a line icon, on the icons' 24 × 24 grid (y down).
struct LucideElement {
    enum class Kind { path, circle, ellipse, rect, line, polyline, polygon };
    Kind kind = Kind::path;
    std::string data;           // path: SVG path data
    std::vector<double> values; // circle: cx cy r; ellipse: cx cy rx ry; rect: x y w h rx ry; line: x1 y1 x2 y2
    std::vector<Point> points;  // polyline, polygon

    static LucideElement path(std::string d) { return {Kind::path, std::move(d), {}, {}}; }
    static LucideElement circle(double cx, double cy, double r) { return {Kind::circle, {}, {cx, cy, r}, {}}; }
    static LucideElement ellipse(double cx, double cy, double rx, double ry)
    {
        return {Kind::ellipse, {}, {cx, cy, rx, ry}, {}};
    }
    // Both corner radii are kept; where the icon gives only rx, ry equals it.
    static LucideElement rect(double x, double y, double w, double h, double rx, double ry)
    {
        return {Kind::rect, {}, {x, y, w, h, rx, ry}, {}};
    }
    static LucideElement line(double x1, double y1, double x2, double y2)
    {
        return {Kind::line, {}, {x1, y1, x2, y2}, {}};
    }
    static LucideElement polyline(std::vector<Point> p) { return {Kind::polyline, {}, {}, std::move(p)}; }
    static LucideElement polygon(std::vector<Point> p) { return {Kind::polygon, {}, {}, std::move(p)}; }

    // Adds the element to a path, as the icon draws it.
    void addTo(Path& path) const;
};

// The program's line icons, in declaration order. Each one's raw value is
// its kebab-case name in the icon set, which is also its accessible name.
enum class LucideGlyph : uint8_t {
    house, calendarRange, calendar, sunrise, school, fileText, folderOpen, compass, target, repeat,
    bookOpen, briefcase, messagesSquare, microscope, handCoins, bell, receiptText, plug, gift, creditCard,
    user, settings, lock, messageSquare, history, mail, arrowLeft, arrowRight, sun, graduationCap,
    shield, calendarDays, listChecks, notebookPen, layers, squarePen, lightbulb, flaskConical,
};

namespace detail {
struct LucideEntry {
    const char* name;
    std::vector<LucideElement> elements;
};
// Generated at build time from the icon package, in the enumeration's order.
extern const std::array<LucideEntry, 38> lucideTable;
} // namespace detail

struct Lucide {
    static constexpr size_t count = 38;
    // Every glyph, in declaration order.
    static const std::array<LucideGlyph, count>& allCases();
    static std::string_view rawValue(LucideGlyph glyph);
    // Exact, case-sensitive match of a raw value.
    static std::optional<LucideGlyph> fromRawValue(std::string_view name);
    static const std::vector<LucideElement>& elements(LucideGlyph glyph);
    // A new path of the glyph in grid coordinates (0 to 24, y down).
    static Path path(LucideGlyph glyph);
    // A template image of size × size points that strokes the glyph at
    // `lineWidth` grid units (so the stroke scales with the size), with
    // round caps and joins, in black. The path is built once, here.
    static VectorImage image(LucideGlyph glyph, double size, double lineWidth);
    // Strokes the glyph into a square of side `size` at the context's origin
    // with the context's current source; used by the image and the view.
    static void stroke(cairo_t* context, const Path& path, double size, double lineWidth);
};

} // namespace orvel

template <>
struct std::hash<orvel::LucideGlyph> {
    size_t operator()(orvel::LucideGlyph glyph) const noexcept
    {
        return std::hash<std::string_view>{}(orvel::Lucide::rawValue(glyph));
    }
};
