/*
 * Looks a name up in the Lucide icon set and strokes its path in one colour, drawing nothing when
 * the set has no such name.
 */
#include "OrvelCore/Account/SignInIcons.h"

#include "OrvelCore/Shell/LucideGlyph.h"

#include <cairo.h>

namespace orvel {

void SignInIcons::draw(cairo_t* cr, const std::string& name, double size, double lineWidth, const Rgba& colour)
{
    auto glyph = Lucide::fromRawValue(name);
    if (!glyph)
        return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, colour.a);
    Lucide::stroke(cr, Lucide::path(*glyph), size, lineWidth);
    cairo_restore(cr);
}

} // namespace orvel
