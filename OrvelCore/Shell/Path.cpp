/*
 * Records drawing commands as a list of elements while keeping track of the current point and the
 * start of the subpath. Closing and arcs depend on that state: a close goes back to the start, and
 * an arc decides from the current point whether it must move, draw a joining line or do neither.
 */
#include "OrvelCore/Shell/Path.h"

#include <cmath>

namespace orvel {

void Path::moveTo(Point p)
{
    elements_.push_back({Kind::move, {p}});
    current_ = subpathStart_ = p;
    hasCurrent_ = true;
}

void Path::lineTo(Point p)
{
    elements_.push_back({Kind::line, {p}});
    current_ = p;
    hasCurrent_ = true;
}

void Path::quadCurveTo(Point control, Point end)
{
    elements_.push_back({Kind::quadCurve, {control, end}});
    current_ = end;
    hasCurrent_ = true;
}

void Path::curveTo(Point control1, Point control2, Point end)
{
    elements_.push_back({Kind::cubicCurve, {control1, control2, end}});
    current_ = end;
    hasCurrent_ = true;
}

void Path::closeSubpath()
{
    // Closing an empty path records nothing. After a close the current point stays valid, so a
    // following arc is joined to the subpath's start.
    if (!hasCurrent_)
        return;
    elements_.push_back({Kind::close, {}});
    current_ = subpathStart_;
}

void Path::addArc(Point center, double rx, double ry, double rotation, double startAngle, double sweep)
{
    const double cosR = std::cos(rotation), sinR = std::sin(rotation);
    auto map = [&](double ux, double uy) {
        double x = ux * rx, y = uy * ry;
        return Point{center.x + cosR * x - sinR * y, center.y + sinR * x + cosR * y};
    };
    Point start = map(std::cos(startAngle), std::sin(startAngle));
    if (!hasCurrent_)
        moveTo(start);
    else if (std::hypot(start.x - current_.x, start.y - current_.y) > 1e-9)
        lineTo(start);

    // Quarter turns or less, each drawn by one cubic curve on the unit
    // circle: controls at distance 4/3 tan(d/4) along the tangents.
    const double quarter = M_PI / 2;
    // A full turn gives 4 pieces; the small subtraction keeps rounding from making it 5. At least
    // one piece keeps a sweep of 0 from dividing by zero.
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / quarter - 1e-9)));
    double step = sweep / pieces;
    // About 0.5523 for a quarter turn. A negative sweep makes k negative too, which turns the
    // controls along with the direction.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double angle = startAngle;
    for (int i = 0; i < pieces; ++i) {
        double a0 = angle, a1 = angle + step;
        double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
        curveTo(map(c0 - k * s0, s0 + k * c0), map(c1 + k * s1, s1 - k * c1), map(c1, s1));
        angle = a1;
    }
}

} // namespace orvel
