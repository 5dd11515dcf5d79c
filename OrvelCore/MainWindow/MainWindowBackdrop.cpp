// What the main window shows behind its web view: the brand tile, small and
// faint, in the middle. The web view draws no background of its own, so the
// tile shows wherever the page paints nothing (a page that is loading, a
// blank one).

#include "OrvelCore/MainWindow/MainWindowViews.h"
#include "OrvelCore/Shell/BrandMark.h"

#include <gtkmm.h>

#include <cmath>

namespace orvel {

namespace {

class BrandBackdrop final : public NativeView {
public:
    static constexpr double side = 56;
    static constexpr double opacity = 0.18;

    BrandBackdrop()
    {
        area_.set_name("backdrop");
        area_.set_hexpand(true);
        area_.set_vexpand(true);
        area_.set_can_target(false);
        area_.set_draw_func([](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
            cairo_t* cr = context->cobj();
            cairo_push_group(cr);
            BrandMark::drawTile(cr, {std::round((width - side) / 2), std::round((height - side) / 2)}, side, false);
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, opacity);
        });
    }
    void* nativeWidget() override { return area_.gobj(); }

private:
    Gtk::DrawingArea area_;
};

} // namespace

std::unique_ptr<NativeView> makeGtkBrandBackdrop() { return std::make_unique<BrandBackdrop>(); }

} // namespace orvel
