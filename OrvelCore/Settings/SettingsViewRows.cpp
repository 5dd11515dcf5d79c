/*
 * Turns the model's fields into the exact texts, flags and rows of each pane, without touching a
 * widget. The functions keep no state between calls: the model is passed in, and so are the
 * current time and the desktop's permissions where a pane needs them, so the same input gives the
 * same rows. SettingsView calls one of them on each build and draws what it returns.
 */
#include "OrvelCore/Platform/ScreenPermissions.h"
#include "OrvelCore/Settings/SettingsView.h"

#include <cmath>

namespace orvel::settingsrows {

// These are outer sizes with the view's margins included. The width is the same throughout, so
// changing panes alters only the height; the last return covers a value outside the enumerators.
Size size(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return {520, 395};
    case SettingsPane::account:
        return {520, 190};
    case SettingsPane::canvas:
        return {520, 215};
    case SettingsPane::computer:
        return {520, 270};
    }
    return {520, 190};
}

General general(const SettingsModel& model)
{
    General g;
    g.toggle = "Open Orvel at login";
    g.on = model.openAtLogin;
    g.caption = "Orvel stays in the system tray when its windows are closed, and syncs Canvas once a day.";
    g.header = "Keyboard shortcuts";
    // Text for display only; nothing here binds these keys, so a changed shortcut has to be
    // changed in this list as well.
    g.shortcuts = {{"Ask about my screen", "Ctrl+Alt+L"},
                   {"Let Orvel do it", "Ctrl+Alt+K"},
                   {"New chat", "Ctrl+N"},
                   {"Open Canvas", "Shift+Ctrl+K"},
                   {"Sync Canvas now", "Shift+Ctrl+S"}};
    return g;
}

Account account(const SettingsModel& model)
{
    Account a;
    a.title = "Signed in as";
    a.name = model.name.empty() ? "Your account" : model.name;
    if (!model.email.empty())
        a.email = model.email;
    a.signOut = "Sign Out";
    return a;
}

Canvas canvas(const SettingsModel& model, double now)
{
    Canvas c;
    // The school name alone decides whether Canvas counts as connected. A known account or sync
    // time without a school still gives the notice, and the rows and `leadingButtons` stay empty.
    if (model.school.empty()) {
        c.notice = "Canvas isn't connected yet.";
        c.connectButton = "Connect Canvas…";
        return c;
    }
    c.connected = true;
    c.rows.push_back({"School", model.school});
    if (!model.canvasAccount.empty())
        c.rows.push_back({"Canvas account", model.canvasAccount});
    // "Not yet" also appears when the newest finished sync has no recorded time, since the model
    // then leaves `lastSync` empty.
    c.rows.push_back({"Last synced", model.lastSync ? relativeTime(*model.lastSync, now) : "Not yet"});
    c.toggle = "Sync automatically once a day";
    c.on = model.autoSync;
    c.leadingButtons = {"Sync Now", "Open Canvas"};
    c.trailingButton = "More Canvas Settings…";
    return c;
}

Computer computer(ScreenPermissions* permissions)
{
    Computer c;
    c.intro = "Ask about my screen and Let Orvel do it work in Orvel's own browser without any permission. "
              "For other apps, your desktop must allow these:";
    // On this desktop nothing is granted by the student: X11 lets every
    // program read the accessibility bus and take pictures, and other
    // desktops offer no way at all. The rows say which it is.
    auto row = [](std::string title, std::string detail, bool granted) {
        return Permission{std::move(title), std::move(detail), granted,
                          granted ? "Allowed" : "Not available on this desktop"};
    };
    // The null test must come first, as it keeps the call from being made without an object.
    c.permissions.push_back(row("Accessibility", "Read the window you ask about, and use the mouse and keyboard",
                                permissions && permissions->accessibilityTrusted()));
    c.permissions.push_back(row("Screen Recording", "See the screen while Orvel works in other apps",
                                permissions && permissions->screenCaptureAllowed()));
    return c;
}

std::string relativeTime(double then, double now)
{
    const double delta = then - now;
    // Whole seconds, rounded down, so a difference of less than one second in either direction
    // fits no unit and ends as "now".
    const double seconds = std::floor(std::fabs(delta));
    struct Unit {
        const char* name;
        double length;
    };
    static const Unit units[] = {{"year", 365 * 86400.0}, {"month", 30 * 86400.0}, {"week", 7 * 86400.0},
                                 {"day", 86400.0},        {"hour", 3600.0},        {"minute", 60.0},
                                 {"second", 1.0}};
    // The first unit that fits at least once wins, so the table must stay sorted from longest to
    // shortest. The count is cut off, not rounded: 119 seconds in the past give "1 minute ago".
    // With months of 30 days and years of 365, 360 days give "12 months ago".
    for (const Unit& unit : units) {
        const long long count = static_cast<long long>(seconds / unit.length);
        if (count < 1)
            continue;
        std::string amount = std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
        return delta < 0 ? amount + " ago" : "in " + amount;
    }
    return "now";
}

} // namespace orvel::settingsrows
