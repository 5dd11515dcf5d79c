// The sign-in screen's crew picture as the bob draws it, one frame at a time
// (460 points wide, as on a wide screen, at the heights of a 2.4 s bob), in
// software as the cairo renderer does:
//   crew_frame_fitted     from the one fitted copy the screen keeps
//   crew_frame_rescaled   scaling the full-size picture again every frame
//                         (the floor the copy is measured against)
// A frame at 60 frames a second has 16.7 ms for everything it draws.
#include "OrvelCore/Account/SignInArt.h"
#include "OrvelCore/Account/SignInArtViews.h"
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
    printFigure("crew_frame_fitted", run([&](cairo_t* cr, double y) { fitted.draw(cr, picture, 0, y, w, h); }));
    printFigure("crew_frame_rescaled",
                run([&](cairo_t* cr, double y) { SignInPicture::drawFitted(cr, picture, 0, y, w, h); }));
    cairo_surface_destroy(frame);
    return 0;
}
