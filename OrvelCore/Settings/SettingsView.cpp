/*
 * Draws one settings pane as GTK widgets and keeps it in step with the model. Each build empties
 * the root box, asks settingsrows for the pane's texts and flags, and creates fresh widgets from
 * them, so no widget state carries over. Clicks go the other way, into the model's setters or the
 * application's actions. A change of the model queues a rebuild for the next idle moment, while
 * redraw() builds at once.
 */
#include "OrvelCore/Settings/SettingsView.h"

#include <glibmm/main.h>
#include <gtkmm.h>

#include <chrono>

namespace orvel {

namespace {

// Seconds with their fraction, in the same unit and from the same epoch as the model's `lastSync`,
// so the two can be subtracted directly.
double nowSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Gtk::Label* label(const std::string& text, const char* cls = nullptr, float xalign = 0)
{
    // A managed widget belongs to the container it is appended to, which is why nothing here is
    // deleted by hand. The text is set as plain text, not markup, so a school name with "&" or "<"
    // shows as written.
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_xalign(xalign);
    if (cls)
        l->add_css_class(cls);
    return l;
}

// A row of the grouped form: a title on the left, its content on the right.
Gtk::Box* formRow(const std::string& title, Gtk::Widget* content)
{
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->add_css_class("row");
    auto* t = label(title);
    // The title takes all spare width, which pushes the content to the right edge of the row.
    t->set_hexpand(true);
    t->set_valign(Gtk::Align::CENTER);
    row->append(*t);
    content->set_valign(Gtk::Align::CENTER);
    content->set_halign(Gtk::Align::END);
    row->append(*content);
    return row;
}

// A group of rows drawn as one rounded box.
Gtk::Box* group()
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    box->add_css_class("group");
    return box;
}

Gtk::Button* button(const std::string& title, std::function<void()> action)
{
    auto* b = Gtk::make_managed<Gtk::Button>(title);
    // The action is kept inside the click handler and tested at each click, so a button whose
    // action is empty can be pressed and does nothing.
    b->signal_clicked().connect([action = std::move(action)] {
        if (action)
            action();
    });
    return b;
}

} // namespace

// The model is held by reference and must outlive the view. `root` is a member and stays the same
// widget for the view's whole life; only its children are replaced.
struct SettingsView::Impl {
    SettingsModel& model;
    SettingsPane pane;
    Gtk::Box root{Gtk::Orientation::VERTICAL, 14};
    sigc::connection pending;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Impl(SettingsModel& m, SettingsPane p) : model(m), pane(p)
    {
        settingsrows::Size size = settingsrows::size(pane);
        root.add_css_class("orvel-settings");
        root.set_margin(20);
        // The margin of 20 on each side comes on top of the requested size, hence the 40 taken
        // off: the General pane of 520 by 395 asks for 480 by 355 and fills its full size with the
        // margins.
        root.set_size_request(size.width - 40, size.height - 40);
        root.set_valign(Gtk::Align::START);
        std::weak_ptr<bool> weak = alive;
        model.changed.connect([this, weak] {
            if (weak.lock())
                schedule();
        });
        build();
    }

    ~Impl()
    {
        *alive = false;
        // The queued idle handler holds a bare `this`, so it must be cancelled before the members
        // go.
        pending.disconnect();
    }

    // A toggle's own click changes the model, which asks for a redraw: the
    // pane is rebuilt after the click has been handled, never inside it.
    void schedule()
    {
        // Several changes before the next idle moment share one rebuild. Nothing is lost by this,
        // because the build reads the model when it runs and not when it was queued.
        if (pending.connected())
            return;
        pending = Glib::signal_idle().connect([this] {
            build();
            // Returning false takes the handler off the main loop, so it runs once for each
            // request.
            return false;
        });
    }

    void build()
    {
        // A rebuild still waiting is dropped, since this one already reads the current values.
        pending.disconnect();
        // Removing the first child until none is left also releases the managed widgets below it.
        // Pointers to widgets of an earlier build must therefore not be kept.
        while (Gtk::Widget* child = root.get_first_child())
            root.remove(*child);
        switch (pane) {
        case SettingsPane::general:
            general();
            break;
        case SettingsPane::account:
            account();
            break;
        case SettingsPane::canvas:
            canvas();
            break;
        case SettingsPane::computer:
            computer();
            break;
        }
    }

    Gtk::Switch* toggle(bool on, std::function<void(bool)> changed)
    {
        auto* s = Gtk::make_managed<Gtk::Switch>();
        // The state is set before the handler is connected. The other way round, drawing a switch
        // that is on would count as a click, call the model's setter and lead to yet another
        // rebuild.
        s->set_active(on);
        s->property_active().signal_changed().connect([s, changed = std::move(changed)] { changed(s->get_active()); });
        return s;
    }

    void general()
    {
        settingsrows::General g = settingsrows::general(model);
        auto* top = group();
        top->append(*formRow(g.toggle, toggle(g.on, [this](bool on) { model.setOpenAtLogin(on); })));
        root.append(*top);
        auto* caption = label(g.caption, "caption");
        caption->set_wrap(true);
        caption->set_margin_top(-8);
        caption->set_margin_start(4);
        root.append(*caption);
        root.append(*label(g.header, "header"));
        auto* keys = group();
        for (const auto& row : g.shortcuts)
            keys->append(*formRow(row.title, label(row.value, "keys", 1)));
        keys->set_margin_top(-8);
        root.append(*keys);
    }

    void account()
    {
        settingsrows::Account a = settingsrows::account(model);
        auto* who = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        who->append(*label(a.name, nullptr, 1));
        if (a.email)
            who->append(*label(*a.email, "caption", 1));
        auto* box = group();
        box->append(*formRow(a.title, who));
        root.append(*box);
        auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* signOut = button(a.signOut, model.actions().signOut);
        signOut->set_hexpand(true);
        signOut->set_halign(Gtk::Align::END);
        buttons->append(*signOut);
        root.append(*buttons);
    }

    void canvas()
    {
        // The time is taken once for each build, so the "Last synced" phrase does not advance by
        // itself while the pane stays open.
        settingsrows::Canvas c = settingsrows::canvas(model, nowSeconds());
        const SettingsModel::Actions& actions = model.actions();
        auto* box = group();
        root.append(*box);
        if (!c.connected) {
            auto* notice = label(c.notice, "secondary");
            notice->set_margin_top(8);
            box->append(*notice);
            auto* connect = button(c.connectButton, actions.connectCanvas);
            connect->set_halign(Gtk::Align::START);
            connect->set_margin_top(8);
            connect->set_margin_bottom(8);
            box->append(*connect);
            // Leaving here is required: when not connected, `leadingButtons` is empty and the
            // at(0) further down would throw.
            return;
        }
        for (const auto& row : c.rows)
            box->append(*formRow(row.title, label(row.value, "value", 1)));
        box->append(*formRow(c.toggle, toggle(c.on, [this](bool on) { model.setAutoSync(on); })));
        auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        // Labels and actions are paired by position: entry 0 starts a sync and entry 1 opens
        // Canvas. A change of order in settingsrows::canvas must be made here too.
        buttons->append(*button(c.leadingButtons.at(0), actions.syncNow));
        buttons->append(*button(c.leadingButtons.at(1), actions.openCanvas));
        auto* more = button(c.trailingButton, actions.openCanvasSettings);
        more->set_hexpand(true);
        more->set_halign(Gtk::Align::END);
        buttons->append(*more);
        root.append(*buttons);
    }

    void computer()
    {
        // An empty function and one that returns null end up the same: settingsrows::computer gets
        // null and reports both permissions as not granted.
        ScreenPermissions* permissions = model.actions().permissions ? model.actions().permissions() : nullptr;
        settingsrows::Computer c = settingsrows::computer(permissions);
        auto* intro = label(c.intro, "intro");
        intro->set_wrap(true);
        intro->set_max_width_chars(60);
        root.append(*intro);
        auto* box = group();
        for (const auto& p : c.permissions) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
            row->add_css_class("row");
            auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
            texts->append(*label(p.title));
            texts->append(*label(p.detail, "caption"));
            texts->set_hexpand(true);
            row->append(*texts);
            auto* status = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
            status->set_valign(Gtk::Align::CENTER);
            if (p.granted) {
                auto* icon = Gtk::make_managed<Gtk::Image>();
                icon->set_from_icon_name("emblem-ok-symbolic");
                icon->add_css_class("granted");
                status->append(*icon);
                status->append(*label(p.status, "granted"));
            } else {
                status->append(*label(p.status, "secondary"));
            }
            row->append(*status);
            box->append(*row);
        }
        root.append(*box);
    }
};

SettingsView::SettingsView(SettingsModel& model, SettingsPane pane)
    : pane_(pane), impl_(std::make_unique<Impl>(model, pane))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
SettingsView::~SettingsView() = default;

Gtk::Widget& SettingsView::widget() { return impl_->root; }

// Runs at once and not at idle, so a call from inside one of the pane's own click handlers would
// remove the widget whose signal is still being handled.
void SettingsView::redraw() { impl_->build(); }

} // namespace orvel
