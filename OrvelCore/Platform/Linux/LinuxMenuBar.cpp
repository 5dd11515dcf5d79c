/*
 * Turns the program's menu description into a GMenu model backed by GActions on the application.
 * install() first notes which actions have shortcuts, then makeItem() points each item at an
 * action named "app.<name>", creating it when the application has none. Activation goes to
 * performStandard() for standard items and to the perform callback for the program's own. actions_
 * files the GActions under the program's name for them, so that setEnabled() and setChecked()
 * reach all those made for one command.
 */
#include "OrvelCore/Platform/Linux/LinuxMenuBar.h"

#include "OrvelCore/Foundation/Log.h"

#include <webkit/webkit.h>

namespace orvel {

namespace {

// The focused widget of the active window, or the web view it lies in.
GtkWidget* focusedWidget(const Glib::RefPtr<Gtk::Application>& app)
{
    Gtk::Window* window = app->get_active_window();
    if (!window)
        return nullptr;
    return gtk_root_get_focus(GTK_ROOT(window->gobj()));
}

WebKitWebView* enclosingWebView(GtkWidget* widget)
{
    // Starts at the widget itself, so a focused web view is found as well as a widget inside one.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (WEBKIT_IS_WEB_VIEW(w))
            return WEBKIT_WEB_VIEW(w);
    return nullptr;
}

struct EditCommand {
    const char* action;
    const char* webKit;
    const char* widget; // the text widgets' own action
};

// Serves two purposes: performStandard() takes the command to run from here, and makeItem() takes
// being listed as a sign that the shortcut is shown but not registered. A text widget gets the
// same clipboard.paste for both paste rows.
constexpr EditCommand editCommands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO, "text.undo"},
    {"redo", WEBKIT_EDITING_COMMAND_REDO, "text.redo"},
    {"cut", WEBKIT_EDITING_COMMAND_CUT, "clipboard.cut"},
    {"copy", WEBKIT_EDITING_COMMAND_COPY, "clipboard.copy"},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE, "clipboard.paste"},
    {"pasteAsPlainText", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT, "clipboard.paste"},
    {"selectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL, "selection.select-all"},
};

const EditCommand* editCommand(const std::string& action)
{
    for (const auto& c : editCommands)
        if (action == c.action)
            return &c;
    return nullptr;
}

} // namespace

LinuxMenuBar::LinuxMenuBar(Glib::RefPtr<Gtk::Application> app, std::function<void()> quit)
    : app_(std::move(app)), quit_(std::move(quit))
{
}

LinuxMenuBar::~LinuxMenuBar()
{
    // The actions' handlers capture this, so they must go before the menu bar does. A quit action
    // that the application already had is not in added_ and stays.
    for (const auto& name : added_)
        app_->remove_action(name);
}

void LinuxMenuBar::install(const std::vector<Menu>& menus, std::function<void(const std::string&)> perform)
{
    perform_ = std::move(perform);
    // An action shown in two places with and without shortcuts gets a
    // second GAction for the plain item: GTK labels every item of an action
    // with that action's shortcuts.
    std::map<std::string, bool> hasKeys;
    std::function<void(const std::vector<MenuItem>&)> scan = [&](const std::vector<MenuItem>& items) {
        for (const auto& i : items) {
            if (i.kind == MenuItem::Kind::action && !i.accelerators.empty())
                hasKeys[i.action] = true;
            scan(i.items);
        }
    };
    for (const auto& m : menus)
        scan(m.items);

    std::map<std::string, int> seen;
    bar_ = Gio::Menu::create();
    for (const auto& menu : menus) {
        auto submenu = Gio::Menu::create();
        auto section = Gio::Menu::create();
        for (const auto& entry : menu.items) {
            if (entry.kind == MenuItem::Kind::separator) {
                // GTK draws the lines between sections, so skipping empty ones avoids stray lines:
                // separator, A, separator, separator, B gives two sections, A and B.
                if (section->get_n_items() > 0)
                    submenu->append_section(section);
                section = Gio::Menu::create();
                continue;
            }
            section->append_item(makeItem(entry, hasKeys, seen));
        }
        // No separator follows the last section, so it is added here.
        if (section->get_n_items() > 0)
            submenu->append_section(section);
        bar_->append_submenu(menu.title, submenu);
    }
    app_->set_menubar(bar_);
}

Glib::RefPtr<Gio::MenuItem> LinuxMenuBar::makeItem(const MenuItem& entry, const std::map<std::string, bool>& hasKeys,
                                                   std::map<std::string, int>& seen)
{
    std::string name;
    if (entry.standard && entry.action == "terminate") {
        name = "quit"; // the application's own quit action
        // An existing quit action is used as it stands. The one made here is not filed in
        // actions_, so setEnabled() does not reach it.
        if (!app_->has_action("quit")) {
            auto quit = Gio::SimpleAction::create("quit");
            quit->signal_activate().connect([this](const Glib::VariantBase&) { if (quit_) quit_(); });
            app_->add_action(quit);
            added_.push_back("quit");
        }
    } else {
        // The prefix keeps a standard command apart from a program action of the same name. A
        // standard "copy" becomes "std-copy"; a program action "find" stays "find" for the item
        // with shortcuts and becomes "find-plain" for an item without.
        name = (entry.standard ? "std-" : "") + entry.action;
        bool plainTwin = !entry.standard && entry.accelerators.empty() && hasKeys.count(entry.action);
        if (plainTwin)
            name += "-plain";
        // Later items under the same name share this action, so the first one decides whether it
        // is checkable.
        if (!app_->has_action(name)) {
            Glib::RefPtr<Gio::SimpleAction> action =
                entry.checkable ? Gio::SimpleAction::create_bool(name, false) : Gio::SimpleAction::create(name);
            // Copied for the handler, which outlives the entry passed to install().
            std::string program = entry.action;
            bool standard = entry.standard;
            action->signal_activate().connect([this, program, standard](const Glib::VariantBase&) {
                if (standard)
                    performStandard(program);
                else if (perform_)
                    perform_(program);
            });
            app_->add_action(action);
            added_.push_back(name);
            // Filed under the bare name, so "find" leads to both "find" and "find-plain".
            actions_[entry.action].push_back(action);
        }
    }
    auto item = Gio::MenuItem::create(entry.title, "app." + name);
    // GTK then leaves the item out while its action is disabled, which is what setHidden() relies
    // on.
    if (entry.hideable)
        item->set_attribute_value("hidden-when", Glib::Variant<Glib::ustring>::create("action-disabled"));
    if (!entry.accelerators.empty()) {
        if (editCommand(entry.action)) {
            // Shown only: the focused field or page handles these keys.
            item->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(entry.accelerators.front()));
        } else {
            std::vector<Glib::ustring> keys(entry.accelerators.begin(), entry.accelerators.end());
            // This replaces the action's earlier list: where two items share a name, the shortcuts
            // of the last one hold.
            app_->set_accels_for_action("app." + name, keys);
        }
    }
    (void)seen;
    return item;
}

std::vector<std::string> LinuxMenuBar::actionNames(const std::string& action) const
{
    std::vector<std::string> names;
    if (auto it = actions_.find(action); it != actions_.end())
        for (const auto& a : it->second)
            names.push_back("app." + a->get_name());
    return names;
}

void LinuxMenuBar::setEnabled(const std::string& action, bool enabled)
{
    if (auto it = actions_.find(action); it != actions_.end())
        for (auto& a : it->second)
            a->set_enabled(enabled);
}

// Hidden and disabled are one state: showing an action also enables it, and an item not marked
// hideable is greyed rather than removed.
void LinuxMenuBar::setHidden(const std::string& action, bool hidden) { setEnabled(action, !hidden); }

void LinuxMenuBar::setChecked(const std::string& action, bool checked)
{
    if (auto it = actions_.find(action); it != actions_.end())
        for (auto& a : it->second)
            if (g_action_get_state_type(G_ACTION(a->gobj())))
                a->set_state(Glib::Variant<bool>::create(checked));
}

void LinuxMenuBar::performStandard(const std::string& action)
{
    if (const EditCommand* command = editCommand(action)) {
        GtkWidget* focus = focusedWidget(app_);
        if (!focus)
            return;
        // A page takes the command from WebKit even when the focus is on a widget inside the view;
        // elsewhere the focused widget's own action is used, and nothing happens if it has none.
        if (WebKitWebView* view = enclosingWebView(focus))
            webkit_web_view_execute_editing_command(view, command->webKit);
        else
            gtk_widget_activate_action(focus, command->widget, nullptr);
        return;
    }
    Gtk::Window* window = app_->get_active_window();
    if (action == "orderFrontStandardAboutPanel") {
        auto* about = new Gtk::AboutDialog();
        about->set_program_name("Orvel");
        about->set_logo_icon_name("com.orvel.ai.mac");
        about->set_comments("A study assistant for students");
        if (window)
            about->set_transient_for(*window);
        about->set_hide_on_close(true);
        // The dialog belongs to no one else, so hiding it, which closing does, ends its life. The
        // delete waits for an idle call because the dialog is still emitting its hide signal here.
        about->signal_hide().connect([about] { Glib::signal_idle().connect_once([about] { delete about; }); });
        about->present();
    } else if (action == "performClose") {
        if (window)
            window->close();
    } else if (action == "performMiniaturize") {
        if (window)
            window->minimize();
    } else if (action == "performZoom") {
        if (window)
            window->is_maximized() ? window->unmaximize() : window->maximize();
    } else if (action == "toggleFullScreen") {
        if (window)
            window->is_fullscreen() ? window->unfullscreen() : window->fullscreen();
    } else if (action == "arrangeInFront") {
        // The active window is presented again after the others, so that it ends up in front.
        for (auto* w : app_->get_windows())
            if (w->get_visible())
                w->present();
        if (window)
            window->present();
    } else {
        Log::write("warn", "The menu command " + action + " is not available on this desktop.");
    }
}

} // namespace orvel
