/*
 * Draws the panel in which the student asks about a window, as a GTK window whose content follows
 * the controller's phase. Each change signal from the controller leads to an update, which
 * rebuilds the widgets only if the phase differs from the one they were built for, then brings the
 * question field and the Ask button up to date. Clicks and typing go the other way, into the
 * controller, and the view moves to another phase only when the controller reports one. The
 * helpers at the end turn a reading into the panel's texts and need no window.
 */
#include "OrvelCore/ScreenContext/ScreenAskView.h"

#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Platform/WidgetPicture.h"
#include "OrvelCore/Shell/Brand.h"

#include <gtkmm.h>
#include <gtkmm/init.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>
#endif

namespace orvel {

namespace {

constexpr const char* readyNotice = "This window's words go to Orvel for this chat only and are kept 30 days.";

// Builds the panel's style sheet. The Brand strings are pasted in front of further declarations
// such as opacity, so each must close its own last declaration with a semicolon. Every selector
// starts at the panel's root class because the sheet is installed for the whole display, where a
// bare rule would restyle the program's other windows too.
std::string css()
{
    const std::string primary = Brand::brandPrimary.css();
    return ".orvel-screen { " + Brand::text(13, FontWeight::regular).css() +
           " }\n"
           ".orvel-screen .title { " + Brand::text(14, FontWeight::semibold).css() + " }\n"
           ".orvel-screen .origin { " + Brand::text(11, FontWeight::regular).css() + " opacity: 0.7; }\n"
           ".orvel-screen .preview-text { " + Brand::text(12, FontWeight::regular).css() + " opacity: 0.75; }\n"
           ".orvel-screen .preview { border-radius: 8px; background: @theme_base_color; padding: 8px; }\n"
           ".orvel-screen .notice { " + Brand::text(10, FontWeight::regular).css() + " opacity: 0.5; }\n"
           ".orvel-screen .headline { " + Brand::display(18, false).css() + " }\n"
           ".orvel-screen .secondary { opacity: 0.7; }\n"
           ".orvel-screen button.prominent { background: " + primary + "; color: white; }\n"
           ".orvel-screen button.prominent:disabled { opacity: 0.5; }\n"
           ".orvel-screen button.mode { padding: 8px 10px; }\n";
}

Gtk::Label* label(const std::string& text, const char* cls = nullptr)
{
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_xalign(0);
    l->set_wrap(true);
    // Breaks inside a word when it has to, so that a long file name or address cannot push the
    // fixed-width panel wider.
    l->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    if (cls)
        l->add_css_class(cls);
    return l;
}

} // namespace

struct ScreenAskView::Impl {
    ScreenContextController& controller;
    Gtk::Window window;
    // A member that lives as long as the panel, unlike the managed widgets inside it: a change of
    // phase empties and refills this box and leaves the window's child alone.
    Gtk::Box root{Gtk::Orientation::VERTICAL, 14};
    Glib::RefPtr<Gtk::CssProvider> style = Gtk::CssProvider::create();
    bool centred = false;
    // What the content was built for, so that typing a question does not
    // rebuild it.
    std::string builtFor;
    // Both pointers borrow widgets owned by the content tree. They are set only while the ready
    // content is up and are null in the other phases, so test them before use.
    Gtk::Entry* questionField = nullptr;
    Gtk::Button* askButton = nullptr;

    explicit Impl(ScreenContextController& c) : controller(c)
    {
        Brand::fontsRegistered();
        window.set_title(ScreenAskView::title);
        window.set_resizable(false);
        window.set_hide_on_close(true);
        window.set_default_size(ScreenAskView::width, -1);
        style->load_from_data(css());
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), style,
                                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        root.add_css_class("orvel-screen");
        root.set_margin(20);
        // The margin of 20 on each side takes up the 40 subtracted here, so box and margins
        // together ask for the panel's full width. The height is left at -1, the natural one,
        // since it differs from phase to phase.
        root.set_size_request(ScreenAskView::width - 40, -1);
        window.set_child(root);
        // The close box only hides the panel; the phase stays.
        window.signal_close_request().connect([this] {
            window.hide();
            // True tells GTK that the request is dealt with. The false below connects this handler
            // ahead of the default one, which therefore does not run.
            return true;
        }, false);
        // The X window exists from realize on, so its hints can be written there, before the
        // window is mapped. Placing it waits for the map signal.
        window.signal_realize().connect([this] { setUtilityHints(); });
        window.signal_map().connect([this] { placeOnce(); });
        controller.changed.connect([this] { update(); });
        // Builds the first content without waiting for a signal. The empty builtFor matches no
        // signature, as a signature holds at least one line break.
        update();
    }

    void setUtilityHints()
    {
#ifdef GDK_WINDOWING_X11
        auto surface = window.get_surface();
        // On other backends, such as Wayland, there is no X window to put properties on, and the
        // window keeps its default hints.
        if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
            return;
        Display* d = GDK_SURFACE_XDISPLAY(surface->gobj());
        ::Window xid = GDK_SURFACE_XID(surface->gobj());
        Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
        Atom utility = XInternAtom(d, "_NET_WM_WINDOW_TYPE_UTILITY", False);
        // Format 32 makes Xlib read the data as C longs, which is what an Atom is, and the 1 is
        // the number of atoms, not of bytes.
        XChangeProperty(d, xid, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&utility), 1);
        Atom state = XInternAtom(d, "_NET_WM_STATE", False);
        Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
        XChangeProperty(d, xid, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&above), 1);
#endif
    }

    // Centred at its first showing only; later showings keep the place the
    // student left it at.
    void placeOnce()
    {
        if (centred)
            return;
        // Set before the checks below, so a showing that cannot be placed counts as the first one
        // and is not tried again later.
        centred = true;
#ifdef GDK_WINDOWING_X11
        auto surface = window.get_surface();
        if (!surface || !GDK_IS_X11_SURFACE(surface->gobj()))
            return;
        auto display = window.get_display();
        auto monitor = display->get_monitor_at_surface(surface);
        if (!monitor)
            return;
        Gdk::Rectangle area;
        monitor->get_geometry(area);
        // The lower bounds stand in for a size not known yet; a height of 0 would put the panel's
        // top edge at the middle of the monitor. The monitor's own origin is added because
        // monitors share one coordinate space: with an origin of 1920, a monitor width of 1920 and
        // w at 480, x becomes 1920 + 1440 / 2 = 2640.
        const int w = std::max(window.get_width(), ScreenAskView::width), h = std::max(window.get_height(), 200);
        XMoveWindow(GDK_SURFACE_XDISPLAY(surface->gobj()), GDK_SURFACE_XID(surface->gobj()),
                    area.get_x() + (area.get_width() - w) / 2, area.get_y() + (area.get_height() - h) / 2);
#endif
    }

    // Sums up what the content depends on: the kind, the text and, if there is one, the whole
    // reading as JSON. A second reading of the same window with other words therefore rebuilds the
    // panel. Anything new that the content shows from the phase has to be added here, or its
    // changes will not appear.
    static std::string signature(const ScreenContextController::Phase& phase)
    {
        std::string s = ScreenContextController::Phase::name(phase.kind);
        s += '\n' + phase.text;
        if (phase.reading)
            s += '\n' + phase.reading->toJson().dump();
        return s;
    }

    void clear()
    {
        // Removing a child makes the next one first, so the loop ends when the box is empty.
        while (Gtk::Widget* child = root.get_first_child())
            root.remove(*child);
        // The widgets these pointed to have left the panel, and update tests the pointers right
        // after a rebuild.
        questionField = nullptr;
        askButton = nullptr;
    }

    // Works in two steps. The content is rebuilt only for a new signature; the question and the
    // button's state are synced on every call. The question is not part of the signature, so
    // typing reaches only the second step and the field keeps its focus and cursor.
    void update()
    {
        const auto& phase = controller.phase();
        const std::string now = signature(phase);
        if (now != builtFor) {
            // Recorded before the build, so that an update arriving in the middle of it does not
            // start another.
            builtFor = now;
            clear();
            using Kind = ScreenContextController::Phase::Kind;
            switch (phase.kind) {
            case Kind::reading:
                progress("Reading " + phase.text + "\u2026");
                break;
            case Kind::idle:
            case Kind::sending:
                progress("Opening Ask Orvel\u2026");
                break;
            case Kind::failed:
                failed(phase.text);
                break;
            case Kind::needsPermission:
                permission();
                break;
            case Kind::ready:
                // A ready phase has to carry a reading, as it is dereferenced here without a test.
                ready(*phase.reading);
                break;
            }
        }
        // Text is set only when it differs. Setting it on every update would move the cursor while
        // the student types and fire the field's changed handler again.
        if (questionField && std::string(questionField->get_text()) != controller.question())
            questionField->set_text(controller.question());
        if (askButton)
            askButton->set_sensitive(ScreenAskView::canAsk(controller.question()));
    }

    void progress(const std::string& text)
    {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        row->append(*spinner);
        row->append(*label(text));
        root.append(*row);
    }

    Gtk::Button* button(const std::string& text, bool prominent, std::function<void()> action)
    {
        auto* b = Gtk::make_managed<Gtk::Button>(text);
        if (prominent)
            b->add_css_class("prominent");
        b->signal_clicked().connect(std::move(action));
        return b;
    }

    // Shows the message, with a button to ask for screen capture only while that is not allowed.
    void failed(const std::string& message)
    {
        root.append(*label(message));
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        row->set_halign(Gtk::Align::CENTER);
        // The button's handler keeps this reference, so the permissions object must outlive the
        // content built here.
        ScreenPermissions& permissions = controller.services().permissions;
        if (!permissions.screenCaptureAllowed())
            row->append(*button("Allow Screen Capture", false, [&permissions] { permissions.requestScreenCapture(); }));
        row->append(*button("Close", false, [this] { controller.close(); }));
        root.append(*row);
    }

    void permission()
    {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
        box->append(*label("Let Orvel read the window you're asking about", "headline"));
        box->append(*label("Your desktop asks once. In its Settings \u2192 Accessibility, turn on Orvel, then press "
                           "Ctrl+Alt+L again. Orvel reads a window only when you ask, and sends nothing until you "
                           "choose what to do.",
                           "secondary"));
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        row->set_halign(Gtk::Align::CENTER);
        ScreenPermissions& permissions = controller.services().permissions;
        row->append(*button("Open Accessibility settings", true, [&permissions] {
            permissions.promptAccessibility();
            permissions.openSettings("Privacy_Accessibility");
        }));
        row->append(*button("Not now", false, [this] { controller.close(); }));
        box->append(*row);
        root.append(*box);
    }

    void ready(const ScreenReading& reading)
    {
        auto* section = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        auto* heading = label(reading.windowTitle ? *reading.windowTitle : reading.appName, "title");
        // Together with the ellipsis, this cuts a long title at the end of its second line.
        heading->set_lines(2);
        heading->set_ellipsize(Pango::EllipsizeMode::END);
        header->append(*heading);
        header->append(*label(ScreenAskView::origin(reading), "origin"));
        section->append(*header);

        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        // Without sideways scrolling the preview has to wrap to the panel's width; longer text
        // scrolls within the height of 110 set below.
        scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        scroller->set_size_request(-1, 110);
        scroller->add_css_class("preview");
        auto* previewText = label(ScreenAskView::preview(reading), "preview-text");
        previewText->set_selectable(true);
        previewText->set_valign(Gtk::Align::START);
        scroller->set_child(*previewText);
        section->append(*scroller);

        auto* grid = Gtk::make_managed<Gtk::Grid>();
        grid->set_row_spacing(8);
        grid->set_column_spacing(8);
        grid->set_column_homogeneous(true);
        int index = 0;
        for (const auto& mode : ScreenContextController::modes()) {
            auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            auto* icon = Gtk::make_managed<Gtk::Image>();
            icon->set_from_icon_name(ScreenAskView::iconFor(mode.symbol));
            content->append(*icon);
            content->append(*Gtk::make_managed<Gtk::Label>(mode.label));
            auto* b = Gtk::make_managed<Gtk::Button>();
            b->set_child(*content);
            b->add_css_class("mode");
            b->set_hexpand(true);
            // The handler runs long after this loop, so it keeps its own copy of the id and looks
            // the mode up again when clicked.
            const std::string id = mode.id;
            b->signal_clicked().connect([this, id] { controller.send(ScreenContextController::mode(id)); });
            // Fills two columns row by row: index 3 goes to column 1, row 1, and index 4 to column
            // 0, row 2.
            grid->attach(*b, index % 2, index / 2);
            ++index;
        }
        section->append(*grid);

        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* field = Gtk::make_managed<Gtk::Entry>();
        field->set_placeholder_text("Or ask anything about it\u2026");
        field->set_hexpand(true);
        // Set before the changed handler is connected, so restoring the question is not reported
        // back to the controller as typing.
        field->set_text(controller.question());
        field->signal_changed().connect([this, field] { controller.setQuestion(field->get_text()); });
        // Null means that no mode was picked; Enter makes the same call as the Ask button.
        field->signal_activate().connect([this] { controller.send(nullptr); });
        row->append(*field);
        auto* ask = button("Ask", true, [this] { controller.send(nullptr); });
        row->append(*ask);
        section->append(*row);
        // Handed over for update, which sets the Ask button's state as soon as this build returns.
        questionField = field;
        askButton = ask;

        section->append(*label(readyNotice, "notice"));
        root.append(*section);
    }
};

// gtkmm's wrappers must exist before the first widget (a program started
// through its application has them already; this costs nothing then).
static std::unique_ptr<ScreenAskView::Impl> makeImpl(ScreenContextController& controller)
{
    Gtk::init_gtkmm_internals();
    return std::make_unique<ScreenAskView::Impl>(controller);
}

ScreenAskView::ScreenAskView(ScreenContextController& controller) : impl_(makeImpl(controller)) {}

ScreenAskView::~ScreenAskView() = default;

void ScreenAskView::present()
{
    impl_->window.present();
}

void ScreenAskView::hide() { impl_->window.hide(); }

bool ScreenAskView::isVisible() const { return impl_->window.get_visible(); }

Gtk::Window& ScreenAskView::window() { return impl_->window; }

// Taken from the window's own widget, so a popover open over the panel is not in the picture.
std::optional<std::string> ScreenAskView::picture()
{
    return pictureOfWidget(GTK_WIDGET(impl_->window.gobj()));
}

// The box stays the same for the panel's whole life, but its children are replaced when the phase
// changes, so callers should not hold on to them.
Gtk::Widget& ScreenAskView::content() { return impl_->root; }

// Shortens the reading for display and leaves the reading itself as it is. A selection of 500
// characters and a text of 2000 give "Selected: " with the first 300, a blank line, then the first
// 1200 of the text.
std::string ScreenAskView::preview(const ScreenReading& reading)
{
    std::vector<std::string> pieces;
    if (reading.selectedText)
        pieces.push_back("Selected: " + text::prefix(*reading.selectedText, 300));
    pieces.push_back(text::prefix(reading.text, 1200));
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i)
        out += (i ? "\n\n" : "") + pieces[i];
    return out;
}

// Joins the program's name with the parts that apply, so a recognized picture of a program called
// Files without an address reads "Files · read from the picture". An address without a host, as a
// local file's can be, adds nothing.
std::string ScreenAskView::origin(const ScreenReading& reading)
{
    std::vector<std::string> pieces{reading.appName};
    if (reading.url && !reading.url->host().empty())
        pieces.push_back(reading.url->host());
    if (reading.source == ScreenReading::Source::recognizedText)
        pieces.push_back("read from the picture");
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i)
        out += (i ? " \u00B7 " : "") + pieces[i];
    return out;
}

// Only spaces and tabs count as blank. An empty question finds no other character and gives false;
// "  hi" finds one at position 2 and gives true.
bool ScreenAskView::canAsk(const std::string& question)
{
    return question.find_first_not_of(" \t") != std::string::npos;
}

// Maps a mode's symbol name to an icon name by exact match. The result points to a string literal,
// so it stays valid for callers to keep. A mode with a new symbol needs a row here, or its button
// shows the missing-image icon.
const char* ScreenAskView::iconFor(const std::string& symbol)
{
    static const std::pair<const char*, const char*> table[] = {
        {"lightbulb", "dialog-information-symbolic"},
        {"checklist", "object-select-symbolic"},
        {"rectangle.on.rectangle", "edit-copy-symbolic"},
        {"doc.text", "text-x-generic-symbolic"},
        {"point.3.connected.trianglepath.dotted", "network-workgroup-symbolic"},
        {"flask", "applications-science-symbolic"},
        {"play.rectangle", "media-playback-start-symbolic"},
    };
    for (const auto& [name, icon] : table)
        if (symbol == name)
            return icon;
    return "image-missing-symbolic";
}

} // namespace orvel
