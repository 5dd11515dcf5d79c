#pragma once

#include "OrvelCore/Shell/LucideGlyph.h"

#include <gtkmm.h>

namespace orvel {

// One line icon as a widget: the glyph stroked at `lineWidth` grid units in
// a size × size square, in the widget's own text colour (it follows the
// surrounding style, as a template image does). The surrounding control
// carries the accessible label, so the icon itself takes no pointer input.
class LucideIcon : public Gtk::DrawingArea {
public:
    LucideIcon(LucideGlyph glyph, double size, double lineWidth = 2);

    void setGlyph(LucideGlyph glyph);
    LucideGlyph glyph() const { return glyph_; }

    // Makes the widget's text colour the source of `context`: what line
    // icons are drawn in.
    static void useTextColour(cairo_t* context, GtkWidget* widget);

private:
    LucideGlyph glyph_;
    double size_;
    double lineWidth_;
    Path path_;
};

} // namespace orvel
