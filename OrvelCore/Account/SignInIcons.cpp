#include "OrvelCore/Account/SignInIcons.h"

#include <cairo.h>

namespace orvel {

// A stand-in for the line icon set until it is part of the program: simple
// strokes on the same 24-unit grid, so sizes and line widths already match.
void SignInIcons::draw(cairo_t* cr, const std::string& name, double size, double lineWidth, const Rgba& colour)
{
    cairo_save(cr);
    cairo_scale(cr, size / 24.0, size / 24.0);
    cairo_set_line_width(cr, lineWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    if (name == "mail") {
        cairo_rectangle(cr, 2, 4, 20, 16);
        cairo_move_to(cr, 22, 7);
        cairo_line_to(cr, 12, 13);
        cairo_line_to(cr, 2, 7);
    } else if (name == "arrow-left" || name == "arrow-right") {
        bool left = name == "arrow-left";
        cairo_move_to(cr, 5, 12);
        cairo_line_to(cr, 19, 12);
        cairo_move_to(cr, left ? 12 : 12, 5);
        cairo_line_to(cr, left ? 5 : 19, 12);
        cairo_line_to(cr, 12, 19);
    } else {
        cairo_arc(cr, 12, 12, 8, 0, 6.283185307);
        cairo_move_to(cr, 12, 8);
        cairo_line_to(cr, 12, 16);
    }
    cairo_stroke(cr);
    cairo_restore(cr);
}

} // namespace orvel
