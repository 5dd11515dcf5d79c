/*
 * Sends synthetic keys, buttons and pointer motion through XTest, and watches presses on the
 * desktop through X Input 2. The two classes meet in a shared ledger: the poster notes each press
 * before sending it, and the source consumes that note to tell the program's own input from the
 * student's. To type a character no key offers, the poster lends it a spare keycode and takes it
 * back after a delay. aimed checks the target window and posts while the server is grabbed, so the
 * target can't change in between.
 */
#include "OrvelCore/Platform/Linux/X11Input.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace orvel {

namespace {

// An empty name selects $DISPLAY. The caller has to close the result.
Display* openDisplay(const std::string& name)
{
    return XOpenDisplay(name.empty() ? nullptr : name.c_str());
}

} // namespace

std::unique_ptr<XTestInputPoster> XTestInputPoster::open(std::shared_ptr<OwnInputLedger> ledger,
                                                         const std::string& name)
{
    Display* display = openDisplay(name);
    if (!display)
        return nullptr;
    int event, error, major, minor;
    // Without the XTest extension nothing can be posted, so the connection is given up at once.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::unique_ptr<XTestInputPoster>(new XTestInputPoster(display, std::move(ledger)));
}

XTestInputPoster::XTestInputPoster(Display* display, std::shared_ptr<OwnInputLedger> ledger)
    : display_(display), ledger_(std::move(ledger))
{
}

XTestInputPoster::~XTestInputPoster()
{
    // Order matters: held keys are released while their codes still have their meaning, the timer
    // is cancelled because it points at this object, the spare keys are emptied, and only then
    // does the connection close.
    releaseAll();
    if (restoreSource_)
        g_source_remove(restoreSource_);
    restoreSpareKeys();
    XCloseDisplay(display_);
}

namespace {

uint32_t keysymOf(char32_t c)
{
    if (c == U'\n' || c == U'\r')
        return XK_Return;
    if (c == U'\t')
        return XK_Tab;
    if (c == 0x08)
        return XK_BackSpace;
    // For printable Latin-1 the keysym equals the character code. Other characters use X's Unicode
    // range: U+20AC becomes 0x010020AC.
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff))
        return static_cast<uint32_t>(c);
    return 0x01000000u + static_cast<uint32_t>(c);
}

} // namespace

// Returns a keycode that currently produces keysym, remapping one if necessary, or 0 when the
// keyboard has no empty key. typeCharacter keeps recentlyUsed_ in order, which decides who is
// evicted here.
unsigned XTestInputPoster::spareKeycodeFor(uint32_t keysym)
{
    for (const auto& [code, held] : remapped_)
        if (held == keysym)
            return code;
    // The search runs until it has found something. The list stays valid after restoreSpareKeys,
    // which makes those keys empty again.
    if (spare_.empty()) {
        // Keys with no symbols at all, from the top of the range, which
        // layouts leave empty.
        int low = 0, high = 0;
        XDisplayKeycodes(display_, &low, &high);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &perCode);
        if (!map)
            return 0;
        // At most eight keys are collected. The map holds perCode symbols for each key: with low 8
        // and perCode 7, key 10 occupies indices 14 to 20.
        for (int code = high; code >= low && spare_.size() < 8; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                if (map[(code - low) * perCode + i] != NoSymbol)
                    empty = false;
            if (empty)
                spare_.push_back(static_cast<unsigned>(code));
        }
        XFree(map);
        if (spare_.empty())
            return 0;
    }
    unsigned code = 0;
    for (unsigned candidate : spare_)
        if (!remapped_.count(candidate)) {
            code = candidate;
            break;
        }
    if (!code && !recentlyUsed_.empty()) {
        // Every spare key holds a character: the one used longest ago
        // takes the new one.
        code = recentlyUsed_.front();
    }
    if (!code)
        code = spare_.front();
    // The symbol fills both the plain and the Shift level, so Shift doesn't change what the key
    // gives.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(code), 2, syms, 1);
    // The server must have the new mapping before the key events that rely on it are sent.
    XSync(display_, False);
    remapped_[code] = keysym;
    return code;
}

// A program looks up a key's symbol when it handles the event, which can be after it was sent, so
// the mapping has to last a while. Each call replaces the pending timer, and the delay therefore
// counts from the latest text.
void XTestInputPoster::scheduleRestore()
{
    if (restoreSource_)
        g_source_remove(restoreSource_);
    restoreSource_ = g_timeout_add(
        kRestoreDelayMs,
        [](gpointer self) -> gboolean {
            auto* poster = static_cast<XTestInputPoster*>(self);
            // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first; otherwise a
            // later g_source_remove would be given a dead id.
            poster->restoreSource_ = 0;
            poster->restoreSpareKeys();
            return G_SOURCE_REMOVE;
        },
        this);
}

void XTestInputPoster::restoreSpareKeys()
{
    for (const auto& [code, keysym] : remapped_) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display_, static_cast<int>(code), 2, none, 1);
    }
    if (!remapped_.empty())
        XSync(display_, False);
    // recentlyUsed_ lists keys that hold a character, so it is emptied along with the mappings.
    remapped_.clear();
    recentlyUsed_.clear();
}

bool XTestInputPoster::typeCharacter(char32_t c)
{
    const uint32_t keysym = keysymOf(c);
    KeyCode code = XKeysymToKeycode(display_, keysym);
    // Which level of the key gives the character: 0 plain, 1 Shift, 2
    // AltGr, 3 Shift and AltGr (in the first group).
    int level = -1;
    // XKeysymToKeycode can find the symbol in any group or level, but only the first four levels
    // of the first group can be reached with Shift and AltGr, so the level is looked up
    // separately.
    if (code)
        for (int l = 0; l < 4; ++l)
            if (XkbKeycodeToKeysym(display_, code, 0, l) == keysym) {
                level = l;
                break;
            }
    const KeyCode altGr = XKeysymToKeycode(display_, XK_ISO_Level3_Shift);
    bool viaSpare = false;
    // A spare key is needed when no key has the symbol, when it lies outside those four levels, or
    // when it needs AltGr and the layout has no such key.
    if (!code || level < 0 || (level >= 2 && !altGr)) {
        code = static_cast<KeyCode>(spareKeycodeFor(keysym));
        if (!code)
            return false;
        level = 0;
        viaSpare = true;
    }
    bool shift = level == 1 || level == 3;
    // Caps Lock turns the case of letters around: compensate with Shift.
    XkbStateRec state;
    if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) && !viaSpare) {
        KeySym lower = 0, upper = 0;
        XConvertCase(keysym, &lower, &upper);
        // Only letters have two cases. With Caps Lock on, "a" at level 0 gets Shift and "A" at
        // level 1 loses it, while a digit is left as it was.
        if (lower != upper)
            shift = !shift;
    }
    const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
    const bool needAltGr = level >= 2;
    // Modifiers the student or an earlier stroke holds would change the
    // level: only Shift and AltGr are set here, around the key.
    if (shift && shiftCode)
        keycode(shiftCode, true);
    if (needAltGr)
        keycode(altGr, true);
    // Modifiers go down before the key and come up after it in reverse order. Level 3 gives Shift,
    // AltGr, key down, key up, AltGr, Shift.
    keycode(code, true);
    keycode(code, false);
    if (needAltGr)
        keycode(altGr, false);
    if (shift && shiftCode)
        keycode(shiftCode, false);
    if (viaSpare) {
        // Moving the key to the back keeps the longest unused one at the front, where
        // spareKeycodeFor takes it.
        std::erase(recentlyUsed_, static_cast<unsigned>(code));
        recentlyUsed_.push_back(code);
    }
    return true;
}

// Stops at the first character that can't be typed. Those before it have already been sent, so
// false can mean that part of the text arrived.
bool XTestInputPoster::typeText(const std::u32string& characters)
{
    bool ok = true;
    for (char32_t c : characters)
        if (!typeCharacter(c)) {
            ok = false;
            break;
        }
    XFlush(display_);
    // Needed after a failure too, since earlier characters may have remapped keys.
    if (!remapped_.empty())
        scheduleRestore();
    return ok;
}

// Doesn't guard against X errors itself; aimed ignores them around the call.
bool XTestInputPoster::isActive(unsigned long window)
{
    Window root = DefaultRootWindow(display_);
    static Atom activeAtom = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root, activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32) {
        const Window active = *reinterpret_cast<Window*>(data);
        XFree(data);
        // A property that holds None says nothing about the active window, so the focus decides
        // instead.
        if (active != None)
            return active == window;
    } else if (data) {
        XFree(data);
    }
    // Without a window manager: the input focus is in the window.
    Window focus;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    // The climb starts at the focused window itself, so focus on the window or on a descendant of
    // it counts.
    return windowAbove(display_, focus, [window](unsigned long w) { return w == window; }) != None;
}

bool XTestInputPoster::topLevelAtIs(unsigned long window, int x, int y)
{
    Window root = DefaultRootWindow(display_), child = None;
    int wx, wy;
    // Translating from root to root leaves the point as it is; the call is made for child, the
    // top-level window there. None means the bare root.
    if (!XTranslateCoordinates(display_, root, root, x, y, &wx, &wy, &child) || child == None)
        return false;
    // The top level at the point is the window itself or the frame the
    // window manager put around it.
    return windowAbove(display_, window, [child](unsigned long w) { return w == child; }) != None;
}

std::optional<XTestInputPoster::RootPoint> XTestInputPoster::origin(unsigned long window)
{
    Window root = DefaultRootWindow(display_), child;
    int x = 0, y = 0;
    // This connection is not in X11Connection's error map, so an error for a vanished window would
    // go on to the handler installed before. Errors are ignored for the length of the query, and
    // the XSync makes sure none arrives after the old handler is back.
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const bool ok = XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
    XSync(display_, False);
    XSetErrorHandler(old);
    if (!ok)
        return std::nullopt;
    return RootPoint{x, y};
}

// Runs post only if the window is visible, active and, when a point is given, top-most at that
// point. False means that nothing was posted.
bool XTestInputPoster::aimed(unsigned long window, std::optional<RootPoint> point, const std::function<void()>& post)
{
    auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // Until the ungrab, the server holds back the requests of other connections, so the window
    // can't move or lose focus between check and post. For that reason post must use this
    // connection: waiting for a reply on another one would never end.
    XGrabServer(display_);
    XWindowAttributes attributes;
    bool ok = XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable
              && isActive(window) && (!point || topLevelAtIs(window, point->x, point->y));
    if (ok)
        post();
    XUngrabServer(display_);
    // The XSync sends the ungrab without delay and collects late errors while they are still
    // ignored.
    XSync(display_, False);
    XSetErrorHandler(old);
    return ok;
}

bool XTestInputPoster::motion(int x, int y)
{
    // Screen -1 means the one the pointer is on, and the coordinates are absolute. Motion isn't
    // entered in the ledger because the source doesn't watch it.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    return true;
}

bool XTestInputPoster::button(unsigned button, bool down)
{
    // The note must be in the ledger before the event is sent, or the source could read the press
    // first and take it for the student's. Releases aren't noted, as the source selects presses
    // only.
    if (down && ledger_)
        ledger_->posted(OwnInputLedger::Kind::button, button);
    XTestFakeButtonEvent(display_, button, down, CurrentTime);
    XFlush(display_);
    if (down)
        heldButtons_.insert(button);
    else
        heldButtons_.erase(button);
    return true;
}

bool XTestInputPoster::keycode(unsigned code, bool down)
{
    // Xlib answers 0 for a symbol without a key, so this is also how key reports failure for such
    // a symbol.
    if (code == 0)
        return false;
    if (down && ledger_)
        ledger_->posted(OwnInputLedger::Kind::key, code);
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    XFlush(display_);
    // heldKeys_ is what releaseAll works from, so a press left without its release can still be
    // undone.
    if (down)
        heldKeys_.insert(code);
    else
        heldKeys_.erase(code);
    return true;
}

bool XTestInputPoster::key(uint32_t keysym, bool down)
{
    // Adds no modifiers: the physical key that carries the symbol is pressed, whatever level the
    // symbol is on.
    return keycode(XKeysymToKeycode(display_, keysym), down);
}

void XTestInputPoster::releaseAll()
{
    // keycode and button erase from the held sets as they release, so both loops run over copies.
    for (unsigned code : std::set<unsigned>(heldKeys_))
        keycode(code, false);
    for (unsigned b : std::set<unsigned>(heldButtons_))
        button(b, false);
    XSync(display_, False);
}

X11StudentInputSource::X11StudentInputSource(std::shared_ptr<OwnInputLedger> ledger, std::string display)
    : ledger_(std::move(ledger)), displayName_(std::move(display))
{
}

X11StudentInputSource::~X11StudentInputSource() { stop(); }

bool X11StudentInputSource::start(std::function<void(const StudentInput&)> handler)
{
    // A second start replaces the first: the old connection, source and handler go before new ones
    // are made.
    stop();
    display_ = openDisplay(displayName_);
    if (!display_)
        return false;
    int event, error;
    int major = 2, minor = 2;
    // opcode_ is kept because read needs it to recognise this extension's events.
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)
        || XIQueryVersion(display_, &major, &minor) != Success) {
        Log::write("warn", "The desktop has no X Input 2 extension; the student's input cannot be watched.");
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    // Raw events selected on the root arrive whichever window has the focus, so input to other
    // programs is seen as well.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
    // Raw events carry keycodes, so Escape is translated once for the comparison in read.
    escape_ = XKeysymToKeycode(display_, XK_Escape);
    handler_ = std::move(handler);
    source_ = g_unix_fd_add(
        ConnectionNumber(display_), G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
            static_cast<X11StudentInputSource*>(self)->read();
            return G_SOURCE_CONTINUE;
        },
        this);
    return true;
}

void X11StudentInputSource::stop()
{
    // The source goes before the connection whose descriptor it watches. Each field is reset, so
    // stop may be called repeatedly or before start.
    if (source_)
        g_source_remove(source_);
    source_ = 0;
    handler_ = nullptr;
    if (display_)
        XCloseDisplay(display_);
    display_ = nullptr;
}

bool X11StudentInputSource::ownsWindow(unsigned long window)
{
    static Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool ours = false;
    // The item arrives as a long, as Xlib does for 32-bit properties. A window without this
    // property counts as not ours.
    if (XGetWindowProperty(display_, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
            == Success
        && data && count == 1 && format == 32)
        ours = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == getpid();
    if (data)
        XFree(data);
    return ours;
}

bool X11StudentInputSource::focusIsOurs()
{
    Window focus;
    int revert;
    XGetInputFocus(display_, &focus, &revert);
    // From the focused window up to the top level; the client window that a
    // window manager frames carries the process id.
    return windowAbove(display_, focus, [this](unsigned long w) { return ownsWindow(w); }) != None;
}

bool X11StudentInputSource::pointerIsOverOurs()
{
    Window root = DefaultRootWindow(display_), rootReturn, child;
    int rx, ry, wx, wy;
    unsigned mask;
    // child is the top-level window under the pointer; None means that only the root is there.
    if (!XQueryPointer(display_, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
        return false;
    // The top level under the pointer may be a frame: look for the client a
    // few levels down.
    return windowBelow(display_, child, 4, [this](unsigned long w) { return ownsWindow(w); }) != None;
}

void X11StudentInputSource::read()
{
    // display_ is tested on each round because the handler may call stop, which closes the
    // connection and sets it to null.
    while (display_ && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        // Once XGetEventData has succeeded, the data must be released with XFreeEventData; events
        // turned away here have none to release.
        if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
            continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        std::optional<StudentInput> input;
        if (cookie->evtype == XI_RawKeyPress) {
            const unsigned code = static_cast<unsigned>(raw->detail);
            StudentInput key{StudentInput::Kind::key, code == escape_, false, false};
            // The ledger is asked first, and the focus only for presses it doesn't claim. The
            // focus is the one at the time of reading, which may be later than the press.
            key.ours = ledger_ && ledger_->consume(OwnInputLedger::Kind::key, code);
            key.toOwnWindow = !key.ours && focusIsOurs();
            input = key;
        } else if (cookie->evtype == XI_RawButtonPress && (raw->detail == 1 || raw->detail == 3)) {
            // Only buttons 1 and 3 get here, so the middle button and the wheel, which X reports
            // as buttons from 4 up, are ignored.
            const unsigned button = static_cast<unsigned>(raw->detail);
            StudentInput press{StudentInput::Kind::button, false, false, false};
            press.ours = ledger_ && ledger_->consume(OwnInputLedger::Kind::button, button);
            press.toOwnWindow = !press.ours && pointerIsOverOurs();
            input = press;
        }
        // Released before the handler runs, since the handler may close the connection this data
        // belongs to.
        XFreeEventData(display_, cookie);
        if (input && handler_) {
            // The handler may stop this source.
            auto handler = handler_;
            handler(*input);
        }
    }
}

} // namespace orvel
