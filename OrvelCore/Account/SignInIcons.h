#pragma once

#include "OrvelCore/Shell/Brand.h"

#include <string>

typedef struct _cairo cairo_t;

namespace orvel {

// The line icons the sign-in screen draws, by their names in the icon set
// ("mail", "arrow-left", "calendar-days", ...), stroked in a square of
// `size` at the origin with a line width in the icon grid's units.
struct SignInIcons {
    static void draw(cairo_t* cr, const std::string& name, double size, double lineWidth, const Rgba& colour);
};

} // namespace orvel
