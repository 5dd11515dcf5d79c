/*
 * Turns the line icons of a generated table into paths and strokes them with cairo. A glyph's
 * enumeration value is its index in that table, so both must keep the same order. Building a path
 * looks up the glyph's elements and lets each append itself to one shared path, still in grid
 * coordinates. Stroking then scales the grid to the wanted size, so one path serves every size.
 */
#include "OrvelCore/Shell/LucideGlyph.h"

#include "OrvelCore/Shell/PathDrawing.h"
#include "OrvelCore/Shell/SVGPath.h"

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// An ellipse of four cubic curves, clockwise on screen from its rightmost
// point, as a path's ellipse in a rectangle is drawn.
void addEllipse(Path& path, double cx, double cy, double rx, double ry)
{
    // The move starts a new subpath. Without it addArc would draw a line from the end of the
    // previous element to this ellipse.
    path.moveTo({cx + rx, cy});
    path.addArc({cx, cy}, rx, ry, 0, 0, 2 * M_PI);
    path.closeSubpath();
}

// One corner of a rounded rectangle: a quarter ellipse of radii (rw, rh)
// around the centre, from angle a0 through a quarter turn.
void addCorner(Path& path, double cx, double cy, double rw, double rh, double a0)
{
    path.addArc({cx, cy}, rw, rh, 0, a0, M_PI / 2);
}

} // namespace

void LucideElement::addTo(Path& path) const
{
    const auto& v = values;
    switch (kind) {
    case Kind::path: {
        // The data is parsed into a path of its own and then copied over, so its relative commands
        // count from (0, 0) and not from where the previous element ended.
        Path parsed = SVGPath::parse(data);
        for (const auto& e : parsed.elements()) {
            switch (e.kind) {
            case Path::Kind::move: path.moveTo(e.points[0]); break;
            case Path::Kind::line: path.lineTo(e.points[0]); break;
            case Path::Kind::quadCurve: path.quadCurveTo(e.points[0], e.points[1]); break;
            case Path::Kind::cubicCurve: path.curveTo(e.points[0], e.points[1], e.points[2]); break;
            case Path::Kind::close: path.closeSubpath(); break;
            }
        }
        break;
    }
    case Kind::circle:
        addEllipse(path, v[0], v[1], v[2], v[2]);
        break;
    case Kind::ellipse:
        addEllipse(path, v[0], v[1], v[2], v[3]);
        break;
    case Kind::rect: {
        const double x = v[0], y = v[1], w = v[2], h = v[3];
        // A radius is held to half its side: with w = 10 and rx = 8, cw is 5 and the top edge
        // shrinks to no length. If either radius is 0, the corners are square.
        const double cw = std::min(w / 2, v[4]), ch = std::min(h / 2, v[5]);
        if (cw > 0 && ch > 0) {
            path.moveTo({x + cw, y});
            path.lineTo({x + w - cw, y});
            // Each corner starts where the line before it ended, here at (x + w - cw, y), so
            // addArc adds no joining line. Angles grow clockwise because y points down.
            addCorner(path, x + w - cw, y + ch, cw, ch, -M_PI / 2);
            path.lineTo({x + w, y + h - ch});
            addCorner(path, x + w - cw, y + h - ch, cw, ch, 0);
            path.lineTo({x + cw, y + h});
            addCorner(path, x + cw, y + h - ch, cw, ch, M_PI / 2);
            path.lineTo({x, y + ch});
            addCorner(path, x + cw, y + ch, cw, ch, M_PI);
            path.closeSubpath();
        } else {
            path.moveTo({x, y});
            path.lineTo({x + w, y});
            path.lineTo({x + w, y + h});
            path.lineTo({x, y + h});
            path.closeSubpath();
        }
        break;
    }
    case Kind::line:
        path.moveTo({v[0], v[1]});
        path.lineTo({v[2], v[3]});
        break;
    case Kind::polyline:
    case Kind::polygon:
        // An empty list adds nothing; points[0] below needs at least one point.
        if (points.empty())
            break;
        path.moveTo(points[0]);
        for (size_t i = 1; i < points.size(); ++i)
            path.lineTo(points[i]);
        if (kind == Kind::polygon)
            path.closeSubpath();
        break;
    }
}

const std::array<LucideGlyph, Lucide::count>& Lucide::allCases()
{
    static const std::array<LucideGlyph, count> all = [] {
        std::array<LucideGlyph, count> a{};
        // The cast relies on the enumerators running from 0 without gaps.
        for (size_t i = 0; i < count; ++i)
            a[i] = static_cast<LucideGlyph>(i);
        return a;
    }();
    return all;
}

// A value outside the table makes at() throw std::out_of_range. The view refers to the table's own
// text.
std::string_view Lucide::rawValue(LucideGlyph glyph) { return detail::lucideTable.at(static_cast<size_t>(glyph)).name; }

std::optional<LucideGlyph> Lucide::fromRawValue(std::string_view name)
{
    for (size_t i = 0; i < count; ++i)
        if (name == detail::lucideTable[i].name)
            return static_cast<LucideGlyph>(i);
    return std::nullopt;
}

const std::vector<LucideElement>& Lucide::elements(LucideGlyph glyph)
{
    return detail::lucideTable.at(static_cast<size_t>(glyph)).elements;
}

Path Lucide::path(LucideGlyph glyph)
{
    Path path;
    for (const auto& element : elements(glyph))
        element.addTo(path);
    return path;
}

void Lucide::stroke(cairo_t* cr, const Path& path, double size, double lineWidth)
{
    // The scale, line width, cap and join set below last only until the restore.
    cairo_save(cr);
    // At size 48 the factor is 2: grid point (12, 12) lands on (24, 24), and a width of 2 becomes
    // 4.
    cairo_scale(cr, size / 24, size / 24);
    // cairo_save does not cover the current path, so anything the caller had begun is dropped here
    // rather than stroked along.
    cairo_new_path(cr);
    appendPath(cr, path);
    // Set after the scale, so the width is in grid units.
    cairo_set_line_width(cr, lineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

VectorImage Lucide::image(LucideGlyph glyph, double size, double lineWidth)
{
    VectorImage image;
    image.width = image.height = size;
    image.isTemplate = true;
    image.accessibilityDescription = std::string(rawValue(glyph));
    // The closure holds its own copies of the path and width, so it can outlive this call. It
    // scales by the width it is given and ignores the height.
    image.draw = [path = Lucide::path(glyph), lineWidth](cairo_t* cr, double w, double) {
        if (!cr)
            return false;
        cairo_set_source_rgb(cr, 0, 0, 0);
        stroke(cr, path, w, lineWidth);
        return true;
    };
    return image;
}

} // namespace orvel
