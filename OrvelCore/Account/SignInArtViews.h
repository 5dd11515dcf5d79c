#pragma once

#include "OrvelCore/Account/SignInArt.h"
#include "OrvelCore/Account/SignInControls.h"
#include "OrvelCore/Shell/RenderedCopy.h"

#include <gtkmm.h>

#include <optional>

namespace orvel {

// A picture of the sign-in art read from its file, or the desktop's generic
// picture icon when the file is missing or unreadable.
struct SignInPicture {
    static Glib::RefPtr<Gdk::Pixbuf> load(SignInArt art);
    static Glib::RefPtr<Gdk::Pixbuf> fallback(int size);
    // Draws the picture scaled to fit inside w × h at (x, y), centred.
    static void drawFitted(cairo_t* cr, const Glib::RefPtr<Gdk::Pixbuf>& picture, double x, double y, double w, double h);
};

// A picture fitted into its box once and then drawn from that copy. The
// bobbing art is drawn again on every frame, and scaling the full-size
// picture each time took a whole core under software rendering.
class FittedPicture {
public:
    // As SignInPicture::drawFitted, at `scale` pixels per point; the copy
    // is made again only when the picture, the box or the scale changed.
    void draw(cairo_t* cr, const Glib::RefPtr<Gdk::Pixbuf>& picture, double x, double y, double w, double h,
              double scale);
    // How many copies were made (tests).
    int copies() const { return copy_.copies(); }

private:
    RenderedCopy copy_;
};

// Bobs a picture up and down unless the desktop asks for reduced motion.
class Bob {
public:
    explicit Bob(Gtk::Widget& widget);
    ~Bob();
    // 0 at rest, 1 at the top.
    double phase() const { return phase_; }
    // Holds the phase (snapshots and tests).
    void hold(double phase);
    // Starts or stops after a change of the reduce-motion setting.
    void refresh();
    bool moving() const { return tick_ != 0; }

private:
    Gtk::Widget& widget_;
    guint tick_ = 0;
    gint64 start_ = 0;
    double phase_ = 0;
    bool held_ = false;
};

// The crew cheering, with the glow beneath.
class CrewHero : public Gtk::DrawingArea {
public:
    explicit CrewHero(double width);
    void setWidth(double width);
    Bob& bob() { return bob_; }
    const Bob& bob() const { return bob_; }

private:
    double width_;
    Glib::RefPtr<Gdk::Pixbuf> picture_;
    FittedPicture fitted_;
    bool missing_ = false;
    Bob bob_{*this};
    AppearanceFollower follower_{[this] { queue_draw(); }};
};

// The mascot in one of its expressions.
class Tavi : public Gtk::DrawingArea {
public:
    Tavi(SignInArt expression, double size, bool still);
    void setExpression(SignInArt expression);
    void setSize(double size);
    void setStill(bool still);
    SignInArt expression() const { return expression_; }
    Bob& bob() { return bob_; }
    const Bob& bob() const { return bob_; }

private:
    SignInArt expression_;
    double size_;
    bool still_;
    Glib::RefPtr<Gdk::Pixbuf> picture_;
    FittedPicture fitted_;
    bool missing_ = false;
    Bob bob_{*this};
};

} // namespace orvel
