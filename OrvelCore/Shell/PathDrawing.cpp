/*
 * Replays a path's elements as cairo calls. It follows the current point itself, because
 * converting a quadratic curve needs the point it starts from. The context's path is neither
 * cleared nor stroked here; that is left to the caller.
 */
#include "OrvelCore/Shell/PathDrawing.h"

namespace orvel {

void appendPath(cairo_t* cr, const Path& path)
{
    Point current{0, 0};
    Point start{0, 0};
    bool open = false;
    auto ensureStarted = [&] {
        // Takes effect at most once, since open is never set back to false.
        if (!open) {
            cairo_move_to(cr, current.x, current.y);
            start = current;
            open = true;
        }
    };
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case Path::Kind::move:
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            current = start = e.points[0];
            open = true;
            break;
        case Path::Kind::line:
            ensureStarted();
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            current = e.points[0];
            break;
        case Path::Kind::quadCurve: {
            ensureStarted();
            const Point c = e.points[0], end = e.points[1];
            // Each cubic control lies two thirds of the way from an end to the quadratic control:
            // from x = 0 to 6 with control 3, they are 2 and 4.
            cairo_curve_to(cr, current.x + 2.0 / 3.0 * (c.x - current.x), current.y + 2.0 / 3.0 * (c.y - current.y),
                           end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y), end.x, end.y);
            current = end;
            break;
        }
        case Path::Kind::cubicCurve:
            ensureStarted();
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            current = e.points[2];
            break;
        case Path::Kind::close:
            if (open)
                cairo_close_path(cr);
            // A curve straight after the close must be computed from this point.
            current = start;
            // cairo starts the next subpath at the closed one's start.
            break;
        }
    }
}

} // namespace orvel
