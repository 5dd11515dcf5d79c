/*
 * Paints the hour's sky and shows it in a widget. Each time the widget draws, it settles on an
 * hour and an appearance, joins both into a key and passes that with the size and scale factor to
 * the rendered copy, whose callback does the cairo drawing; the copy is then painted at the
 * origin. Setting the hour or a change of appearance only queues a redraw, so both take effect
 * through that same path.
 */
#include "OrvelCore/Shell/BrandSky.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <string>

namespace orvel {

BrandSky::Frame BrandSky::frame(const Bloom& bloom, double w, double h)
{
    // Everything scales with the longer side, and negative margins push a bloom past the edge. In
    // a 1000 × 600 view the second bloom has side 560, x = 1000 + 260 − 560 = 700 and y = −300.
    double m = std::max(w, h);
    double d = bloom.size * m;
    double x = bloom.leading ? *bloom.leading * m : w - bloom.trailing * m - d;
    double y = bloom.top ? *bloom.top * m : h - bloom.bottom * m - d;
    return Frame{x, y, d};
}

namespace {
void addStop(cairo_pattern_t* pattern, double location, const Rgba& c)
{
    cairo_pattern_add_color_stop_rgba(pattern, location, c.r, c.g, c.b, c.a);
}
} // namespace

void BrandSky::draw(cairo_t* cr, double w, double h, int hour, Appearance appearance)
{
    if (w <= 0 || h <= 0)
        return;
    // The clip cuts off what blooms paint outside the area; the restore at the end removes it
    // again for the caller.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_clip(cr);

    cairo_pattern_t* back = cairo_pattern_create_linear(0, 0, 0, h);
    addStop(back, 0, Brand::skyTop.resolve(appearance));
    addStop(back, 0.44, Brand::skyMiddle.resolve(appearance));
    addStop(back, 1.0, Brand::skyBottom.resolve(appearance));
    cairo_set_source(cr, back);
    cairo_paint(cr);
    // The context holds its own reference to the source, so ours can go at once.
    cairo_pattern_destroy(back);

    auto tones = Brand::skyTones(hour);
    double o = bloomOpacity(appearance);
    for (const auto& bloom : blooms) {
        Frame f = frame(bloom, w, h);
        if (f.side <= 0)
            continue;
        double cx = f.x + f.side / 2, cy = f.y + f.side / 2;
        cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, f.side / 2);
        const Rgba& tone = tones[bloom.tone];
        // In the dark appearance the opacity falls from 0.54 at the centre to 0.297 at 45% of the
        // radius and to nothing at 74%. The glow is thus fully transparent before it meets the
        // square's sides, and no edge shows.
        addStop(glow, 0, tone.withAlpha(o));
        addStop(glow, 0.45, tone.withAlpha(o * 0.55));
        addStop(glow, 0.74, tone.withAlpha(0));
        addStop(glow, 1.0, tone.withAlpha(0));
        cairo_set_source(cr, glow);
        cairo_rectangle(cr, f.x, f.y, f.side, f.side);
        cairo_fill(cr);
        cairo_pattern_destroy(glow);
    }
    cairo_restore(cr);
}

BrandSkyView::BrandSkyView()
{
    set_can_target(false);
    set_can_focus(false);
    set_hexpand(true);
    set_vexpand(true);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        // The −1 never reaches the drawing: without a set hour, the clock's hour replaces it
        // below.
        int hour = hour_.value_or(-1);
        if (!hour_) {
            GDateTime* now = g_date_time_new_now_local();
            hour = g_date_time_get_hour(now);
            g_date_time_unref(now);
        }
        Appearance appearance = BrandAppearance::shared().current();
        std::string key = std::to_string(hour) + (appearance == Appearance::dark ? " dark" : " light");
        copy_.prepare(width, height, get_scale_factor(), key,
                      [&](cairo_t* copy) { BrandSky::draw(copy, width, height, hour, appearance); });
        copy_.paint(cr->cobj(), 0, 0);
    });
    appearanceChanged_ = BrandAppearance::shared().changed.connect([this] { queue_draw(); });
}

BrandSkyView::~BrandSkyView() = default;

void BrandSkyView::setHour(std::optional<int> hour)
{
    hour_ = hour;
    queue_draw();
}

} // namespace orvel
