/*
 * Builds the controls of the sign-in screen and the style sheet that paints them. Most controls
 * show a state by adding or removing CSS classes, while css() holds the colours and sizes for
 * those classes, so a class name has to match in both places. Line icons are drawn with cairo
 * instead and look up their colour at each drawing. Caret and CodeBoxes animate through tick
 * callbacks that capture `this`, so each removes its callback when destroyed, and both ask
 * SignInStyle first whether motion is wanted. CodeBoxes lays a nearly invisible text field over a
 * row of boxes, and update() shows the typed code in them.
 */
#include "OrvelCore/Account/SignInControls.h"

#include "OrvelCore/Account/SignInIcons.h"
#include "OrvelCore/Shell/BrandStyle.h"

#include <cmath>
#include <numbers>
#include <sstream>

namespace orvel {

// --- Style.

namespace {

std::string font(double size, FontWeight weight) { return Brand::text(size, weight).css(); }

} // namespace

// The text holds finished colours for one appearance, so the other appearance needs a second call
// and a new sheet.
std::string SignInStyle::css(Appearance a)
{
    auto c = [a](const DynamicColor& colour) { return colour.resolve(a).css(); };
    auto alpha = [a](const DynamicColor& colour, double opacity) { return colour.resolve(a).withAlpha(opacity).css(); };
    std::ostringstream s;
    // Some numbers belong together. A plain pill is 50 high plus two 1px borders, which equals the
    // 52 of a primary one without a border. A focused field has 16.5 of side padding and a 1.5
    // border, the same 18 as 17 and 1 at rest, so its text does not shift sideways. A disabled
    // pill fades only when it is not busy, which keeps the spinner clear. The code field's text
    // and caret are transparent because the boxes show the digits.
    s << ".orvel-signin { color: " << c(Brand::textPrimary) << "; }\n"
      // Pill buttons.
      << ".orvel-pill { all: unset; min-height: 52px; border-radius: 9999px; padding: 0 22px; }\n"
      << ".orvel-pill label.orvel-pill-title { " << font(16, FontWeight::semibold) << " }\n"
      << ".orvel-pill.primary { background-color: " << c(Brand::primary) << "; color: white; box-shadow: 0 8px 16px "
      << alpha(Brand::primary, 0.3) << "; }\n"
      << ".orvel-pill.primary:hover:not(:disabled) { background-color: " << c(Brand::primaryDark) << "; }\n"
      << ".orvel-pill.primary:disabled { box-shadow: none; }\n"
      << ".orvel-pill.plain { min-height: 50px; background-color: " << c(Brand::cardSolid) << "; color: "
      << c(Brand::textPrimary) << "; border: 1px solid " << c(Brand::lineStrong) << "; box-shadow: 0 4px 10px "
      << alpha(Brand::shadow, 0.08) << "; }\n"
      << ".orvel-pill.plain:hover:not(:disabled) { border-color: " << c(Brand::primary) << "; }\n"
      << ".orvel-pill:disabled:not(.busy) { opacity: 0.5; }\n"
      << ".orvel-pill:focus-visible, .orvel-back:focus-visible { outline: 2px solid " << alpha(Brand::primary, 0.6)
      << "; outline-offset: 2px; }\n"
      << ".orvel-pill spinner { color: inherit; opacity: 1; }\n"
      // Fields.
      << ".orvel-field { min-height: 49px; padding: 0 17px; border-radius: 9999px; background-color: "
      << c(Brand::cardSolid) << "; border: 1px solid " << c(Brand::lineStrong) << "; }\n"
      << ".orvel-field.focused { border: 1.5px solid " << c(Brand::primary) << "; padding: 0 16.5px; }\n"
      << ".orvel-field entry, .orvel-field text { all: unset; " << font(16.5, FontWeight::medium)
      << " color: " << c(Brand::textPrimary) << "; caret-color: " << c(Brand::primary) << "; }\n"
      << ".orvel-field entry > text > placeholder { color: " << c(Brand::textTertiary) << "; }\n"
      << ".orvel-field entry > text > selection { background-color: " << alpha(Brand::primary, 0.25) << "; }\n"
      // Code boxes.
      << ".orvel-codebox { min-width: 49px; min-height: 61px; border-radius: 16px; background-color: "
      << c(Brand::cardSolid) << "; border: 1.5px solid " << c(Brand::line) << "; }\n"
      << ".orvel-codebox.filled { border-color: " << c(Brand::lineStrong) << "; }\n"
      << ".orvel-codebox.current { border-color: " << c(Brand::primary) << "; box-shadow: 0 4px 10px "
      << alpha(Brand::primary, 0.28) << "; }\n"
      << ".orvel-codebox.error { border-color: " << c(Brand::errorInk) << "; }\n"
      << ".orvel-codebox label { " << font(26, FontWeight::semibold) << " color: " << c(Brand::textPrimary) << "; }\n"
      << ".orvel-code-field { all: unset; color: transparent; caret-color: transparent; }\n"
      << ".orvel-code-field text { all: unset; color: transparent; caret-color: transparent; }\n"
      << ".orvel-caret { min-width: 2px; min-height: 26px; border-radius: 1px; background-color: "
      << c(Brand::primary) << "; }\n"
      // Note.
      << ".orvel-note { border-radius: 16px; padding: 11px 14px; background-color: " << c(Brand::primarySoft)
      << "; border: 1px solid transparent; }\n"
      << ".orvel-note.error { background-color: " << c(Brand::errorSoft) << "; border-color: " << c(Brand::errorLine)
      << "; }\n"
      << ".orvel-note label { " << font(14, FontWeight::medium) << " color: " << c(Brand::primarySoftText) << "; }\n"
      << ".orvel-note.error label { color: " << c(Brand::errorInk) << "; }\n"
      // Round back button.
      << ".orvel-back { all: unset; min-width: 42px; min-height: 42px; border-radius: 9999px; background-color: "
      << c(Brand::card) << "; border: 1px solid " << c(Brand::line) << "; }\n"
      // Card.
      << ".orvel-card { padding: 24px; border-radius: 30px; background-color: " << c(Brand::card)
      << "; border: 1px solid " << c(Brand::line) << "; box-shadow: 0 16px 30px " << alpha(Brand::shadow, 0.12)
      << "; }\n"
      // Texts.
      << ".orvel-tagline { " << font(17, FontWeight::regular) << " line-height: 1.2; color: " << c(Brand::textSecondary)
      << "; }\n"
      << ".orvel-step-title { " << Brand::display(40, false).css() << " letter-spacing: -0.8px; color: "
      << c(Brand::textPrimary) << "; }\n"
      << ".orvel-step-subtitle { " << font(16.5, FontWeight::regular) << " line-height: 1.2; color: "
      << c(Brand::textSecondary)
      << "; }\n"
      << ".orvel-terms { " << font(12, FontWeight::regular) << " color: " << c(Brand::textMuted) << "; }\n"
      << ".orvel-terms link { color: " << c(Brand::textSecondary) << "; }\n"
      << ".orvel-link-button { all: unset; min-height: 36px; }\n"
      << ".orvel-link-button label { " << font(13, FontWeight::medium) << " color: " << c(Brand::textSecondary)
      << "; }\n"
      << ".orvel-link-button.counting label { color: " << c(Brand::textTertiary) << "; }\n"
      << ".orvel-link-button:focus-visible { outline: 2px solid " << alpha(Brand::primary, 0.6)
      << "; border-radius: 10px; }\n"
      << ".orvel-wait-title { " << font(17, FontWeight::semibold) << " color: " << c(Brand::textPrimary) << "; }\n"
      << ".orvel-wait-text { " << font(14, FontWeight::regular) << " color: " << c(Brand::textSecondary) << "; }\n"
      << ".orvel-signin scrollbar { background: transparent; border: none; }\n";
    return s.str();
}

void SignInStyle::install()
{
    // Static, so the sheet is made once, on the first call, and lives until the program ends.
    static BrandStyleSheet sheet(&css);
    sheet.install();
}

bool SignInStyle::reduceMotion()
{
    GtkSettings* settings = gtk_settings_get_default();
    // Without GTK settings, as when there is no display, this default stands and motion counts as
    // allowed.
    gboolean animations = TRUE;
    if (settings)
        g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

bool SignInStyle::caretBlinks()
{
    GtkSettings* settings = gtk_settings_get_default();
    gboolean blink = TRUE;
    if (settings)
        g_object_get(settings, "gtk-cursor-blink", &blink, nullptr);
    // Both settings must agree: a blinking cursor still stays steady when animations are turned
    // off.
    return blink && !reduceMotion();
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& text)
{
    // The properties form a variable argument list, which GTK reads until the closing -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

AppearanceFollower::AppearanceFollower(std::function<void()> onChange)
    : connection_(BrandAppearance::shared().changed.connect(std::move(onChange)))
{
}

// --- Line icons.

LineIcon::LineIcon(std::string name, double size, double lineWidth, DynamicColor colour)
    : name_(std::move(name)), size_(size), lineWidth_(lineWidth), colour_(colour)
{
    // Rounded up so that a fractional size is not cut off: 17.5 gets a box of 18, while the
    // drawing itself still uses 17.5.
    int side = int(std::ceil(size));
    set_content_width(side);
    set_content_height(side);
    set_valign(Gtk::Align::CENTER);
    set_halign(Gtk::Align::CENTER);
    set_can_target(false);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
        // The colour is resolved here and not in the constructor, so a redraw is enough to pick up
        // a changed appearance.
        draw(cr->cobj(), name_, size_, lineWidth_, colour_.resolve(BrandAppearance::shared().current()));
    });
    setAccessibleLabel(*this, name_);
}

void LineIcon::setColour(DynamicColor colour)
{
    colour_ = colour;
    queue_draw();
}

void LineIcon::draw(cairo_t* cr, const std::string& name, double size, double lineWidth, const Rgba& colour)
{
    SignInIcons::draw(cr, name, size, lineWidth, colour);
}

// --- Pill button.

DynamicColor PillButton::fill(Kind kind, bool hovering, bool disabled)
{
    if (kind == Kind::plain)
        return Brand::cardSolid;
    return hovering && !disabled ? Brand::primaryDark : Brand::primary;
}

std::optional<DynamicColor> PillButton::border(Kind kind, bool hovering, bool disabled)
{
    // No value means no border at all, as a primary pill is told apart by its fill and shadow.
    if (kind == Kind::primary)
        return std::nullopt;
    return hovering && !disabled ? Brand::primary : Brand::lineStrong;
}

double PillButton::shadowOpacity(Kind kind, bool disabled)
{
    if (kind == Kind::plain)
        return 0.08;
    return disabled ? 0 : 0.3;
}

PillButton::PillButton(std::string title, Kind kind, bool trailingArrow, Gtk::Widget* icon)
    : title_(std::move(title)), kind_(kind), icon_(icon)
{
    add_css_class("orvel-pill");
    add_css_class(kind == Kind::primary ? "primary" : "plain");
    set_hexpand(true);
    // A mouse click leaves the keyboard focus where it was, for example in a text field.
    set_focus_on_click(false);
    label_.set_text(title_);
    label_.add_css_class("orvel-pill-title");
    label_.set_ellipsize(Pango::EllipsizeMode::END);
    row_.set_halign(Gtk::Align::CENTER);
    row_.set_valign(Gtk::Align::CENTER);
    // The icon is optional and kept as a plain pointer that refresh() uses later, so the widget
    // has to live as long as the button.
    if (icon_)
        row_.append(*icon_);
    row_.append(label_);
    if (trailingArrow) {
        // A primary pill has the same fixed white for its arrow as css() gives its title; a plain
        // one follows the appearance.
        arrow_ = std::make_unique<LineIcon>("arrow-right", 18, 1.8,
                                            kind == Kind::primary ? brandcolor::fixed(Rgba::grey(1.0)) : Brand::textPrimary);
        row_.append(*arrow_);
    }
    row_.append(spinner_);
    // refresh() does not run until a flag changes, so the idle state has to be set up here.
    spinner_.set_visible(false);
    set_child(row_);
    // Set on the button itself, so its name remains while the visible title is hidden behind the
    // spinner.
    setAccessibleLabel(*this, title_);
    signal_clicked().connect([this] {
        // A busy button stays sensitive and still gets clicks, so they are dropped here; this is
        // what stops an action from being started twice. An unset action is skipped too.
        if (!busy_ && action)
            action();
    });
}

void PillButton::setBusy(bool busy)
{
    if (busy == busy_)
        return;
    busy_ = busy;
    refresh();
}

void PillButton::setDisabled(bool disabled)
{
    if (disabled == disabled_)
        return;
    disabled_ = disabled;
    refresh();
}

// Works out the whole look from busy_ and disabled_, so the two can change in either order. Only
// disabled_ makes the button insensitive; busy_ swaps the icon, title and arrow for the spinner.
void PillButton::refresh()
{
    set_sensitive(!disabled_);
    if (busy_)
        add_css_class("busy");
    else
        remove_css_class("busy");
    if (icon_)
        icon_->set_visible(!busy_);
    label_.set_visible(!busy_);
    if (arrow_)
        arrow_->set_visible(!busy_);
    spinner_.set_visible(busy_);
    // The spinner is also stopped, not just hidden, so that it does not animate unseen.
    spinner_.set_spinning(busy_);
}

// --- Field.

PillField::PillField() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10)
{
    add_css_class("orvel-field");
    set_hexpand(true);
}

// The highlight hangs on a class, not on GTK's own focus state, so it changes only when the caller
// says so.
void PillField::setFocused(bool focused)
{
    if (focused)
        add_css_class("focused");
    else
        remove_css_class("focused");
}

// --- Note.

Note::Note() : Gtk::Box(Gtk::Orientation::HORIZONTAL)
{
    add_css_class("orvel-note");
    set_hexpand(true);
    label_.set_wrap(true);
    // Breaks inside a word too if it must, so a long unbroken string cannot force the note wider.
    label_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label_.set_justify(Gtk::Justification::CENTER);
    label_.set_hexpand(true);
    label_.set_xalign(0.5f);
    label_.set_max_width_chars(36);
    label_.set_use_markup(false);
    append(label_);
}

void Note::show(const std::string& text, bool error)
{
    text_ = text;
    error_ = error;
    // The service's words are shown as plain text, never read as markup.
    label_.set_text(text);
    // The same note can show an error and then a plain message, so the class has to be taken off
    // as well as put on.
    if (error)
        add_css_class("error");
    else
        remove_css_class("error");
    setAccessibleLabel(*this, accessibleText(text, error));
    // The label gets the same wording as the note around it, so a screen reader hears it whichever
    // of the two it lands on.
    setAccessibleLabel(label_, accessibleText(text, error));
}

// --- Back button.

RoundBackButton::RoundBackButton() : icon_("arrow-left", 20, 1.8, Brand::textPrimary)
{
    add_css_class("orvel-back");
    set_child(icon_);
    set_tooltip_text("Back");
    // The icon inside names itself "arrow-left"; this gives the button a name that says what it
    // does.
    setAccessibleLabel(*this, "Back");
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    set_focus_on_click(false);
}

// --- Caret.

double Caret::opacityAt(double seconds)
{
    // Ease-in-out from 1 to 0 in 0.5 s and back.
    double t = std::fmod(std::max(seconds, 0.0), 1.0) / 0.5;
    // Folds the second half back onto the first, so 0.25 s and 0.75 s both give x = 0.5 and an
    // opacity of 0.5, while 0.5 s gives 0.
    double x = t <= 1 ? t : 2 - t;
    double eased = x * x * (3 - 2 * x);
    return 1 - eased;
}

Caret::Caret()
{
    add_css_class("orvel-caret");
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    set_can_target(false);
    // Asked once, when the caret is made. Without blinking there is no callback, and the caret
    // stays fully opaque.
    if (SignInStyle::caretBlinks())
        tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
            // Counting from the caret's own first frame makes it appear opaque, so each newly made
            // caret starts out visible.
            if (!start_)
                start_ = clock->get_frame_time();
            set_opacity(opacityAt((clock->get_frame_time() - start_) / 1e6));
            return true;
        });
}

Caret::~Caret()
{
    if (tick_)
        remove_tick_callback(tick_);
}

// --- Shake.

double Shake::offset(double amount) { return std::sin(amount * std::numbers::pi * 4) * 8; }

// --- Code boxes.

struct CodeBoxes::Box {
    Gtk::Box frame;
    Gtk::Label digit;
    // Set only while this box is the one waiting for a digit; update() creates and drops it.
    std::unique_ptr<Caret> caret;
};

std::optional<int> CodeBoxes::currentIndex(size_t count, int length, bool focused)
{
    // A full code has no current box: with 6 boxes, 2 digits make index 2 current, and 6 digits
    // none.
    if (!focused || count >= static_cast<size_t>(length))
        return std::nullopt;
    return static_cast<int>(count);
}

DynamicColor CodeBoxes::borderColor(bool current, bool filled, bool error)
{
    // An error outranks the current box, which outranks a filled one, the same order in which
    // update() picks the class.
    if (error)
        return Brand::errorInk;
    if (current)
        return brandcolor::fixed(Brand::brandPrimary);
    return filled ? Brand::lineStrong : Brand::line;
}

CodeBoxes::CodeBoxes(int length) : length_(length)
{
    row_.set_halign(Gtk::Align::CENTER);
    row_.set_valign(Gtk::Align::CENTER);
    // The margins are the room for the shake, which moves the row by up to 8 either way, so
    // neither margin falls below 0.
    row_.set_margin_start(8);
    row_.set_margin_end(8);
    for (int i = 0; i < length_; ++i) {
        // Each box is allocated on its own, so its widgets keep their address in the row while the
        // vector grows.
        auto box = std::make_unique<Box>();
        box->frame.add_css_class("orvel-codebox");
        box->frame.set_orientation(Gtk::Orientation::HORIZONTAL);
        box->digit.set_hexpand(true);
        box->digit.set_halign(Gtk::Align::CENTER);
        box->digit.set_valign(Gtk::Align::CENTER);
        box->frame.append(box->digit);
        row_.append(box->frame);
        boxes_.push_back(std::move(box));
    }
    set_child(row_);
    field_.add_css_class("orvel-code-field");
    // The field stays in place to take the typing but can hardly be seen; it covers the row, so a
    // click on a box reaches it.
    field_.set_opacity(0.02);
    field_.set_size_request(length_ * 61, 64);
    field_.set_halign(Gtk::Align::CENTER);
    field_.set_valign(Gtk::Align::CENTER);
    field_.set_input_purpose(Gtk::InputPurpose::DIGITS);
    // Zero means no limit in GTK, so the text can be longer than the row; update() shows just the
    // first length_ characters.
    field_.set_max_length(0);
    setAccessibleLabel(field_, "Sign-in code");
    add_overlay(field_);
    // Gives the boxes their empty look before any code has been typed.
    update("", false, false, 0);
}

CodeBoxes::~CodeBoxes()
{
    if (tick_)
        remove_tick_callback(tick_);
}

// Redraws all boxes from the given state, so callers pass the whole code each time and not just
// the change. Boxes whose state is the same keep their caret, and with it the blink.
void CodeBoxes::update(const std::string& code, bool focused, bool error, int shake)
{
    code_ = code;
    focused_ = focused;
    error_ = error;
    auto current = currentIndex(code.size(), length_, focused);
    for (int i = 0; i < length_; ++i) {
        Box& box = *boxes_[i];
        bool filled = static_cast<size_t>(i) < code.size();
        bool isCurrent = current && *current == i;
        // Takes one byte for each box, which suits digits; a character of several bytes would be
        // split over several boxes.
        box.digit.set_text(filled ? std::string(1, code[i]) : "");
        // An empty label is hidden so that it takes no room beside the caret, which then sits in
        // the middle of the box.
        box.digit.set_visible(filled);
        for (const char* cls : {"filled", "current", "error"})
            box.frame.remove_css_class(cls);
        // With an error every box is marked, the empty ones too. The classes were all removed
        // above, so a box has one of them at most, and describe() relies on that.
        if (error)
            box.frame.add_css_class("error");
        else if (isCurrent)
            box.frame.add_css_class("current");
        else if (filled)
            box.frame.add_css_class("filled");
        if (isCurrent && !filled) {
            if (!box.caret) {
                box.caret = std::make_unique<Caret>();
                box.caret->set_hexpand(true);
                box.frame.append(*box.caret);
            }
        } else if (box.caret) {
            // Taken out of its parent before it is destroyed, so the frame does not hold on to a
            // dead child.
            box.frame.remove(*box.caret);
            box.caret.reset();
        }
    }
    // The number acts as a trigger: a new value shakes the row once, and passing the same value
    // again with later updates does not repeat it.
    if (shake != shake_) {
        int from = shake_;
        shake_ = shake;
        startShake(from, shake);
    }
}

std::string CodeBoxes::describe() const
{
    std::string out;
    // One letter for each box: with 6 boxes and focus, the code "12" reads "ffceee", and with an
    // error "xxxxxx".
    for (const auto& box : boxes_)
        out += box->frame.has_css_class("current") ? 'c' : box->frame.has_css_class("error") ? 'x'
               : box->frame.has_css_class("filled")  ? 'f'
                                                     : 'e';
    return out;
}

// Runs the shake amount from the old number to the new one. Shake::offset() makes two full swings
// of 8 for a step of 1: an amount of 0.125 is 8 to one side, 0.375 is 8 to the other, and whole
// numbers lie at rest.
void CodeBoxes::startShake(int from, int to)
{
    shakeFrom_ = from;
    shakeTo_ = to;
    if (SignInStyle::reduceMotion())
        return;
    shakeStart_ = 0;
    // A running callback reads its values from the members, so resetting shakeStart_ is enough to
    // begin anew; a second callback would move the same margins.
    if (tick_)
        return;
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        gint64 now = clock->get_frame_time();
        if (!shakeStart_)
            shakeStart_ = now;
        // Capped at 1, so a late last frame does not run past the end of the curve.
        double t = std::min(1.0, (now - shakeStart_) / 1e6 / Shake::duration);
        double eased = t * t * (3 - 2 * t);
        double amount = shakeFrom_ + (shakeTo_ - shakeFrom_) * eased;
        // The end is set to exactly 0, so the margins return to 8 whatever the final amount is.
        double x = t >= 1 ? 0 : Shake::offset(amount);
        // The row moves sideways inside an unchanged width.
        row_.set_margin_start(int(std::lround(8 + x)));
        // Takes away what the start margin gained: x = 3.3 gives 11 and 5, together 16 as at rest.
        row_.set_margin_end(int(std::lround(8 - x)));
        if (t >= 1) {
            // Returning false removes the callback, so its id is cleared first; otherwise the next
            // shake would think it still runs, and the destructor would remove it a second time.
            tick_ = 0;
            return false;
        }
        return true;
    });
}

} // namespace orvel
