/*
 * Keeps a drawing in an image surface that the object owns and frees. Call prepare() before
 * paint(): it redraws only if the size, scale or key differs from the last time.
 */
#include "OrvelCore/Shell/RenderedCopy.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace orvel {

RenderedCopy::~RenderedCopy()
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

void RenderedCopy::prepare(double w, double h, double scale, const std::string& key,
                           const std::function<void(cairo_t*)>& draw)
{
    // Replaced before the comparison, so repeated calls with a scale of 0 still find the copy made
    // at 1.
    scale = scale > 0 ? scale : 1;
    if (surface_ && w == w_ && h == h_ && scale == scale_ && key == key_)
        return;
    if (surface_)
        cairo_surface_destroy(surface_);
    // Rounded up so that no edge is cut off: 10.2 points at scale 1.5 take 16 pixels. An empty
    // size still gets one pixel.
    int pixelsW = std::max(1, int(std::ceil(w * scale))), pixelsH = std::max(1, int(std::ceil(h * scale)));
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelsW, pixelsH);
    // Lets the drawing work in points while the surface holds pixels.
    cairo_surface_set_device_scale(surface_, scale, scale);
    cairo_t* cr = cairo_create(surface_);
    draw(cr);
    cairo_destroy(cr);
    w_ = w;
    h_ = h;
    scale_ = scale;
    key_ = key;
    ++copies_;
}

void RenderedCopy::paint(cairo_t* cr, double x, double y) const
{
    if (!surface_)
        return;
    cairo_save(cr);
    cairo_set_source_surface(cr, surface_, x, y);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace orvel
