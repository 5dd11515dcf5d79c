// Draws the placeholder application-icon picture (1024 × 1024 PNG) that the
// icon set is rendered from, until an artist's picture takes its place: a
// violet field with the brand glyph in the middle.
#include "OrvelCore/Shell/BrandMark.h"
#include "OrvelCore/Shell/PathDrawing.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>

using namespace orvel;

// Paints a vertical gradient, a soft highlight and the brand glyph with its shadow onto a square
// image, then saves it to the path given as the one argument. It exits with 2 for wrong usage and
// 1 if the file cannot be written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int side = 1024;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);

    cairo_pattern_t* field = cairo_pattern_create_linear(0, 0, 0, side);
    cairo_pattern_add_color_stop_rgb(field, 0, 124 / 255.0, 104 / 255.0, 245 / 255.0);
    cairo_pattern_add_color_stop_rgb(field, 1, 66 / 255.0, 44 / 255.0, 196 / 255.0);
    cairo_set_source(cr, field);
    cairo_paint(cr);
    cairo_pattern_destroy(field);

    // White at 22% fades to nothing over a radius of 716.8 pixels around (307.2, 204.8); beyond
    // that the field stays as it was.
    cairo_pattern_t* glow = cairo_pattern_create_radial(side * 0.3, side * 0.2, 0, side * 0.3, side * 0.2, side * 0.7);
    cairo_pattern_add_color_stop_rgba(glow, 0, 1, 1, 1, 0.22);
    cairo_pattern_add_color_stop_rgba(glow, 1, 1, 1, 1, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);

    // Makes the glyph 573.44 pixels wide, 56% of the side.
    const double scale = side * 0.56 / BrandMark::glyphWidth;
    // Centres the glyph. Its path starts at glyphMinX, not 0, so that offset is taken off too.
    // Moving comes before scaling because these distances are already in pixels.
    cairo_translate(cr, (side - BrandMark::glyphWidth * scale) / 2 - BrandMark::glyphMinX * scale,
                    (side - BrandMark::glyphHeight * scale) / 2);
    cairo_scale(cr, scale, scale);
    auto glyph = [](cairo_t* c) { appendPath(c, BrandMark::glyph()); };
    BrandMark::paintShadow(cr, glyph, CAIRO_FILL_RULE_EVEN_ODD, {0, 14, 28, 0.3});
    // Drops any path left over from the shadow, which the fill would otherwise include.
    cairo_new_path(cr);
    glyph(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    const auto& c = BrandMark::glyphColor;
    cairo_set_source_rgb(cr, c.red, c.green, c.blue);
    cairo_fill(cr);
    cairo_destroy(cr);

    std::filesystem::create_directories(std::filesystem::path(argv[1]).parent_path());
    // Written beside the target and renamed only on success, so a failed write leaves an existing
    // picture untouched.
    std::string temporary = std::string(argv[1]) + ".tmp";
    cairo_status_t status = cairo_surface_write_to_png(surface, temporary.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "Could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
