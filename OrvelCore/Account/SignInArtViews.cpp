/*
 * Loads the sign-in pictures and draws them bobbing. CrewHero and Tavi load their picture when
 * built and use a themed icon at drawing time if that gave nothing. Each owns a Bob, which sets a
 * new phase on every frame while it moves and asks for a redraw; the draw function turns the phase
 * into an upward offset. The picture goes through FittedPicture, so a frame only has to move a
 * ready-scaled copy. The widget's height includes room for the rise, so bobbing leaves the layout
 * alone.
 */
#include "OrvelCore/Account/SignInArtViews.h"

#include <gdk/gdk.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace orvel {

Glib::RefPtr<Gdk::Pixbuf> SignInPicture::load(SignInArt art)
{
    auto file = SignInArtFiles::file(art);
    if (!file)
        return {};
    GError* error = nullptr;
    // The loader returns a new reference, which Glib::wrap() takes over below; on failure it fills
    // `error`, which has to be freed here.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file->c_str(), &error);
    if (!pixbuf) {
        g_clear_error(&error);
        return {};
    }
    return Glib::wrap(pixbuf);
}

Glib::RefPtr<Gdk::Pixbuf> SignInPicture::fallback(int size)
{
    auto display = Gdk::Display::get_default();
    // The draw functions cut a double to an int, so a box of 0.5 arrives here as size 0 and gets
    // no icon.
    if (!display || size <= 0)
        return {};
    auto theme = Gtk::IconTheme::get_for_display(display);
    auto icon = theme->lookup_icon("image-x-generic", size);
    if (!icon)
        return {};
    auto file = icon->get_file();
    // The loader below needs a local path, which an icon that does not come from a plain file
    // lacks.
    if (!file || file->get_path().empty())
        return {};
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file->get_path().c_str(), size, size, TRUE, &error);
    if (!pixbuf) {
        g_clear_error(&error);
        return {};
    }
    return Glib::wrap(pixbuf);
}

namespace {

// A picture fitted inside w × h keeping its aspect: its scale and size.
struct Fit {
    double scale, width, height;
};
std::optional<Fit> fit(const Glib::RefPtr<Gdk::Pixbuf>& picture, double w, double h)
{
    if (!picture || w <= 0 || h <= 0)
        return std::nullopt;
    double pw = picture->get_width(), ph = picture->get_height();
    // The smaller ratio wins so that both sides fit: a 200 × 100 picture in a 100 × 100 box gets
    // the scale 0.5 and the size 100 × 50.
    double scale = std::min(w / pw, h / ph);
    return Fit{scale, pw * scale, ph * scale};
}

} // namespace

void SignInPicture::drawFitted(cairo_t* cr, const Glib::RefPtr<Gdk::Pixbuf>& picture, double x, double y, double w,
                               double h)
{
    auto fitted = fit(picture, w, h);
    if (!fitted)
        return;
    double scale = fitted->scale, dw = fitted->width, dh = fitted->height;
    cairo_save(cr);
    // Moved before scaling, so that the margins count in the caller's units and are not shrunk
    // along with the picture.
    cairo_translate(cr, x + (w - dw) / 2, y + (h - dh) / 2);
    cairo_scale(cr, scale, scale);
    gdk_cairo_set_source_pixbuf(cr, picture->gobj(), 0, 0);
    // The filter belongs to the source pattern, so it can be set only once the pixbuf has become
    // the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
}

void FittedPicture::draw(cairo_t* cr, const Glib::RefPtr<Gdk::Pixbuf>& picture, double x, double y, double w,
                         double h, double scale)
{
    auto fitted = fit(picture, w, h);
    if (!fitted)
        return;
    double dw = fitted->width, dh = fitted->height;
    // The picture's address tells one picture from another while it is held.
    std::string key = std::to_string(reinterpret_cast<uintptr_t>(picture.get())) + " " + std::to_string(w) + "x"
                      + std::to_string(h);
    // x and y stay out of the key, so a picture that only moves keeps its copy. The copy is
    // exactly as large as the fitted picture, so drawFitted() finds no margins to add in it; the
    // centring is done when it is painted.
    copy_.prepare(dw, dh, scale, key, [&](cairo_t* copy) { SignInPicture::drawFitted(copy, picture, 0, 0, dw, dh); });
    copy_.paint(cr, x + (w - dw) / 2, y + (h - dh) / 2);
}

// --- Bob.

Bob::Bob(Gtk::Widget& widget) : widget_(widget)
{
    widget_.signal_map().connect([this] { refresh(); });
    widget_.signal_unmap().connect([this] { refresh(); });
}

// Brings the tick callback in line with the widget's state, and can be called at any time: it adds
// a callback only when none runs and removes only one that does. The motion setting is read afresh
// on each call.
void Bob::refresh()
{
    bool move = widget_.get_mapped() && !held_ && !SignInStyle::reduceMotion();
    if (move && !tick_) {
        // Zero stands for "not started": the first frame puts its own time here, so the bob begins
        // at phase 0 however late that frame comes.
        start_ = 0;
        tick_ = widget_.add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
            if (!start_)
                start_ = clock->get_frame_time();
            // Frame times are in microseconds, bobPhase() takes seconds.
            phase_ = bobPhase((clock->get_frame_time() - start_) / 1e6);
            widget_.queue_draw();
            return true;
        });
    } else if (!move && tick_) {
        widget_.remove_tick_callback(tick_);
        tick_ = 0;
    }
    // A held phase is left as it is; otherwise a stopped picture goes back to its resting place
    // instead of freezing halfway.
    if (!move && !held_) {
        // At rest: with reduced motion nothing moves.
        phase_ = 0;
        widget_.queue_draw();
    }
}

Bob::~Bob()
{
    // The callback captures `this`, so it must not outlive the Bob.
    if (tick_)
        widget_.remove_tick_callback(tick_);
}

// Nothing in this class clears held_, so the phase then stays put: refresh() no longer starts the
// tick or resets the phase.
void Bob::hold(double phase)
{
    held_ = true;
    if (tick_)
        widget_.remove_tick_callback(tick_);
    tick_ = 0;
    phase_ = phase;
    widget_.queue_draw();
}

// --- Crew.

CrewHero::CrewHero(double width) : width_(-1)
{
    set_halign(Gtk::Align::CENTER);
    set_can_target(false);
    setAccessibleLabel(*this, "The Orvel crew, Tavi, Zub, Oska, Dov, Kez and Yat, cheering");
    picture_ = SignInPicture::load(SignInArt::crew);
    missing_ = !picture_;
    // width_ starts at -1 so that this first call is not taken for an unchanged width and skipped.
    setWidth(width);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int, int) {
        cairo_t* cr = context->cobj();
        // Room above for the rise, so that the picture is never clipped.
        cairo_translate(cr, 0, CrewHeroGeometry::rise);
        double w = width_, h = CrewHeroGeometry::pictureHeight(w);
        double phase = bob_.phase();
        // The glow: an ellipse 0.86·w by 30 at the bottom, narrower while up.
        bool dark = BrandAppearance::shared().current() == Appearance::dark;
        Rgba glow = dark ? Rgba::rgb(134, 116, 255) : Rgba::rgb(63, 42, 198);
        double o = dark ? 0.42 : 0.16;
        double ew = 0.86 * w, eh = 30;
        double scaleX = 1 - (1 - CrewHeroGeometry::glowScaleUp) * phase;
        // The glow's lower edge lies 14 below the picture: for a height of 233, cy is 232 and the
        // ellipse runs from 217 to 247.
        double cx = w / 2, cy = h + 14 - eh / 2;
        // A width of 0 would make the scale below singular, which puts the cairo context into an
        // error state and stops all later drawing.
        if (ew > 0) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, scaleX * ew / 2, eh / 2);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            // The path is not part of the saved state, so the ellipse remains for the fill while
            // the gradient is set up in unscaled coordinates.
            cairo_restore(cr);
            // The gradient runs to 0.43·w across, so the ellipse is tinted
            // as a round light seen flattened.
            cairo_pattern_t* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, 0.43 * w);
            cairo_matrix_t m;
            cairo_matrix_init_translate(&m, cx, cy);
            // A pattern's matrix leads from user space to the pattern, so the scales are inverted.
            // For w = 340 the gradient's radius is 146.2; a point 15 below the centre is
            // multiplied by 146.2 / 15 and lands on the last, clear stop, just at the ellipse's
            // edge.
            cairo_matrix_scale(&m, 1 / scaleX, 0.43 * w / (eh / 2));
            cairo_matrix_translate(&m, -cx, -cy);
            cairo_pattern_set_matrix(pattern, &m);
            cairo_pattern_add_color_stop_rgba(pattern, 0, glow.r, glow.g, glow.b, o);
            cairo_pattern_add_color_stop_rgba(pattern, 0.6, glow.r, glow.g, glow.b, 0.35 * o);
            cairo_pattern_add_color_stop_rgba(pattern, 1, glow.r, glow.g, glow.b, 0);
            cairo_set_source(cr, pattern);
            cairo_fill(cr);
            cairo_pattern_destroy(pattern);
        }
        auto picture = picture_ ? picture_ : SignInPicture::fallback(int(std::min(w, h)));
        fitted_.draw(cr, picture, 0, -CrewHeroGeometry::rise * phase, w, h, get_scale_factor());
    });
}

void CrewHero::setWidth(double width)
{
    if (width == width_)
        return;
    width_ = width;
    set_content_width(int(std::lround(width)));
    // The picture's height is already whole, so the cast loses nothing: a width of 340 gives 233 +
    // 14 + 7 = 254.
    set_content_height(int(CrewHeroGeometry::overallHeight(width) + CrewHeroGeometry::rise));
    queue_draw();
}

// --- Tavi.

Tavi::Tavi(SignInArt expression, double size, bool still) : expression_(expression), size_(-1), still_(still)
{
    set_halign(Gtk::Align::CENTER);
    set_can_target(false);
    setAccessibleLabel(*this, "Tavi");
    picture_ = SignInPicture::load(expression_);
    missing_ = !picture_;
    setSize(size);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int, int) {
        cairo_t* cr = context->cobj();
        double up = TaviGeometry::offset(bob_.phase(), still_);
        auto picture = picture_ ? picture_ : SignInPicture::fallback(int(size_));
        // Drawn 5 lower than its box's top so that the rise stays inside.
        fitted_.draw(cr, picture, 0, TaviGeometry::rise - up, size_, size_, get_scale_factor());
    });
}

// The box is a square of size_ whatever the picture's proportions, so a new expression needs a
// redraw but no new layout.
void Tavi::setExpression(SignInArt expression)
{
    if (expression == expression_)
        return;
    expression_ = expression;
    picture_ = SignInPicture::load(expression_);
    missing_ = !picture_;
    queue_draw();
}

void Tavi::setSize(double size)
{
    if (size == size_)
        return;
    size_ = size;
    set_content_width(int(std::lround(size)));
    // The extra 5 is the room the draw function leaves above the resting picture: a size of 120
    // asks for a height of 125.
    set_content_height(int(std::lround(size + TaviGeometry::rise)));
    queue_draw();
}

void Tavi::setStill(bool still)
{
    if (still == still_)
        return;
    // The Bob knows nothing of this flag and keeps its phase running, so a picture that is let go
    // again joins the bob wherever it then is.
    still_ = still;
    queue_draw();
}

} // namespace orvel
