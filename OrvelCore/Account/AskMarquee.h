#pragma once

#include "OrvelCore/Account/SignInControls.h"
#include "OrvelCore/Shell/Brand.h"

#include <gtkmm.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace orvel {

// The sliding rows of example requests under the sign-in screen's headline.
struct AskMarquee {
    enum class Crew { zub, oska, dov, kez, yat };
    static Rgba color(Crew who);

    struct Example {
        std::string_view label;
        Crew who;
        std::string_view glyph; // the line icon's name
    };
    static const std::array<std::array<Example, 5>, 2>& rows();
    static constexpr const char* spoken =
        "Things you can ask Orvel: what's due this week, quiz me on chapter 4, plan my week, summarize my lecture "
        "notes, find a research lab, scholarships I can apply for.";
    static constexpr double speed = 20; // points per second
    static constexpr Rgba ink = Rgba::rgb(28, 21, 71);

    // A row's horizontal offset at a time (seconds since 2001-01-01 UTC) for
    // a strip w wide: normal rows slide left over (−w, 0], reversed rows
    // right over [−w, 0).
    static double offset(double seconds, double w, bool reverse, bool still);
    // Seconds from 2001-01-01 00:00:00 UTC to now.
    static double referenceSeconds();
};

// One row: three copies of its pill strip side by side, shifted by the
// clock, faded at both ends.
class MarqueeRow : public Gtk::DrawingArea {
public:
    MarqueeRow(const std::array<AskMarquee::Example, 5>& examples, bool reverse);
    ~MarqueeRow() override;
    void setStill(bool still);
    // The width of one strip (pills, gaps and trailing gap), once measured.
    double stripWidth() const { return setWidth_; }
    // Draws the row at this offset (tests and the timeline).
    void drawAt(cairo_t* cr, int width, int height, double offset);

private:
    void measure();
    void updateTimeline();
    std::array<AskMarquee::Example, 5> examples_;
    bool reverse_;
    bool still_ = false;
    double setWidth_ = 0;
    std::vector<double> chipWidths_;
    guint tick_ = 0;
    AppearanceFollower follower_{[this] { queue_draw(); }};
};

class AskMarqueeView : public Gtk::Box {
public:
    explicit AskMarqueeView(int rowCount);
    void setRowCount(int rowCount);
    int rowCount() const { return rowCount_; }
    void setStill(bool still);

private:
    int rowCount_ = -1;
    bool still_ = false;
    std::vector<std::unique_ptr<MarqueeRow>> rows_;
};

} // namespace orvel
