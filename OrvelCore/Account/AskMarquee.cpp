#include "OrvelCore/Account/AskMarquee.h"

#include "OrvelCore/Account/SignInControls.h"
#include "OrvelCore/Account/SignInIcons.h"

#include <pango/pangocairo.h>

#include <cmath>

namespace orvel {

Rgba AskMarquee::color(Crew who)
{
    switch (who) {
    case Crew::zub: return Rgba::rgb(223, 233, 142);
    case Crew::oska: return Rgba::rgb(243, 213, 143);
    case Crew::dov: return Rgba::rgb(168, 210, 237);
    case Crew::kez: return Rgba::rgb(239, 175, 190);
    case Crew::yat: return Rgba::rgb(242, 194, 166);
    }
    return Rgba{};
}

const std::array<std::array<AskMarquee::Example, 5>, 2>& AskMarquee::rows()
{
    static const std::array<std::array<Example, 5>, 2> table{{
        {{{"What's due this week?", Crew::oska, "calendar-days"},
          {"Quiz me on Chapter 4", Crew::kez, "list-checks"},
          {"Summarize my lecture notes", Crew::dov, "notebook-pen"},
          {"Find a research lab", Crew::zub, "microscope"},
          {"Flashcards from my slides", Crew::kez, "layers"}}},
        {{{"Plan my week", Crew::oska, "calendar-range"},
          {"Help me start my essay", Crew::dov, "square-pen"},
          {"Scholarships I can apply for", Crew::yat, "hand-coins"},
          {"Prep me for an interview", Crew::kez, "briefcase"},
          {"Explain it like I'm new", Crew::zub, "lightbulb"}}},
    }};
    return table;
}

double AskMarquee::offset(double seconds, double w, bool reverse, bool still)
{
    if (still || !(w > 0))
        return 0;
    double x = std::fmod(seconds * speed, w);
    if (x < 0)
        x += w;
    if (x >= w)
        x = 0;
    return reverse ? x - w : -x;
}

double AskMarquee::referenceSeconds() { return g_get_real_time() / 1e6 - 978307200.0; }

// --- Row.

namespace {
constexpr double kChipHeight = 36, kBadge = 24, kGap = 8;

PangoLayout* labelLayout(PangoContext* context, std::string_view text)
{
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* font = Brand::text(14, FontWeight::medium).pango();
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    return layout;
}

void capsule(cairo_t* cr, double x, double y, double w, double h)
{
    double r = h / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, M_PI / 2);
    cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
    cairo_close_path(cr);
}
} // namespace

MarqueeRow::MarqueeRow(const std::array<AskMarquee::Example, 5>& examples, bool reverse)
    : examples_(examples), reverse_(reverse)
{
    set_content_height(int(kChipHeight));
    set_hexpand(true);
    set_can_target(false);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        if (setWidth_ <= 0)
            measure();
        drawAt(cr->cobj(), width, height,
               AskMarquee::offset(AskMarquee::referenceSeconds(), setWidth_, reverse_, still_));
    });
    signal_map().connect([this] { updateTimeline(); });
    signal_unmap().connect([this] {
        if (tick_)
            remove_tick_callback(tick_);
        tick_ = 0;
    });
}

MarqueeRow::~MarqueeRow()
{
    if (tick_)
        remove_tick_callback(tick_);
}

void MarqueeRow::measure()
{
    PangoContext* context = get_pango_context()->gobj();
    chipWidths_.clear();
    double total = 0;
    for (const auto& example : examples_) {
        PangoLayout* layout = labelLayout(context, example.label);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        g_object_unref(layout);
        double chip = 6 + kBadge + kGap + w + 14;
        chipWidths_.push_back(chip);
        total += chip + kGap; // pills 8 apart, then 8 of trailing padding
    }
    setWidth_ = total;
    updateTimeline();
}

void MarqueeRow::setStill(bool still)
{
    still_ = still;
    updateTimeline();
    queue_draw();
}

void MarqueeRow::updateTimeline()
{
    bool moving = !still_ && setWidth_ > 0 && get_mapped();
    if (moving && !tick_)
        tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
            queue_draw();
            return true;
        });
    else if (!moving && tick_) {
        remove_tick_callback(tick_);
        tick_ = 0;
    }
    if (!moving && setWidth_ <= 0)
        queue_draw();
}

void MarqueeRow::drawAt(cairo_t* cr, int width, int height, double offset)
{
    if (chipWidths_.empty())
        measure();
    Appearance appearance = BrandAppearance::shared().current();
    PangoContext* context = get_pango_context()->gobj();
    Rgba card = Brand::card.resolve(appearance), line = Brand::line.resolve(appearance),
         text = Brand::textSecondary.resolve(appearance);
    double y = (height - kChipHeight) / 2;

    cairo_push_group(cr);
    for (int copy = 0; copy < 3; ++copy) {
        double x = offset + copy * setWidth_;
        for (size_t i = 0; i < examples_.size(); ++i) {
            double w = chipWidths_[i];
            if (x < width && x + w > 0) {
                const auto& example = examples_[i];
                capsule(cr, x, y, w, kChipHeight);
                cairo_set_source_rgba(cr, card.r, card.g, card.b, card.a);
                cairo_fill(cr);
                capsule(cr, x + 0.5, y + 0.5, w - 1, kChipHeight - 1);
                cairo_set_source_rgba(cr, line.r, line.g, line.b, line.a);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
                Rgba badge = AskMarquee::color(example.who);
                cairo_arc(cr, x + 6 + kBadge / 2, y + kChipHeight / 2, kBadge / 2, 0, 2 * M_PI);
                cairo_set_source_rgba(cr, badge.r, badge.g, badge.b, 1);
                cairo_fill(cr);
                cairo_save(cr);
                cairo_translate(cr, x + 6 + (kBadge - 13) / 2, y + (kChipHeight - 13) / 2);
                SignInIcons::draw(cr, std::string(example.glyph), 13, 2.2, AskMarquee::ink);
                cairo_restore(cr);
                PangoLayout* layout = labelLayout(context, example.label);
                int lw = 0, lh = 0;
                pango_layout_get_pixel_size(layout, &lw, &lh);
                cairo_move_to(cr, x + 6 + kBadge + kGap, y + (kChipHeight - lh) / 2);
                cairo_set_source_rgba(cr, text.r, text.g, text.b, text.a);
                pango_cairo_show_layout(cr, layout);
                g_object_unref(layout);
            }
            x += w + kGap;
        }
    }
    cairo_pop_group_to_source(cr);
    // Faded over the outer tenth at each end.
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, width, 0);
    cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(fade, 0.1, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(fade, 0.9, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0);
    cairo_mask(cr, fade);
    cairo_pattern_destroy(fade);
}

// --- Marquee.

AskMarqueeView::AskMarqueeView(int rowCount) : Gtk::Box(Gtk::Orientation::VERTICAL, 10)
{
    set_margin_top(2);
    set_margin_bottom(2);
    set_can_target(false);
    setAccessibleLabel(*this, AskMarquee::spoken);
    setRowCount(rowCount);
}

void AskMarqueeView::setRowCount(int rowCount)
{
    rowCount = std::max(0, std::min(rowCount, 2));
    if (rowCount == rowCount_)
        return;
    rowCount_ = rowCount;
    for (auto& row : rows_)
        remove(*row);
    rows_.clear();
    for (int i = 0; i < rowCount; ++i) {
        auto row = std::make_unique<MarqueeRow>(AskMarquee::rows()[i], i % 2 == 1);
        row->setStill(still_);
        gtk_accessible_update_state(GTK_ACCESSIBLE(row->gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        append(*row);
        rows_.push_back(std::move(row));
    }
}

void AskMarqueeView::setStill(bool still)
{
    still_ = still;
    for (auto& row : rows_)
        row->setStill(still);
}

} // namespace orvel
