#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <string>

namespace orvel {

// A picture drawn anew at every resolution it is shown at: its size in
// points and a drawing handler that draws it with y pointing down. A
// template image is drawn in black and recoloured by whoever shows it
// (the menu bar, a button's text colour).
struct VectorImage {
    // Draws into a context whose user space is the image's rectangle in
    // points; returns false when it could not draw.
    using Handler = std::function<bool(cairo_t* context, double width, double height)>;

    double width = 0;
    double height = 0;
    bool isTemplate = false;
    std::string accessibilityDescription;
    Handler draw;

    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };
    using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

    // The image drawn into a new ARGB32 surface of ceil(width × scale) by
    // ceil(height × scale) pixels, with that scale as its device scale.
    // Empty pixels are fully transparent. Null when the image is empty or
    // cairo fails.
    Surface render(double scale = 1) const;
};

} // namespace orvel
