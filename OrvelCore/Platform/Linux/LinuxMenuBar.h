#pragma once

#include "OrvelCore/Platform/MenuBar.h"

#include <gtkmm.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvel {

// The menu bar of a Gtk::Application: a GMenu with one "app." action per
// program action (with its shortcuts), shown by the application's windows.
// Standard actions act on the focused window: editing commands go to the
// focused web view or text field, and their shortcuts are only shown, so
// that the focused widget keeps handling its own keys.
class LinuxMenuBar final : public MenuBarHost {
public:
    // `quit` runs the program's quit sequence.
    LinuxMenuBar(Glib::RefPtr<Gtk::Application> app, std::function<void()> quit);
    ~LinuxMenuBar() override;

    void install(const std::vector<Menu>& menus, std::function<void(const std::string& action)> perform) override;
    void setEnabled(const std::string& action, bool enabled) override;
    void setHidden(const std::string& action, bool hidden) override;
    void setChecked(const std::string& action, bool checked) override;

    Glib::RefPtr<Gio::Menu> model() const { return bar_; }
    // The GAction names ("app.NAME") that carry a program action.
    std::vector<std::string> actionNames(const std::string& action) const;

private:
    Glib::RefPtr<Gio::MenuItem> makeItem(const MenuItem& item, const std::map<std::string, bool>& hasKeys,
                                         std::map<std::string, int>& seen);
    void performStandard(const std::string& action);

    Glib::RefPtr<Gtk::Application> app_;
    std::function<void()> quit_;
    std::function<void(const std::string&)> perform_;
    Glib::RefPtr<Gio::Menu> bar_;
    std::map<std::string, std::vector<Glib::RefPtr<Gio::SimpleAction>>> actions_;
    std::vector<std::string> added_;
};

} // namespace orvel
