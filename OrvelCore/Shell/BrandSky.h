#pragma once

#include "OrvelCore/Shell/Brand.h"
#include "OrvelCore/Shell/RenderedCopy.h"

#include <gtkmm/drawingarea.h>

#include <array>
#include <optional>

typedef struct _cairo cairo_t;

namespace orvel {

// The hour-dependent sky behind the sign-in screen: a vertical gradient of
// the sky tokens with four soft blooms of the hour's tones.
struct BrandSky {
    struct Bloom {
        int tone;
        double size;                 // side, as a fraction of the longer side
        std::optional<double> leading;
        double trailing;             // used when `leading` is empty
        std::optional<double> top;
        double bottom;               // used when `top` is empty
    };
    static constexpr std::array<Bloom, 4> blooms{{
        {0, 0.68, -0.24, 0, -0.34, 0},
        {1, 0.56, std::nullopt, -0.26, -0.30, 0},
        {2, 0.62, 0.04, 0, std::nullopt, -0.46},
        {3, 0.46, std::nullopt, -0.16, std::nullopt, -0.34},
    }};

    struct Frame {
        double x, y, side;
        bool operator==(const Frame&) const = default;
    };
    // Where a bloom lies in a view of w × h (its square frame).
    static Frame frame(const Bloom& bloom, double w, double h);
    // The blooms' opacity at their centre.
    static double bloomOpacity(Appearance appearance) { return appearance == Appearance::dark ? 0.54 : 0.46; }

    // Draws the sky into a w × h area at the origin.
    static void draw(cairo_t* cr, double w, double h, int hour, Appearance appearance);
};

// The sky as a widget: redrawn when the appearance changes, with the hour
// of the local time each time it draws. Hidden from assistive technologies.
class BrandSkyView : public Gtk::DrawingArea {
public:
    BrandSkyView();
    ~BrandSkyView() override;
    // Draws this hour instead of the clock's (snapshots).
    void setHour(std::optional<int> hour);

private:
    std::optional<int> hour_;
    RenderedCopy copy_;
    // A sky is made for each sign-in screen; the appearance monitor lasts.
    ScopedConnection appearanceChanged_;
};

} // namespace orvel
