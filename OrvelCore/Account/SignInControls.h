#pragma once

#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Shell/Brand.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

// The style sheet of the sign-in screen, made from the brand tokens for one
// appearance. `install` puts it on the display and follows the appearance.
struct SignInStyle {
    static std::string css(Appearance appearance);
    static void install();
    // GTK's "enable animations" setting: off means reduce motion.
    static bool reduceMotion();
    static bool caretBlinks();
};

// Sets the name assistive technologies read for a widget.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& text);

// Calls a widget back after each change of the appearance, for as long as
// the follower (a member of the widget) lives.
class AppearanceFollower {
public:
    explicit AppearanceFollower(std::function<void()> onChange);

private:
    ScopedConnection connection_;
};

// A line icon by its name ("mail", "arrow-left", ...), drawn in a colour.
class LineIcon : public Gtk::DrawingArea {
public:
    LineIcon(std::string name, double size, double lineWidth, DynamicColor colour);
    void setColour(DynamicColor colour);
    // Draws the icon into a square of `size` at the origin.
    static void draw(cairo_t* cr, const std::string& name, double size, double lineWidth, const Rgba& colour);

private:
    std::string name_;
    double size_, lineWidth_;
    DynamicColor colour_;
    AppearanceFollower follower_{[this] { queue_draw(); }};
};

// The pill-shaped button of the sign-in screen, in two kinds.
class PillButton : public Gtk::Button {
public:
    enum class Kind { primary, plain };
    PillButton(std::string title, Kind kind, bool trailingArrow, Gtk::Widget* icon = nullptr);

    void setBusy(bool busy);
    void setDisabled(bool disabled);
    bool isBusy() const { return busy_; }
    const std::string& title() const { return title_; }
    // The action; a click while busy does nothing.
    std::function<void()> action;

    // The look's rules, as the style sheet draws them.
    static double opacity(bool busy, bool disabled) { return disabled && !busy ? 0.5 : 1.0; }
    static DynamicColor fill(Kind kind, bool hovering, bool disabled);
    static std::optional<DynamicColor> border(Kind kind, bool hovering, bool disabled);
    static double shadowOpacity(Kind kind, bool disabled);

private:
    void refresh();
    std::string title_;
    Kind kind_;
    bool busy_ = false;
    bool disabled_ = false;
    Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::Label label_;
    Gtk::Spinner spinner_;
    Gtk::Widget* icon_ = nullptr;
    std::unique_ptr<LineIcon> arrow_;
};

// The pill-shaped frame around an input.
class PillField : public Gtk::Box {
public:
    PillField();
    void setFocused(bool focused);
};

// The inline message banner above a panel.
class Note : public Gtk::Box {
public:
    Note();
    void show(const std::string& text, bool error);
    const std::string& text() const { return text_; }
    bool isError() const { return error_; }
    static std::string accessibleText(const std::string& text, bool error) { return error ? "Problem: " + text : text; }

private:
    Gtk::Label label_;
    std::string text_;
    bool error_ = false;
};

// The round back button of the top bar.
class RoundBackButton : public Gtk::Button {
public:
    RoundBackButton();

private:
    LineIcon icon_;
};

// The blinking caret of the current code box.
class Caret : public Gtk::Box {
public:
    Caret();
    ~Caret() override;
    // Opacity over time: fades out and in once a second.
    static double opacityAt(double seconds);

private:
    guint tick_ = 0;
    gint64 start_ = 0;
};

// The side-to-side swing of the code boxes after a wrong code.
struct Shake {
    static double offset(double amount);
    // How long one swing takes.
    static constexpr double duration = 0.35;
};

// Six boxes that show the code, fed by a hidden entry over them.
class CodeBoxes : public Gtk::Overlay {
public:
    explicit CodeBoxes(int length = 6);
    ~CodeBoxes() override;

    Gtk::Entry& field() { return field_; }
    void update(const std::string& code, bool focused, bool error, int shake);

    // The box that takes the next digit, when the field has the focus and
    // some box is empty.
    static std::optional<int> currentIndex(size_t count, int length, bool focused);
    static DynamicColor borderColor(bool current, bool filled, bool error);
    // Which boxes have which look, for tests: "c" current, "f" filled, "e" empty.
    std::string describe() const;

private:
    void startShake(int from, int to);
    int length_;
    Gtk::Box row_{Gtk::Orientation::HORIZONTAL, 9};
    struct Box;
    std::vector<std::unique_ptr<Box>> boxes_;
    Gtk::Entry field_;
    int shake_ = 0;
    guint tick_ = 0;
    gint64 shakeStart_ = 0;
    double shakeFrom_ = 0, shakeTo_ = 0;
    std::string code_;
    bool focused_ = false, error_ = false;
};

} // namespace orvel
