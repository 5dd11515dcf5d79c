#pragma once

#include <vector>

namespace orvel {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A vector path: subpaths of lines and curves, in the coordinates they were
// given in. Arcs are stored as the cubic curves that draw them, as a 2D
// engine draws them.
class Path {
public:
    enum class Kind { move, line, quadCurve, cubicCurve, close };
    struct Element {
        Kind kind;
        std::vector<Point> points; // move/line: the point; quad: control, end; cubic: c1, c2, end
        bool operator==(const Element&) const = default;
    };

    void moveTo(Point p);
    void lineTo(Point p);
    void quadCurveTo(Point control, Point end);
    void curveTo(Point control1, Point control2, Point end);
    void closeSubpath();
    // An arc of the unit circle from `startAngle` sweeping `sweep` (radians),
    // mapped by translate(center), rotate(rotation), scale(rx, ry). A line
    // joins the current point to the arc's start when they differ.
    void addArc(Point center, double rx, double ry, double rotation, double startAngle, double sweep);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The point the path ends at (the start of the last subpath after a close).
    Point currentPoint() const { return current_; }

private:
    std::vector<Element> elements_;
    Point current_;
    Point subpathStart_;
    bool hasCurrent_ = false;
};

} // namespace orvel
