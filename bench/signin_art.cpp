// What the sign-in screen draws again for each frame of the bob, in software
// as the cairo renderer does:
//   crew_frame_fitted     the crew (460 points wide, at the heights of a 2.4 s
//                         bob) from the one fitted copy the screen keeps
//   crew_frame_rescaled   the same, scaling the full-size picture again every
//                         frame (what the copy is measured against)
//   sky_region_copied     the sky under the crew (460 × 350 of a 1280 × 800
//                         sky) painted from its kept copy
//   sky_region_drawn      the same region with the sky's gradients drawn again
// A frame at 60 frames a second has 16.7 ms for everything it draws.
#include "OrvelCore/Account/SignInArt.h"
#include "OrvelCore/Account/SignInArtViews.h"
#include "OrvelCore/Shell/BrandSky.h"
#include "OrvelCore/Shell/RenderedCopy.h"
#include "bench/support/BenchFigures.h"

#include <gtkmm/init.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace orvel;
using namespace orvel::bench;

int main()
{
    Gtk::init_gtkmm_internals();
    auto file = SignInArtFiles::file(SignInArt::crew);
    auto picture = file ? SignInPicture::load(SignInArt::crew) : Glib::RefPtr<Gdk::Pixbuf>();
    if (!picture) {
        std::fprintf(stderr, "signin_art: the crew picture was not found (build the program first)\n");
        return 1;
    }
    std::printf("crew picture: %dx%d\n", picture->get_width(), picture->get_height());
    const double w = 460, h = CrewHeroGeometry::pictureHeight(w);
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(w), int(h + CrewHeroGeometry::rise));

    FittedPicture fitted;
    auto run = [&](const std::function<void(cairo_t*, double)>& draw) {
        std::vector<double> samples;
        for (int i = 0; i < 120; ++i) {
            double up = CrewHeroGeometry::rise * (0.5 - 0.5 * std::cos(i / 144.0 * 2 * M_PI));
            auto start = Clock::now();
            cairo_t* cr = cairo_create(frame);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            draw(cr, CrewHeroGeometry::rise - up);
            cairo_destroy(cr);
            cairo_surface_flush(frame);
            samples.push_back(ms(Clock::now() - start));
        }
        return samples;
    };
    printFigure("crew_frame_fitted", run([&](cairo_t* cr, double y) { fitted.draw(cr, picture, 0, y, w, h, 1); }));
    printFigure("crew_frame_rescaled",
                run([&](cairo_t* cr, double y) { SignInPicture::drawFitted(cr, picture, 0, y, w, h); }));

    // The frame stands for the region under the crew, 140 from the sky's
    // left and 220 from its top.
    RenderedCopy sky;
    auto drawSky = [](cairo_t* cr) { BrandSky::draw(cr, 1280, 800, 9, Appearance::light); };
    sky.prepare(1280, 800, 1, "9 light", drawSky);
    printFigure("sky_region_copied", run([&](cairo_t* cr, double) { sky.paint(cr, -140, -220); }));
    printFigure("sky_region_drawn", run([&](cairo_t* cr, double) {
                    cairo_translate(cr, -140, -220);
                    drawSky(cr);
                }));
    cairo_surface_destroy(frame);
    return 0;
}
