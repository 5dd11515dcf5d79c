/*
 * Builds and updates two GTK windows: a prompt where the student writes a task and picks where it
 * runs, and a small progress panel for the run. Free functions decide, for example, which buttons
 * a phase gets, and the widget code asks them. The controller holds the state: widget handlers
 * write the draft, scope and reply into it, and its changed signal, connected in attach, copies
 * state back into the widgets. Each window is made on first need, then only hidden and shown.
 * Placement and stacking use Xlib and are skipped on other surfaces.
 */
#include "OrvelCore/ComputerUse/ComputerPanels.h"

#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Platform/WidgetPicture.h"
#include "OrvelCore/Shell/Brand.h"

#include <gtkmm.h>
#include <gtkmm/init.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>

namespace orvel {

namespace computerpanels {

using Kind = ComputerUseController::Phase::Kind;
using Scope = ComputerUseController::Scope;

Footer footerFor(Kind phase)
{
    switch (phase) {
    case Kind::confirming:
        return Footer::confirm;
    case Kind::paused:
        return Footer::resume;
    case Kind::waiting:
        return Footer::reply;
    case Kind::failed:
        return Footer::close;
    case Kind::working:
    case Kind::idle:
        return Footer::stop;
    }
    // Reached only by a value outside the enumeration; it still gets a way to stop the run.
    return Footer::stop;
}

std::string stepLine(int step, int limit)
{
    return "Step " + std::to_string(step) + " of " + std::to_string(limit) + " \u00B7 Esc stops";
}

bool canSend(const std::string& reply)
{
    // Only spaces and tabs count as blank. An empty reply finds nothing and is refused too.
    return reply.find_first_not_of(" \t") != std::string::npos;
}

bool canStart(const std::string& draft, Scope scope, bool desktopPermitted)
{
    if (text::trimmed(draft).empty())
        return false;
    // The browser needs no permission; the desktop scope starts only when it has been granted.
    return scope == Scope::browser || desktopPermitted;
}

std::string explanation(Scope scope)
{
    const bool desktop = scope == Scope::mac;
    return std::string("Orvel sees ") + (desktop ? "your screen" : "its browser window") + " and uses " +
           (desktop ? "your mouse and keyboard" : "it") +
           " while it works. Press Esc to stop it. It never submits work, takes quizzes, types passwords or sends "
           "messages for you, and asks before anything that can't be undone.";
}

ScreenRect hudPlace(const ScreenRect& workArea, int width, int height)
{
    // Top right corner with a gap of 16. In a work area at (0, 32) that is 1920 wide, a panel 360
    // wide lands at x = 0 + 1920 - 360 - 16 = 1544 and y = 48.
    return {workArea.x + workArea.width - width - 16, workArea.y + 16, width, height};
}

ScreenRect centred(const ScreenRect& area, int width, int height)
{
    // The area's origin is added so that a second monitor or a top panel shifts the result. A 400
    // by 300 window in a 1920 by 1080 area at (0, 0) lands at (760, 390).
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

} // namespace computerpanels

namespace {

using namespace computerpanels;

std::string css()
{
    // Every selector below starts with .orvel-computer because the provider is registered for the
    // whole display; a bare `button` rule would restyle the application's other windows as well.
    const std::string primary = Brand::brandPrimary.css();
    return ".orvel-computer { " + Brand::text(13, FontWeight::regular).css() + " }\n"
           ".orvel-computer .headline { " + Brand::display(20, false).css() + " }\n"
           ".orvel-computer .task { " + Brand::text(13, FontWeight::semibold).css() + " }\n"
           ".orvel-computer .step { " + Brand::text(11, FontWeight::regular).css() + " opacity: 0.65; }\n"
           ".orvel-computer .logline { " + Brand::text(12, FontWeight::regular).css() + " opacity: 0.6; }\n"
           ".orvel-computer .logline.newest { opacity: 1; }\n"
           ".orvel-computer .question { " + Brand::text(12, FontWeight::medium).css() + " }\n"
           ".orvel-computer .notice { " + Brand::text(12, FontWeight::regular).css() + " }\n"
           ".orvel-computer .explanation { " + Brand::text(11, FontWeight::regular).css() + " opacity: 0.65; }\n"
           ".orvel-computer .permission { " + Brand::text(12, FontWeight::regular).css() + " }\n"
           ".orvel-computer .granted { color: #1a7f37; }\n"
           ".orvel-computer .missing { opacity: 0.6; }\n"
           ".orvel-computer .permissions { border-radius: 8px; background: @theme_base_color; padding: 10px; }\n"
           ".orvel-computer .field { border: 1px solid alpha(currentColor, 0.25); border-radius: 6px; padding: 4px; }\n"
           ".orvel-computer .placeholder { opacity: 0.45; }\n"
           ".orvel-computer button.prominent { background: " + primary + "; color: white; }\n"
           ".orvel-computer button.prominent:disabled { opacity: 0.5; }\n"
           ".orvel-computer button.destructive { color: #c01c28; }\n";
}

Gtk::Label* label(const std::string& text, const char* cls = nullptr, bool wrap = true)
{
    // A managed widget belongs to the container it is put in, so callers append the result and
    // never delete it.
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_xalign(0);
    if (wrap) {
        l->set_wrap(true);
        // Breaks inside a word when it has to, so that a long address or file name cannot widen a
        // window of fixed width.
        l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    }
    if (cls)
        l->add_css_class(cls);
    return l;
}

Gtk::Button* button(const std::string& text, const char* cls, std::function<void()> action)
{
    auto* b = Gtk::make_managed<Gtk::Button>(text);
    if (cls)
        b->add_css_class(cls);
    b->signal_clicked().connect(std::move(action));
    return b;
}

#ifdef GDK_WINDOWING_X11
::Window xidOf(Gtk::Window& window)
{
    auto surface = window.get_surface();
    // A window has no surface before it is realized, and under Wayland the surface is not an X11
    // one. Both cases give 0, which is no window.
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
        return 0;
    return GDK_SURFACE_XID(surface->gobj());
}

Display* xdisplayOf(Gtk::Window& window)
{
    auto surface = window.get_surface();
    // The same test as in xidOf. Callers take a null display as the sign to leave out their X
    // calls.
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
        return nullptr;
    return GDK_SURFACE_XDISPLAY(surface->gobj());
}

void setAtoms(Display* d, ::Window xid, const char* property, std::initializer_list<const char*> values)
{
    // Xlib reads properties of format 32 as an array of C longs. Atom is an unsigned long, so the
    // vector can be passed as it is.
    std::vector<Atom> atoms;
    for (const char* v : values)
        atoms.push_back(XInternAtom(d, v, False));
    // Replace mode drops the atoms that the property held before, so a caller has to name the full
    // set in one call.
    XChangeProperty(d, xid, XInternAtom(d, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
}

// The part of the screen that panels and docks leave free, else the
// monitor the window is on.
std::optional<ScreenRect> workArea(Gtk::Window& window)
{
    Display* d = xdisplayOf(window);
    // Without X11 there is no area to report, and the callers then leave the placement to the
    // window manager.
    if (!d)
        return std::nullopt;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    // Asks for four items from the start of the property: x, y, width and height of the first
    // desktop's entry, since the list has one such group for each desktop.
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count >= 4 && format == 32) {
        // Items of format 32 arrive as C longs even where a long has 64 bits. Reading them as
        // 32-bit integers would give wrong values there.
        const long* v = reinterpret_cast<const long*>(data);
        ScreenRect r{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
        // The numbers are already copied into `r`, so Xlib's buffer can go before the size is
        // tested. An empty area falls through to the monitor below.
        XFree(data);
        if (r.width > 0 && r.height > 0)
            return r;
    } else if (data) {
        // Data of an unexpected type or length is still Xlib's allocation and has to be released.
        XFree(data);
    }
    auto display = window.get_display();
    auto monitors = display->get_monitors();
    if (monitors->get_n_items() == 0)
        return std::nullopt;
    auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
    if (!monitor)
        return std::nullopt;
    Gdk::Rectangle g;
    monitor->get_geometry(g);
    return ScreenRect{g.get_x(), g.get_y(), g.get_width(), g.get_height()};
}
#endif

void drawTile(const Cairo::RefPtr<Cairo::Context>& cr, int w, int h)
{
    // Four quarter circles, joined by the straight edges that the path adds between them, make the
    // rounded square. At 22 by 22 the corner radius is 22 * 0.24 = 5.28.
    const double r = std::min(w, h) * 0.24;
    // Without a new sub-path, the first arc would be joined by a line to whatever point the
    // context was left at.
    cr->begin_new_sub_path();
    cr->arc(w - r, r, r, -M_PI / 2, 0);
    cr->arc(w - r, h - r, r, 0, M_PI / 2);
    cr->arc(r, h - r, r, M_PI / 2, M_PI);
    cr->arc(r, r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
    const Rgba c = Brand::brandPrimary;
    cr->set_source_rgba(c.r, c.g, c.b, c.a);
    cr->fill();
    // The brand's ring.
    cr->set_source_rgb(1, 1, 1);
    // The ring grows with the tile but never gets thinner than 1.5: at a width of 22 it is 2.42,
    // and below about 13.6 the minimum applies.
    cr->set_line_width(std::max(1.5, w * 0.11));
    cr->arc(w / 2.0, h / 2.0, w * 0.24, 0, 2 * M_PI);
    cr->stroke();
}

} // namespace

// The state behind the view. The two windows are owned here; the other widget pointers refer to
// managed children inside them, and are null until makePrompt, makeHUD or buildFooter has created
// the widget.
struct ComputerPanelsView::Impl {
    Permissions permissions;
    // Not owned, and null until attach. The refresh functions return early without it, so the
    // footer's handlers, which are made only from refreshHUD, use it without a test.
    ComputerUseController* controller = nullptr;
    // Also the mark that the style sheet is registered, which keeps styles() from adding it twice.
    Glib::RefPtr<Gtk::CssProvider> style;

    // The prompt.
    std::unique_ptr<Gtk::Window> prompt;
    Gtk::Box* promptRoot = nullptr;
    Gtk::TextView* field = nullptr;
    Gtk::Label* placeholder = nullptr;
    Gtk::CheckButton* browserChoice = nullptr;
    Gtk::CheckButton* desktopChoice = nullptr;
    Gtk::Box* permissionBox = nullptr;
    Gtk::Label* explanationLabel = nullptr;
    Gtk::Button* startButton = nullptr;
    // Set once the prompt has been mapped for the first time.
    bool centred = false;
    // True while syncPrompt writes to the widgets, so that their change handlers do not take this
    // for the student's input.
    bool syncing = false;

    // The progress panel.
    std::unique_ptr<Gtk::Window> hud;
    Gtk::Box* hudRoot = nullptr;
    Gtk::Label* taskLabel = nullptr;
    Gtk::Label* stepLabel = nullptr;
    Gtk::ScrolledWindow* logScroll = nullptr;
    Gtk::Box* logBox = nullptr;
    Gtk::Box* footer = nullptr;
    Gtk::Entry* replyField = nullptr;
    Gtk::Button* sendButton = nullptr;
    // The phase name and text that the present footer was built for. Inside this struct the name
    // hides the function footerFor, hence the qualified call in buildFooter.
    std::string footerFor;
    // The number of lines at the last scroll to the end, kept apart from shownLog because a line
    // can change without the count changing.
    size_t logCount = 0;
    // A copy of the log as drawn, compared on each refresh to save rebuilding the labels.
    std::vector<std::string> shownLog;

    void styles()
    {
        if (style)
            return;
        // The toolkit's C++ wrappers, where GTK was started without them.
        Gtk::init_gtkmm_internals();
        Brand::fontsRegistered();
        style = Gtk::CssProvider::create();
        style->load_from_data(css());
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), style,
                                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    // --- The prompt ---------------------------------------------------

    void makePrompt()
    {
        // The window is built once. Later calls keep it with its handlers, and with them the
        // widget pointers stored above.
        if (prompt)
            return;
        styles();
        prompt = std::make_unique<Gtk::Window>();
        prompt->set_title(promptTitle);
        prompt->set_resizable(false);
        // Closing hides the window instead of destroying it, so it can be presented again with the
        // same widgets.
        prompt->set_hide_on_close(true);
        prompt->set_default_size(promptWidth, -1);
        auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
        promptRoot = root;
        root->add_css_class("orvel-computer");
        root->set_margin(22);
        // The margin of 22 on both sides makes up the 44.
        root->set_size_request(promptWidth - 44, -1);
        prompt->set_child(*root);

        root->append(*label("What should Orvel do?", "headline"));

        auto* overlay = Gtk::make_managed<Gtk::Overlay>();
        auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        // Three lines at first, growing to five.
        scroll->set_min_content_height(62);
        scroll->set_max_content_height(100);
        scroll->set_propagate_natural_height(true);
        scroll->add_css_class("field");
        field = Gtk::make_managed<Gtk::TextView>();
        field->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
        // Tab moves the focus to the next control rather than going into the text.
        field->set_accepts_tab(false);
        scroll->set_child(*field);
        overlay->set_child(*scroll);
        placeholder = label("Find this week's reading for PSY 1010 in Canvas and open it", "placeholder");
        placeholder->set_valign(Gtk::Align::START);
        placeholder->set_margin_start(8);
        placeholder->set_margin_top(6);
        // The hint lies on top of the text view; as it takes no pointer events, a click on it
        // reaches the field beneath.
        placeholder->set_can_target(false);
        overlay->add_overlay(*placeholder);
        root->append(*overlay);
        field->get_buffer()->signal_changed().connect([this] {
            if (syncing || !controller)
                return;
            controller->draft = field->get_buffer()->get_text();
            refreshPrompt();
        });
        // Return in the field starts, Shift+Return makes a new line.
        auto keys = Gtk::EventControllerKey::create();
        // The capture phase runs before the text view handles the key. Later, Return would already
        // have put a line break into the draft.
        keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        keys->signal_key_pressed().connect(
            [this](guint keyval, guint, Gdk::ModifierType state) {
                if ((keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter)
                    && (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType::SHIFT_MASK) {
                    start();
                    // The key is used up even when start() refuses, so Return on an empty draft
                    // adds no new line.
                    return true;
                }
                return false;
            },
            false);
        field->add_controller(keys);

        auto* where = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        where->append(*label("Where", "question"));
        browserChoice = Gtk::make_managed<Gtk::CheckButton>("In Orvel's browser (your Canvas)");
        desktopChoice = Gtk::make_managed<Gtk::CheckButton>("On your computer, in any app");
        // Grouping turns the two check buttons into radio buttons, of which one at most is active.
        desktopChoice->set_group(*browserChoice);
        where->append(*browserChoice);
        where->append(*desktopChoice);
        root->append(*where);
        // Changing the choice toggles both buttons, so this runs for each of them. It reads the
        // state of desktopChoice every time, and the last run leaves the final scope.
        auto chosen = [this] {
            if (syncing || !controller)
                return;
            controller->scope = desktopChoice->get_active() ? Scope::mac : Scope::browser;
            refreshPrompt();
        };
        browserChoice->signal_toggled().connect(chosen);
        desktopChoice->signal_toggled().connect(chosen);

        permissionBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
        permissionBox->add_css_class("permissions");
        root->append(*permissionBox);

        explanationLabel = label("", "explanation");
        root->append(*explanationLabel);

        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* space = Gtk::make_managed<Gtk::Box>();
        // An empty box that takes the spare width pushes the buttons to the right.
        space->set_hexpand(true);
        row->append(*space);
        // Only hides the window. The draft stays in the controller and is there again at the next
        // showing.
        row->append(*button("Cancel", nullptr, [this] { prompt->hide(); }));
        startButton = button("Start", "prominent", [this] { start(); });
        row->append(*startButton);
        root->append(*row);
        prompt->set_default_widget(*startButton);

        auto shortcuts = Gtk::ShortcutController::create();
        shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
        shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                                      Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                                          prompt->hide();
                                                          return true;
                                                      })));
        prompt->add_controller(shortcuts);
        // The X window exists from realization on and is not mapped yet, so the window manager can
        // read these properties before it first shows the window.
        prompt->signal_realize().connect([this] {
#ifdef GDK_WINDOWING_X11
            if (Display* d = xdisplayOf(*prompt)) {
                setAtoms(d, xidOf(*prompt), "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
                setAtoms(d, xidOf(*prompt), "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
            }
#endif
        });
        // Centred when first shown; later showings keep the student's place.
        prompt->signal_map().connect([this] {
            if (centred)
                return;
            centred = true;
#ifdef GDK_WINDOWING_X11
            if (auto area = workArea(*prompt)) {
                // A smaller height, such as one reported before layout is done, counts as 300, so
                // that the window is not placed too low.
                const int h = std::max(prompt->get_height(), 300);
                const ScreenRect r = centred_(*area, promptWidth, h);
                XMoveWindow(xdisplayOf(*prompt), xidOf(*prompt), r.x, r.y);
            }
#endif
        });
    }

    // The member `centred` hides the function of that name inside this struct, so the call goes
    // through the qualified name.
    static ScreenRect centred_(const ScreenRect& area, int w, int h) { return computerpanels::centred(area, w, h); }

    void start()
    {
        if (!controller)
            return;
        // Asked again here because Return in the field comes straight to this method and does not
        // depend on whether the Start button is enabled.
        if (canStart(controller->draft, controller->scope, permitted()))
            controller->start();
    }

    // A callback that was not supplied counts as permission not given.
    bool permitted() const { return permissions.permitted && permissions.permitted(); }

    void syncPrompt()
    {
        if (!prompt || !controller)
            return;
        syncing = true;
        // Written only when it differs. The controller's signal also comes while the student
        // types, and setting the same text again would move the cursor.
        if (std::string(field->get_buffer()->get_text()) != controller->draft)
            field->get_buffer()->set_text(controller->draft);
        (controller->scope == Scope::mac ? desktopChoice : browserChoice)->set_active(true);
        syncing = false;
        // The handlers did nothing while `syncing` was set, so what depends on the draft and scope
        // is brought up to date here.
        refreshPrompt();
    }

    void permissionRow(const std::string& text, bool granted)
    {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* mark = label(granted ? "\u2714" : "\u25CB", granted ? "granted" : "missing", false);
        row->append(*mark);
        row->append(*label(text, "permission"));
        permissionBox->append(*row);
    }

    void refreshPrompt()
    {
        if (!prompt || !controller)
            return;
        placeholder->set_visible(controller->draft.empty());
        const bool desktop = controller->scope == Scope::mac;
        // The rows are made afresh on each refresh, so the old ones go first; otherwise they would
        // pile up.
        while (Gtk::Widget* child = permissionBox->get_first_child())
            permissionBox->remove(*child);
        permissionBox->set_visible(desktop);
        if (desktop) {
            // On this desktop one answer covers both: seeing the screen and
            // posting input are allowed together or not at all.
            const bool granted = permitted();
            permissionRow("Screen Recording, to see your screen", granted);
            permissionRow("Accessibility, to use the mouse and keyboard", granted);
            if (!granted) {
                auto* allow = button("Allow in Settings", nullptr, [this] {
                    if (permissions.request)
                        permissions.request();
                    // The handler from attach answers this signal with syncPrompt, which leads to
                    // permitted() being asked again after the request.
                    if (controller)
                        controller->changed();
                });
                allow->set_halign(Gtk::Align::START);
                permissionBox->append(*allow);
            }
        }
        explanationLabel->set_text(explanation(controller->scope));
        // The same test as in start(), so the button looks enabled exactly when a click would be
        // accepted at this moment.
        startButton->set_sensitive(canStart(controller->draft, controller->scope, permitted()));
    }

    // --- The progress panel -----------------------------------------

    void makeHUD()
    {
        if (hud)
            return;
        styles();
        hud = std::make_unique<Gtk::Window>();
        hud->set_title(hudTitle);
        hud->set_resizable(false);
        // Takes away the close button; the panel's own footer offers Stop, Done or Close, which go
        // through the controller.
        hud->set_deletable(false);
        hud->set_hide_on_close(true);
        hud->set_default_size(hudWidth, hudHeight);
        auto* root = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
        hudRoot = root;
        root->add_css_class("orvel-computer");
        root->set_margin(14);
        // The margin of 14 on both sides makes up the 28.
        root->set_size_request(hudWidth - 28, -1);
        hud->set_child(*root);

        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* tile = Gtk::make_managed<Gtk::DrawingArea>();
        tile->set_content_width(22);
        tile->set_content_height(22);
        tile->set_valign(Gtk::Align::CENTER);
        tile->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int w, int h) { drawTile(cr, w, h); });
        header->append(*tile);
        auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
        taskLabel = label("", "task");
        taskLabel->set_lines(2);
        // A task longer than the two lines ends in an ellipsis, so it cannot push the log and the
        // footer down.
        taskLabel->set_ellipsize(Pango::EllipsizeMode::END);
        taskLabel->set_max_width_chars(40);
        titles->append(*taskLabel);
        stepLabel = label("", "step", false);
        titles->append(*stepLabel);
        titles->set_hexpand(true);
        header->append(*titles);
        root->append(*header);

        logScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
        logScroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::ALWAYS);
        // Equal minimum and maximum heights keep the log at 110 however many lines it has; the
        // rest is reached by scrolling.
        logScroll->set_min_content_height(110);
        logScroll->set_max_content_height(110);
        logBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
        logScroll->set_child(*logBox);
        root->append(*logScroll);

        footer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
        root->append(*footer);

        hud->signal_realize().connect([this] {
#ifdef GDK_WINDOWING_X11
            Display* d = xdisplayOf(*hud);
            if (!d)
                return;
            const ::Window xid = xidOf(*hud);
            setAtoms(d, xid, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
            setAtoms(d, xid, "_NET_WM_STATE",
                     {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                      "_NET_WM_STATE_SKIP_PAGER"});
            // On every desktop.
            long all = 0xFFFFFFFF;
            // Format 32 makes Xlib read a C long here, which is why `all` is a long and not a
            // 32-bit integer. All 32 low bits set is the window manager convention for a window on
            // every desktop.
            XChangeProperty(d, xid, XInternAtom(d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&all), 1);
            // A user time of 0 asks the window manager not to give it the
            // focus when it appears; it still takes a click into the reply
            // field.
            gdk_x11_surface_set_user_time(hud->get_surface()->gobj(), 0);
#endif
        });
        // Runs on every showing, so a hidden panel returns to its corner, unlike the prompt, which
        // is placed once.
        hud->signal_map().connect([this] { placeHUD(); });
    }

    void placeHUD()
    {
#ifdef GDK_WINDOWING_X11
        if (!hud || !hud->get_realized())
            return;
        if (auto area = workArea(*hud)) {
            // Uses the fixed panel size rather than the measured one, so the position does not
            // depend on how far layout has come.
            const ScreenRect r = hudPlace(*area, hudWidth, hudHeight);
            XMoveWindow(xdisplayOf(*hud), xidOf(*hud), r.x, r.y);
            // Xlib collects requests in a buffer; the flush sends the move now instead of with
            // some later call.
            XFlush(xdisplayOf(*hud));
        }
#endif
    }

    void raiseHUD()
    {
#ifdef GDK_WINDOWING_X11
        if (hud && hud->get_realized())
            if (Display* d = xdisplayOf(*hud)) {
                // Raising changes only the stacking order. The keyboard focus stays where it is,
                // which matters while the agent types into another application.
                XRaiseWindow(d, xidOf(*hud));
                XFlush(d);
            }
#endif
    }

    void refreshHUD()
    {
        if (!hud || !controller)
            return;
        taskLabel->set_text(controller->task());
        stepLabel->set_text(stepLine(controller->step(), controller->limit()));
        const auto& lines = controller->log();
        // The signal also comes for changes that have nothing to do with the log, and then the
        // labels are left as they are.
        if (lines != shownLog) {
            shownLog = lines;
            while (Gtk::Widget* child = logBox->get_first_child())
                logBox->remove(*child);
            for (size_t i = 0; i < lines.size(); ++i) {
                auto* line = label(lines[i], "logline");
                line->set_hexpand(true);
                // The last line is shown at full opacity, the older ones dimmed.
                if (i + 1 == lines.size())
                    line->add_css_class("newest");
                logBox->append(*line);
            }
            // Scrolling is asked for only when the number of lines has changed, not when the text
            // of a line has.
            if (lines.size() != logCount) {
                logCount = lines.size();
                // The newest line in view, once the box has its new size.
                Glib::signal_idle().connect_once([this] {
                    if (!logScroll)
                        return;
                    auto adjustment = logScroll->get_vadjustment();
                    // The largest value an adjustment can take is its upper end less one page:
                    // content 300 high in a view of 110 scrolls to 190.
                    adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
                });
            }
        }
        const auto& phase = controller->phase();
        // The text is part of the key, so a second question in the same phase gets a new footer. A
        // refresh with the same phase and text keeps the old one, and with it the focus and cursor
        // in the reply field.
        const std::string now = ComputerUseController::Phase{phase.kind, phase.text}.name() + '\n' + phase.text;
        if (now != footerFor) {
            footerFor = now;
            buildFooter(phase);
        }
        // Comes after buildFooter, which may have replaced the field. Equal text is left alone, so
        // a refresh caused by typing does not disturb the cursor.
        if (replyField && std::string(replyField->get_text()) != controller->reply)
            replyField->set_text(controller->reply);
        if (sendButton)
            sendButton->set_sensitive(canSend(controller->reply));
    }

    void buildFooter(const ComputerUseController::Phase& phase)
    {
        while (Gtk::Widget* child = footer->get_first_child())
            footer->remove(*child);
        // The old entry and button went with the footer's children. Only the reply case sets these
        // again, and null tells refreshHUD that there is nothing to update.
        replyField = nullptr;
        sendButton = nullptr;
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        switch (computerpanels::footerFor(phase.kind)) {
        case Footer::confirm:
            footer->append(*label(phase.text, "question"));
            // The question is only ever answered with yes from here; the other button ends the run
            // instead of answering no.
            row->append(*button("Allow once", "prominent", [this] { controller->answer(true); }));
            row->append(*button("Stop", nullptr, [this] { controller->stop(); }));
            break;
        case Footer::resume:
            footer->append(*label(phase.text, "notice"));
            row->append(*button("Continue", "prominent", [this] { controller->resume(); }));
            row->append(*button("Stop", nullptr, [this] { controller->stop(); }));
            break;
        case Footer::reply: {
            auto* replyRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            replyField = Gtk::make_managed<Gtk::Entry>();
            replyField->set_placeholder_text("Reply to Orvel\u2026");
            replyField->set_hexpand(true);
            // Filled before the change handler is connected, so restoring a half-written reply is
            // not reported as an edit.
            replyField->set_text(controller->reply);
            replyField->signal_changed().connect([this] {
                if (!replyField)
                    return;
                controller->reply = replyField->get_text();
                if (sendButton)
                    sendButton->set_sensitive(canSend(controller->reply));
            });
            replyField->signal_activate().connect([this] {
                // Enter in the field does not pass through the Send button, so the blank test is
                // repeated here.
                if (canSend(controller->reply))
                    controller->sendReply();
            });
            replyRow->append(*replyField);
            sendButton = button("Send", nullptr, [this] { controller->sendReply(); });
            sendButton->set_sensitive(canSend(controller->reply));
            replyRow->append(*sendButton);
            footer->append(*replyRow);
            row->append(*button("Done", "prominent", [this] { controller->close(); }));
            break;
        }
        case Footer::close:
            row->append(*button("Close", nullptr, [this] { controller->close(); }));
            break;
        case Footer::stop: {
            // Put together by hand because button() takes only text, and this one holds a square
            // sign beside its word.
            auto* stop = Gtk::make_managed<Gtk::Button>();
            auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
            content->append(*label("\u25A0", nullptr, false));
            content->append(*label("Stop", nullptr, false));
            stop->set_child(*content);
            stop->add_css_class("destructive");
            stop->signal_clicked().connect([this] { controller->stop(); });
            row->append(*stop);
            break;
        }
        }
        footer->append(*row);
    }
};

ComputerPanelsView::ComputerPanelsView(Permissions permissions) : impl_(std::make_unique<Impl>())
{
    impl_->permissions = std::move(permissions);
}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
ComputerPanelsView::~ComputerPanelsView() = default;

void ComputerPanelsView::attach(ComputerUseController& controller)
{
    // Only the address is kept, so the controller has to stay alive as long as the view uses it.
    // Both updates in the handler return at once for a window that has not been made.
    impl_->controller = &controller;
    controller.changed.connect([this] {
        impl_->syncPrompt();
        impl_->refreshHUD();
    });
}

void ComputerPanelsView::showPrompt()
{
    // The order matters: syncPrompt does nothing without a window, and filling it before present()
    // keeps an outdated draft or scope from being seen.
    impl_->makePrompt();
    impl_->syncPrompt();
    impl_->prompt->present();
    impl_->field->grab_focus();
}

void ComputerPanelsView::hidePrompt()
{
    if (impl_->prompt)
        impl_->prompt->hide();
}

void ComputerPanelsView::showHUD()
{
    impl_->makeHUD();
    impl_->refreshHUD();
    // Becoming visible maps the window, and the map handler places it; a panel already on screen
    // gets no such signal and is placed directly. It is made visible rather than presented, since
    // presenting would also ask for the focus.
    if (!impl_->hud->get_visible())
        impl_->hud->set_visible(true);
    else
        impl_->placeHUD();
    impl_->raiseHUD();
}

void ComputerPanelsView::hideHUD()
{
    if (impl_->hud)
        impl_->hud->hide();
}

void ComputerPanelsView::bringHUDForward()
{
    // Unlike showHUD, this never creates the panel, and it does not move one that is already
    // visible.
    if (!impl_->hud)
        return;
    impl_->refreshHUD();
    if (!impl_->hud->get_visible())
        impl_->hud->set_visible(true);
    impl_->raiseHUD();
}

bool ComputerPanelsView::promptVisible() const { return impl_->prompt && impl_->prompt->get_visible(); }
bool ComputerPanelsView::hudVisible() const { return impl_->hud && impl_->hud->get_visible(); }

Gtk::Window& ComputerPanelsView::promptWindow()
{
    // Makes and fills the window if needed but does not show it. The view keeps ownership, so the
    // reference is valid only while the view lives.
    impl_->makePrompt();
    impl_->syncPrompt();
    return *impl_->prompt;
}

Gtk::Window& ComputerPanelsView::hudWindow()
{
    // Works as promptWindow does: built and up to date, but not made visible here.
    impl_->makeHUD();
    impl_->refreshHUD();
    return *impl_->hud;
}

std::optional<std::string> ComputerPanelsView::promptPicture()
{
    // A window that was never made or is hidden gives no picture, and asking does not create or
    // show it.
    if (!impl_->prompt || !impl_->prompt->get_visible())
        return std::nullopt;
    return pictureOfWidget(GTK_WIDGET(impl_->prompt->gobj()));
}

std::optional<std::string> ComputerPanelsView::hudPicture()
{
    if (!impl_->hud || !impl_->hud->get_visible())
        return std::nullopt;
    return pictureOfWidget(GTK_WIDGET(impl_->hud->gobj()));
}

} // namespace orvel
