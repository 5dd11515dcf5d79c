#pragma once

#include "OrvelCore/Settings/SettingsModel.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Gtk {
class Widget;
} // namespace Gtk

namespace orvel {

class ScreenPermissions;

// What each settings pane shows, as plain values computed from the model,
// so that every choice of row can be checked without a display. The view
// draws exactly these.
namespace settingsrows {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};
// The fixed size of a pane.
Size size(SettingsPane pane);

// A display-only row: a title and its value.
struct Labelled {
    std::string title;
    std::string value;
    bool operator==(const Labelled&) const = default;
};

struct General {
    std::string toggle;
    bool on = false;
    std::string caption;
    std::string header;
    std::vector<Labelled> shortcuts; // title and keys
};
General general(const SettingsModel& model);

struct Account {
    std::string title;                // "Signed in as"
    std::string name;                 // the name, or "Your account"
    std::optional<std::string> email; // only when there is one
    std::string signOut;
};
Account account(const SettingsModel& model);

struct Canvas {
    // Connected: the school is known.
    bool connected = false;
    std::vector<Labelled> rows; // School, Canvas account (when known), Last synced
    std::string toggle;
    bool on = false;
    std::vector<std::string> leadingButtons; // "Sync Now", "Open Canvas"
    std::string trailingButton;              // "More Canvas Settings…"
    // Not connected.
    std::string notice;
    std::string connectButton;
};
// `now` in seconds since 1970, for the "Last synced" phrase.
Canvas canvas(const SettingsModel& model, double now);

struct Permission {
    std::string title;
    std::string detail;
    bool granted = false;
    // What the row says: "Allowed", or why nothing can be allowed here.
    std::string status;
    bool operator==(const Permission&) const = default;
};
struct Computer {
    std::string intro;
    std::vector<Permission> permissions; // Accessibility, Screen Recording
};
// Read from the desktop each time the pane is drawn; no permissions at all
// counts as none granted.
Computer computer(ScreenPermissions* permissions);

// `then` relative to `now` (both seconds since 1970) in the largest whole
// unit: "now", "1 minute ago", "2 hours ago", "in 3 days".
std::string relativeTime(double then, double now);

} // namespace settingsrows

// One pane of the settings window over the model; it keeps no state of its
// own and redraws on every change of the model.
class SettingsView {
public:
    SettingsView(SettingsModel& model, SettingsPane pane);
    ~SettingsView();
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    Gtk::Widget& widget();
    SettingsPane pane() const { return pane_; }
    // Draws the pane again from the model (and the desktop's permissions).
    void redraw();

    struct Impl;

private:
    SettingsPane pane_;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvel
