/*
 * Draws one glyph centred in a widget. The path is built in the constructor and again when the
 * glyph changes; a draw only sets the text colour, moves to the centred square and strokes the
 * stored path.
 */
#include "OrvelCore/Shell/LucideIcon.h"

namespace orvel {

LucideIcon::LucideIcon(LucideGlyph glyph, double size, double lineWidth)
    : glyph_(glyph), size_(size), lineWidth_(lineWidth), path_(Lucide::path(glyph))
{
    // Content sizes are whole numbers, so a size of 17.5 asks for 18 and the centring leaves 0.25
    // on each side.
    const int side = static_cast<int>(std::ceil(size));
    set_content_width(side);
    set_content_height(side);
    set_can_target(false);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
        cairo_t* cr = context->cobj();
        useTextColour(cr, GTK_WIDGET(gobj()));
        // Centred in whatever room the widget was given.
        cairo_translate(cr, (width - size_) / 2, (height - size_) / 2);
        Lucide::stroke(cr, path_, size_, lineWidth_);
    });
}

void LucideIcon::useTextColour(cairo_t* context, GtkWidget* widget)
{
    GdkRGBA color;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_cairo_set_source_rgba(context, &color);
}

void LucideIcon::setGlyph(LucideGlyph glyph)
{
    // Setting the same glyph again costs neither a new path nor a redraw.
    if (glyph == glyph_)
        return;
    glyph_ = glyph;
    path_ = Lucide::path(glyph);
    queue_draw();
}

} // namespace orvel
