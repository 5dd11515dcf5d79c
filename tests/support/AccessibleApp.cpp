/*
 * Looks up a process's windows in the AT-SPI desktop by process id, then reads or presses what is
 * in them. The public methods hand callbacks to `eachWindow`, which goes over the top-level
 * elements, and `press` and `texts` search each window's visible tree with `walk`. Only the
 * process id is kept between calls, so each call looks the windows up anew. Elements passed to a
 * callback are released once it returns, so a callback must not keep one without taking its own
 * reference.
 */
#include "support/AccessibleApp.h"

#include <atspi/atspi.h>

#include <functional>

namespace orvel::test {

namespace {

// Copies the text and frees the original, so it must be given strings the caller owns. Null
// becomes an empty string.
std::string owned(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// GTK 4.8 marks only windows as showing; their contents are visible.
bool showing(AtspiAccessible* node)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool yes = states
                     && (atspi_state_set_contains(states, ATSPI_STATE_SHOWING)
                         || atspi_state_set_contains(states, ATSPI_STATE_VISIBLE));
    if (states)
        g_object_unref(states);
    return yes;
}

// Calls `visit` on the program's top-level elements (taking no reference).
void eachWindow(int pid, const std::function<void(AtspiAccessible*)>& visit)
{
    // Runs once per process. `atspi_init` answers 0 on success and 1 when it was already
    // initialised, so both count as ready.
    static const bool ready = atspi_init() >= 0;
    if (!ready)
        return;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            // Drops what AT-SPI has cached for the program, so that elements changed since an
            // earlier call are not read from old data.
            atspi_accessible_clear_cache(app);
            const gint count = atspi_accessible_get_child_count(app, nullptr);
            for (gint w = 0; w < count; ++w)
                if (AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr)) {
                    visit(window);
                    g_object_unref(window);
                }
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
}

// Depth first over the showing part of a tree; `visit` answers true to stop.
bool walk(AtspiAccessible* node, const std::function<bool(AtspiAccessible*)>& visit, int depth = 0)
{
    // A hidden element hides its whole subtree from the search. The depth limit bounds the
    // recursion: the window is depth 0, and nothing below depth 40 is visited.
    if (depth > 40 || !showing(node))
        return false;
    if (visit(node))
        return true;
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        const bool stop = walk(child, visit, depth + 1);
        // Released before `stop` is looked at, so both ways out give the reference back.
        g_object_unref(child);
        if (stop)
            return true;
    }
    return false;
}

} // namespace

AccessibleApp::AccessibleApp(int pid) : pid_(pid) {}

bool AccessibleApp::press(const std::string& name, const std::string& title)
{
    bool pressed = false;
    eachWindow(pid_, [&](AtspiAccessible* window) {
        // `eachWindow` can't be stopped early, so once a button is pressed the remaining windows
        // are passed over here. An empty title accepts any window.
        if (pressed || (!title.empty() && owned(atspi_accessible_get_name(window, nullptr)) != title))
            return;
        walk(window, [&](AtspiAccessible* node) {
            // `rfind` from position 0 tests the start of the name alone: "Save" finds "Save as"
            // but not "Don't Save".
            if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PUSH_BUTTON
                || owned(atspi_accessible_get_name(node, nullptr)).rfind(name, 0) != 0)
                return false;
            if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
                pressed = atspi_action_do_action(action, 0, nullptr);
                g_object_unref(action);
            }
            // The first button that fits ends the search of this window, even if its action
            // failed; `pressed` then stays false and the next window is tried.
            return true;
        });
    });
    return pressed;
}

std::vector<std::string> AccessibleApp::texts(const std::string& title)
{
    std::vector<std::string> out;
    eachWindow(pid_, [&](AtspiAccessible* window) {
        if (owned(atspi_accessible_get_name(window, nullptr)) != title)
            return;
        walk(window, [&](AtspiAccessible* node) {
            if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_TEXT)
                if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
                    // The count is in characters, as are the offsets of `get_text`, so 0 to
                    // `count` takes the whole text even when it isn't ASCII.
                    const gint count = atspi_text_get_character_count(text, nullptr);
                    out.push_back(owned(atspi_text_get_text(text, 0, count, nullptr)));
                    g_object_unref(text);
                }
            // Never stops the walk, so the texts come out in tree order.
            return false;
        });
    });
    return out;
}

std::vector<std::string> AccessibleApp::windows()
{
    std::vector<std::string> out;
    eachWindow(pid_, [&](AtspiAccessible* window) {
        if (showing(window))
            out.push_back(owned(atspi_accessible_get_name(window, nullptr)));
    });
    return out;
}

} // namespace orvel::test
