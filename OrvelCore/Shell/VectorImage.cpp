/*
 * Rasterises a picture described in points by running its handler on a new cairo surface whose
 * device scale maps points to pixels.
 */
#include "OrvelCore/Shell/VectorImage.h"

#include <cmath>

namespace orvel {

VectorImage::Surface VectorImage::render(double scale) const
{
    // Subtracting 1e-9 absorbs rounding noise: 100 × 1.1 comes out just above 110 and would
    // otherwise give 111 pixels.
    int w = static_cast<int>(std::ceil(width * scale - 1e-9));
    int h = static_cast<int>(std::ceil(height * scale - 1e-9));
    if (w <= 0 || h <= 0 || scale <= 0)
        return nullptr;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    cairo_surface_set_device_scale(surface.get(), scale, scale);
    if (draw) {
        cairo_t* cr = cairo_create(surface.get());
        draw(cr, width, height);
        cairo_destroy(cr);
    }
    cairo_surface_flush(surface.get());
    return surface;
}

} // namespace orvel
