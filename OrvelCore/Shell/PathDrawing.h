#pragma once

#include "OrvelCore/Shell/Path.h"

#include <cairo.h>

namespace orvel {

// Adds the path to the context's current path, under its current transform.
// Quadratic curves become the equal cubic ones (cairo draws only cubics); a
// drawing command before any move starts at (0, 0).
void appendPath(cairo_t* context, const Path& path);

} // namespace orvel
