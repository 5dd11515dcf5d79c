#pragma once

#include "OrvelCore/Shell/Path.h"
#include "OrvelCore/Shell/VectorImage.h"

#include <cairo.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

// An opaque or translucent sRGB colour, components from 0 to 1.
struct BrandColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static constexpr BrandColor rgb255(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0, 1}; }
};

// The product's mark in every form the program shows: the rounded tile with
// its glyph, the lockup of tile and wordmark, the bare glyph for the status
// item, and the application icon set. Drawing is done with cairo, y down.
struct BrandMark {
    static constexpr BrandColor tileColor = BrandColor::rgb255(87, 64, 231);
    static constexpr BrandColor glyphColor = BrandColor::rgb255(239, 237, 255);

    // The glyph's extents in its own units, used to centre it.
    static constexpr double glyphMinX = 2.81, glyphWidth = 64.88, glyphMinY = 0, glyphHeight = 59.18;
    // The glyph, parsed once; filled with the even-odd rule.
    static const Path& glyph();
    // One outline per letter of the name, from the last letter to the first,
    // in the lockup's space (68 units high).
    static const std::array<std::string_view, 5>& wordmarkPathData();
    // The letters as one path, filled with the non-zero rule.
    static const Path& wordmark();

    // Draws the tile (rounded square, glyph clipped to it) at `origin` with
    // side `side`; with `iconShadow`, the tile casts an outer shadow. The
    // context's state is left as it was found.
    static void drawTile(cairo_t* context, Point origin, double side, bool iconShadow);
    // A size × size image of the tile at (inset, inset) with side
    // size − 2 × inset, casting the outer shadow exactly when inset > 0.
    static VectorImage tileImage(double size, double inset);
    // Tile and wordmark, ceil(238.1585 × height / 68) wide; the colour fills
    // the wordmark, the tile keeps its own colours.
    static VectorImage lockupImage(double height, BrandColor color);
    static double lockupWidth(double height);
    // The bare glyph in black as a template image of size × size.
    static VectorImage menuBarImage(double size);

    // The icon picture "Brand/Art/icon-1024.png" from the program's resources.
    static VectorImage::Surface iconArt();
    static VectorImage::Surface iconArt(const std::filesystem::path& file);
    // The application icon's body on a canvas of side c: its side, inset,
    // corner radius, and the shadow's downward offset and blur.
    struct AppIconGeometry {
        double body, inset, radius, shadowOffset, shadowBlur;
    };
    static AppIconGeometry appIconGeometry(double canvas);
    // The application icon on a square canvas of side `canvas`.
    static void drawAppIcon(cairo_surface_t* art, cairo_t* context, double canvas);
    // The icon at side × side pixels, as PNG data.
    static std::string png(int side, cairo_surface_t* art);

    struct IconFile {
        std::string name;
        int pixels;
    };
    // The icon set's ten files, in the order they are written.
    static const std::vector<IconFile>& iconsetFiles();
    // Writes the icon set into the folder (created with its parents). Throws
    // RuntimeError, or the file system's error for the folder or a file.
    static void writeIconset(const std::filesystem::path& folder);
    static void writeIconset(const std::filesystem::path& folder, cairo_surface_t* art);

    // A rounded square with circular corners.
    static void roundedRect(cairo_t* context, double x, double y, double w, double h, double radius);
    // A rounded rectangle with continuous (curvature-smooth) corners.
    static void continuousRoundedRect(cairo_t* context, double x, double y, double w, double h, double radius);

    // Fills the current shape (made by `shape` in the current user space)
    // with a blurred shadow in black. Offset and blur are in the context's
    // device units (points): they do not follow the current transform.
    struct Shadow {
        double dx = 0, dy = 0, blur = 0, opacity = 0;
    };
    static void paintShadow(cairo_t* context, const std::function<void(cairo_t*)>& shape, cairo_fill_rule_t rule,
                            Shadow shadow);
};

} // namespace orvel
