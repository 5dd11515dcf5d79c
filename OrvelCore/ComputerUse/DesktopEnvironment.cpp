/*
 * Takes pictures of one monitor and turns the agent's actions into pointer, wheel and key events,
 * refusing programs on the off-limits list. Input methods start with checkFrontApp(), and those
 * that press or scroll at a point also call checkTarget(), before anything is posted. screenshot()
 * keeps its monitor in display_, which point() and scroll() measure against afterwards. navigate()
 * and openApp() go through the desktop service and apply checks of their own. The accessibility
 * queries answer with a fallback when they fail, and releaseAll() lets go of what a stopped action
 * still holds.
 */
#include "OrvelCore/ComputerUse/DesktopEnvironment.h"

#include "OrvelCore/Foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace orvel {

namespace {

constexpr const char* kNoInput = "Orvel can't use the mouse and keyboard on this desktop.";
constexpr const char* kUnknownFront = "Orvel can't tell which app is in front, so it won't use the mouse or keyboard.";
constexpr const char* kUnknownTarget = "Orvel can't tell which app that window belongs to, so it won't click there.";
constexpr const char* kNoScreen = "Orvel couldn't find your screen.";
constexpr const char* kUnreadable = "Orvel couldn't read the screen.";
constexpr const char* kWebOnly = "Orvel only opens web addresses here.";

size_t utf16Units(const std::u32string& s)
{
    // Code points above 0xFFFF need a surrogate pair in UTF-16, so "a" followed by an emoji at
    // 0x1F600 counts as 1 + 2 = 3.
    size_t n = 0;
    for (char32_t c : s)
        n += c > 0xFFFF ? 2 : 1;
    return n;
}

// A desktop id without ".desktop", lower-cased.
std::string bare(std::string name)
{
    // "Org.Gnome.Terminal.desktop" becomes "org.gnome.terminal". A name that is nothing but the
    // suffix is kept, so the result is empty only for empty input.
    name = text::lowercased(name);
    constexpr std::string_view suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// Accessible names and texts as one label: single spaces, at most 160
// characters.
std::string joinedLabel(const std::vector<std::string>& parts)
{
    // The cut comes after joining, so the spaces count towards the limit. If all parts are empty
    // the label is an empty string.
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        if (!joined.empty())
            joined += ' ';
        joined += part;
    }
    return text::prefix(joined, 160);
}

} // namespace

// isOffLimits() lower-cases a name and strips ".desktop" before looking it up here, so entries
// must be written in that form; one with a capital letter would never match.
const std::vector<std::string>& DesktopEnvironment::offLimitsNames()
{
    static const std::vector<std::string> names{
        // Terminals (gnome-terminal's windows belong to its server).
        "gnome-terminal", "gnome-terminal-server", "terminal", "kgx", "console", "ptyxis", "konsole", "xterm",
        "uxterm", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "tilix", "terminator", "alacritty",
        "kitty", "foot", "footclient", "wezterm", "wezterm-gui", "urxvt", "rxvt", "st", "st-256color", "guake",
        "tilda", "yakuake", "warp", "warp-terminal", "x-terminal-emulator", "sakura", "terminology",
        "cool-retro-term",
        // Settings.
        "gnome-control-center", "settings", "systemsettings", "systemsettings5", "xfce4-settings-manager",
        "cinnamon-settings", "mate-control-center", "lxqt-config",
        // Secret stores.
        "seahorse", "keepassxc", "keepass2", "keepass", "secrets", "kwalletmanager", "kwalletmanager5",
        "1password", "bitwarden", "passwords",
        // System tools and authentication prompts.
        "gnome-system-monitor", "plasma-systemmonitor", "ksysguard", "mate-system-monitor", "xfce4-taskmanager",
        "lxtask", "gnome-disks", "gparted", "synaptic", "polkit-gnome-authentication-agent-1",
        "polkit-kde-authentication-agent-1", "polkit-mate-authentication-agent-1", "lxpolkit", "pkexec",
        // Launchers that run commands.
        "krunner", "xfce4-appfinder", "gmrun", "rofi", "dmenu", "ulauncher", "albert",
        // This program.
        "orvel"};
    return names;
}

// One matching field is enough. The shown name (app.name) is not among the compared fields, which
// is why openApp() makes a second call for it.
bool DesktopEnvironment::isOffLimits(const AppIdentity& app) const
{
    // A selfPid of zero turns this test off; without that condition, an app whose pid is also zero
    // would count as this program.
    if (services_.selfPid && app.pid == services_.selfPid)
        return true;
    static const std::set<std::string> names(offLimitsNames().begin(), offLimitsNames().end());
    for (const std::string* field : {&app.executable, &app.wmInstance, &app.wmClass, &app.applicationID}) {
        if (field->empty())
            continue;
        // For "org.gnome.Terminal.desktop" this gives "org.gnome.terminal", which is not listed,
        // but its last part "terminal" is.
        const std::string name = bare(*field);
        if (names.count(name))
            return true;
        // Reverse-domain ids ("org.gnome.Terminal") by their last part.
        if (auto dot = name.rfind('.'); dot != std::string::npos && names.count(name.substr(dot + 1)))
            return true;
    }
    return false;
}

DesktopEnvironment::DesktopEnvironment(Services services) : services_(std::move(services)) {}

ComputerEnvironment::Where DesktopEnvironment::whereNow() const
{
    Where where;
    if (services_.desktop) {
        const WindowOwner focus = services_.desktop->focusOwner();
        // With no desktop, no focused window or no name, the app is left as Where initialises it;
        // nothing is thrown.
        if (focus.window && !focus.app.name.empty())
            where.app = focus.app.name;
    }
    return where;
}

std::string DesktopEnvironment::refusal(const AppIdentity& app) const
{
    return "Orvel doesn't work in " + (app.name.empty() ? std::string("that app") : app.name) + ".";
}

// Throws unless both the poster and the desktop are there, so code that runs after a successful
// call can use services_.desktop without testing it again.
InputPoster& DesktopEnvironment::poster() const
{
    if (!services_.poster || !services_.desktop)
        throw ComputerError(kNoInput);
    return *services_.poster;
}

void DesktopEnvironment::checkFrontApp() const
{
    // Called only for its exception: it must come before the desktop is used on the next line.
    poster();
    const WindowOwner focus = services_.desktop->focusOwner();
    // Focus on the root window or the desktop is nobody's; a client window
    // whose owner cannot be told may be anything, a terminal included.
    if (!focus.window)
        return;
    if (!focus.app.identified())
        throw ComputerError(kUnknownFront);
    if (isOffLimits(focus.app))
        throw ComputerError(refusal(focus.app));
}

// Uses services_.desktop without a test of its own, so callers run checkFrontApp() first.
void DesktopEnvironment::checkTarget(SurfacePoint at) const
{
    // A click on a window behind the front one raises it and goes there.
    const WindowOwner owner =
        services_.desktop->ownerAt(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.y)));
    if (!owner.window)
        return;
    if (!owner.app.identified())
        throw ComputerError(kUnknownTarget);
    if (isOffLimits(owner.app))
        throw ComputerError(refusal(owner.app));
}

void DesktopEnvironment::moveTo(SurfacePoint at)
{
    // Rounds down just as checkTarget() does, so the pixel that was checked is the pixel the
    // pointer goes to. A plain cast would round towards zero: -0.5 would become 0 instead of -1,
    // which matters on a monitor left of or above the origin.
    poster().motion(static_cast<int>(std::floor(at.x)), static_cast<int>(std::floor(at.y)));
}

SurfacePoint DesktopEnvironment::point(int x, int y) const
{
    // Coordinates from the agent refer to the picture it was last sent, so that picture's monitor
    // is used even if the pointer has since moved to another one. The primary monitor stands in
    // until a first picture is taken.
    std::optional<ScreenRect> frame = display_;
    if (!frame && services_.desktop)
        frame = services_.desktop->primaryMonitor();
    const ScreenRect r = frame.value_or(ScreenRect{});
    return gridPoint(x, y, {double(r.x), double(r.y), double(r.width), double(r.height)});
}

Task<std::string> DesktopEnvironment::screenshot()
{
    if (!services_.desktop)
        throw ComputerError(kNoScreen);
    const auto monitor = services_.desktop->monitorUnderPointer();
    if (!monitor)
        throw ComputerError(kNoScreen);
    // Set before the capture is awaited, so point() and scroll() switch to this monitor even when
    // the capture then fails.
    display_ = *monitor;
    // Neither this program's panels nor what an off-limits program shows
    // (a terminal's output, a password manager) goes into the picture.
    std::vector<ScreenRect> paintOut;
    for (const DesktopWindow& window : services_.desktop->windows())
        if (isOffLimits(window.app))
            paintOut.push_back(window.frame);
    WindowPicture picture = co_await services_.desktop->capture(*monitor, std::move(paintOut));
    co_return uploadedPicture(std::move(picture), kUnreadable);
}

Task<void> DesktopEnvironment::click(SurfacePoint at, ComputerMouseButton button, int count)
{
    // Both checks come before the pointer moves, so a refused click posts nothing at all.
    checkFrontApp();
    checkTarget(at);
    // These are X button numbers: 1 is left, 2 is middle and 3 is right.
    const unsigned number = button == ComputerMouseButton::left ? 1 : button == ComputerMouseButton::middle ? 2 : 3;
    moveTo(at);
    co_await pause(services_.sleep, kClickPause);
    // X programs count clicks by their timing, so presses without a pause
    // between them make a double or triple click.
    for (int i = 1; i <= clampedClickCount(count); ++i) {
        poster().button(number, true);
        poster().button(number, false);
    }
}

Task<void> DesktopEnvironment::mouse(SurfacePoint at, bool down)
{
    checkFrontApp();
    // Only a press is tested against the window under the pointer. A release is let through
    // wherever the pointer is, provided the front app passes.
    if (down)
        checkTarget(at);
    moveTo(at);
    poster().button(1, down);
    co_return;
}

Task<void> DesktopEnvironment::move(SurfacePoint to)
{
    // Moving presses nothing, so the window at the destination is not checked.
    checkFrontApp();
    moveTo(to);
    co_return;
}

Task<void> DesktopEnvironment::drag(SurfacePoint from, SurfacePoint to)
{
    checkFrontApp();
    // Both ends are checked before the button goes down; a refusal after the press would leave it
    // held.
    checkTarget(from);
    checkTarget(to);
    moveTo(from);
    poster().button(1, true);
    for (int i = 1; i <= kDragSteps; ++i) {
        moveTo(along(from, to, i, kDragSteps));
        // A stop leaves the button down here; the end of the run lets go
        // of it (releaseAll).
        co_await pause(services_.sleep, kDragPause);
    }
    // Puts the pointer on the exact end point before the release, whatever the last intermediate
    // step came to.
    moveTo(to);
    poster().button(1, false);
}

int DesktopEnvironment::wheelClicks(double pixels)
{
    // NaN has to be caught here, because lround() gives no defined result for it.
    if (pixels == 0 || std::isnan(pixels))
        return 0;
    // The lower bound makes small movements count: a tenth of kPixelsPerWheelClick rounds to 0 and
    // is raised to 1. The sign is dropped for the rounding and put back on return.
    const int clicks = std::clamp(static_cast<int>(std::lround(std::fabs(pixels) / kPixelsPerWheelClick)), 1,
                                  kMaxWheelClicks);
    return pixels < 0 ? -clicks : clicks;
}

Task<void> DesktopEnvironment::scroll(SurfacePoint at, double dx, double dy)
{
    checkFrontApp();
    checkTarget(at);
    moveTo(at);
    // dx and dy are fractions of the display, and these sizes turn them into pixels. The fixed
    // numbers serve until a picture has set display_.
    const double height = display_ ? display_->height : 900;
    const double width = display_ ? display_->width : 1440;
    // The wheel moves the content: a negative vertical wheel delta scrolls
    // down (button 5), a negative horizontal one to the right (button 7).
    const int vertical = wheelClicks(-dy * height);
    // With dx = 0.25 on a width of 1440 this passes -360, so the result is negative and the loop
    // below presses button 7, to the right.
    const int horizontal = wheelClicks(-dx * width);
    for (int i = 0; i < std::abs(vertical); ++i) {
        const unsigned b = vertical < 0 ? 5 : 4;
        // X reports wheel movement as buttons, so each click of the wheel is a full press and
        // release.
        poster().button(b, true);
        poster().button(b, false);
    }
    for (int i = 0; i < std::abs(horizontal); ++i) {
        const unsigned b = horizontal < 0 ? 7 : 6;
        poster().button(b, true);
        poster().button(b, false);
    }
    co_return;
}

std::vector<std::u32string> DesktopEnvironment::typingRuns(const std::string& value)
{
    std::vector<std::u32string> runs;
    std::u32string run;
    // Going by graphemes keeps a base character and its combining marks, or a joined emoji, in the
    // same run.
    for (const std::string& g : text::graphemes(value)) {
        const std::u32string cluster = text::codePoints(g);
        // The limit is in UTF-16 units: with one unit of room left, a two-unit emoji starts the
        // next run. A single cluster longer than the limit still goes out whole, as a run of its
        // own, because an empty run is never flushed.
        if (!run.empty() && utf16Units(run) + utf16Units(cluster) > kTypingRun) {
            runs.push_back(std::move(run));
            // A moved-from string has an unspecified value, so it is emptied before it is used
            // again.
            run.clear();
        }
        run += cluster;
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    return runs;
}

Task<void> DesktopEnvironment::type(std::string value)
{
    // Empty text yields no runs, so this is the only check made in that case.
    checkFrontApp();
    for (const std::u32string& run : typingRuns(value)) {
        // The focus may have moved to another program since the last run.
        checkFrontApp();
        // A failure ends the typing here; runs already sent stay in the document.
        if (!poster().typeText(run))
            throw ComputerError("Orvel couldn't type that text on this keyboard.");
        co_await pause(services_.sleep, kTypingPause);
    }
}

Task<void> DesktopEnvironment::key(KeyStroke stroke, KeyPhase phase)
{
    checkFrontApp();
    const KeyStroke::Keysyms keys = stroke.keysyms();
    // Refused before any modifier goes down, so nothing has to be undone. A modifier-only stroke
    // may have no main key and is let through.
    if (!stroke.isModifierOnly && keys.key == 0)
        throw ComputerError("Orvel can't press that key here.");
    InputPoster& input = poster();
    // A phase that is neither up nor down runs both halves and makes a complete keystroke. With
    // down alone the keys stay held until a later up or releaseAll().
    if (phase != KeyPhase::up) {
        for (uint32_t modifier : keys.modifiers)
            input.key(modifier, true);
        if (keys.key && !input.key(keys.key, true)) {
            // The modifiers are already down at this point; left that way, they would alter
            // whatever is typed or clicked next.
            for (auto it = keys.modifiers.rbegin(); it != keys.modifiers.rend(); ++it)
                input.key(*it, false);
            throw ComputerError("Orvel can't press that key on this keyboard.");
        }
    }
    if (phase != KeyPhase::down) {
        if (keys.key)
            input.key(keys.key, false);
        // Modifiers come up in reverse order and after the main key: Ctrl, Shift, T down is
        // followed by T, Shift, Ctrl up.
        for (auto it = keys.modifiers.rbegin(); it != keys.modifiers.rend(); ++it)
            input.key(*it, false);
    }
    co_return;
}

Task<void> DesktopEnvironment::navigate(Url url, NavigationDirection direction)
{
    const std::string scheme = text::lowercased(url.scheme());
    // Going back or forward is refused along with other schemes such as file:, since this
    // environment can only hand a new address to the desktop.
    if (direction != NavigationDirection::to || (scheme != "https" && scheme != "http"))
        throw ComputerError(kWebOnly);
    if (!services_.desktop)
        throw ComputerError(kWebOnly);
    services_.desktop->openAddress(url.text());
    co_return;
}

Task<void> DesktopEnvironment::openApp(std::string requested)
{
    std::string name = text::trimmed(requested);
    for (size_t at; (at = name.find(".app")) != std::string::npos;)
        name.erase(at, 4);
    // Trimmed again because cutting the suffix can expose a space: "Files .app" becomes "Files "
    // and then "Files".
    name = text::trimmed(name);
    // Only names: a path could reach any program on the disk.
    if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos
        || name.front() == '.')
        throw ComputerError("Orvel only opens apps by their name.");
    const std::string wanted = text::lowercased(name);
    std::optional<DesktopApp> found;
    if (services_.desktop) {
        const auto apps = services_.desktop->applications();
        // A shown name first, then an entry id or program name.
        for (const DesktopApp& app : apps)
            if (text::lowercased(app.name) == wanted) {
                found = app;
                break;
            }
        // A separate pass, so that an exact shown name later in the list wins over an id match
        // earlier in it.
        if (!found)
            for (const DesktopApp& app : apps) {
                const std::string id = bare(app.id);
                const auto dot = id.rfind('.');
                // "nautilus" finds the id "org.gnome.Nautilus.desktop" through its last part.
                if (id == wanted || (dot != std::string::npos && id.substr(dot + 1) == wanted)
                    || text::lowercased(app.executable) == wanted) {
                    found = app;
                    break;
                }
            }
    }
    // Also reached when there is no desktop, which keeps the launch below from using a null
    // service.
    if (!found)
        throw ComputerError("There's no app called " + name + " on this computer.");
    // Nothing is running yet, so there is no pid or window class to go by; the entry's own names
    // are judged, and its shown name is tried separately.
    AppIdentity identity;
    identity.name = found->name;
    identity.executable = found->executable;
    identity.applicationID = found->id;
    if (isOffLimits(identity) || isOffLimits(AppIdentity{0, {}, {}, {}, {}, found->name}))
        throw ComputerError("Orvel doesn't work in " + name + ".");
    co_await services_.desktop->launch(*found);
}

Task<std::optional<std::string>> DesktopEnvironment::label(SurfacePoint at)
{
    if (!services_.desktop)
        co_return std::nullopt;
    std::vector<std::string> parts;
    try {
        parts = co_await services_.desktop->accessibleTextAt(static_cast<int>(std::floor(at.x)),
                                                            static_cast<int>(std::floor(at.y)));
    } catch (...) {
        // No value means the label could not be read, whereas an empty string means the query
        // worked and found no text.
        co_return std::nullopt;
    }
    co_return joinedLabel(parts);
}

bool DesktopEnvironment::typesIntoPassword(const FocusedElement& focus)
{
    using Kind = FocusedElement::Kind;
    switch (focus.kind) {
    case Kind::password:
        return true;
    // A toolkit may keep the focus on a part of a field that it does not
    // show to accessibility; in a window with a password field that part
    // may be the password's, so typing is refused there.
    case Kind::unseen:
        return focus.mayHavePassword;
    // A program that tells nothing, and every other focus, cannot be a
    // password field as far as anyone can know.
    default:
        return false;
    }
}

Task<bool> DesktopEnvironment::typingIntoPassword()
{
    if (!services_.desktop)
        co_return false;
    try {
        co_return typesIntoPassword(co_await services_.desktop->focusedElement(false));
    } catch (...) {
        // A failed query gives the same answer as a program that tells nothing about its focus.
        co_return false;
    }
}

Task<ControlInfo> DesktopEnvironment::focusedControl()
{
    ControlInfo info;
    if (!services_.desktop)
        co_return info;
    try {
        const FocusedElement focus = co_await services_.desktop->focusedElement(true);
        // The label is set only when there is something to show; otherwise, and after a failed
        // query, the caller gets info as it was initialised.
        if (!focus.pressed.empty())
            info.label = joinedLabel(focus.pressed);
    } catch (...) {
    }
    co_return info;
}

void DesktopEnvironment::releaseAll()
{
    // Uses the service directly instead of poster(), which would throw when the desktop is absent.
    // No front-app check is made either, so held keys and buttons are let go whichever program has
    // the focus.
    if (services_.poster)
        services_.poster->releaseAll();
}

} // namespace orvel
