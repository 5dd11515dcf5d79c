#include "OrvelCore/Platform/Linux/X11Input.h"

#include "OrvelCore/Foundation/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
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
    releaseAll();
    XCloseDisplay(display_);
}

bool XTestInputPoster::motion(int x, int y)
{
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    return true;
}

bool XTestInputPoster::button(unsigned button, bool down)
{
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
    if (code == 0)
        return false;
    if (down && ledger_)
        ledger_->posted(OwnInputLedger::Kind::key, code);
    XTestFakeKeyEvent(display_, code, down, CurrentTime);
    XFlush(display_);
    if (down)
        heldKeys_.insert(code);
    else
        heldKeys_.erase(code);
    return true;
}

bool XTestInputPoster::key(uint32_t keysym, bool down)
{
    return keycode(XKeysymToKeycode(display_, keysym), down);
}

void XTestInputPoster::releaseAll()
{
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
    stop();
    display_ = openDisplay(displayName_);
    if (!display_)
        return false;
    int event, error;
    int major = 2, minor = 2;
    if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error)
        || XIQueryVersion(display_, &major, &minor) != Success) {
        Log::write("warn", "The desktop has no X Input 2 extension; the student's input cannot be watched.");
        XCloseDisplay(display_);
        display_ = nullptr;
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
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
    Window root = DefaultRootWindow(display_);
    // From the focused window up to the top level; the client window that a
    // window manager frames carries the process id.
    for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 32; ++depth) {
        if (ownsWindow(focus))
            return true;
        Window parent, rootReturn;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, focus, &rootReturn, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        focus = parent;
    }
    return false;
}

bool X11StudentInputSource::pointerIsOverOurs()
{
    Window root = DefaultRootWindow(display_), rootReturn, child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(display_, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask) || child == None)
        return false;
    // The top level under the pointer may be a frame: look for the client a
    // few levels down.
    std::vector<Window> level{child};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            if (ownsWindow(w))
                return true;
            Window parent;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, w, &rootReturn, &parent, &children, &count) && children) {
                next.insert(next.end(), children, children + count);
                XFree(children);
            }
        }
        level = std::move(next);
    }
    return false;
}

void X11StudentInputSource::read()
{
    while (display_ && XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
            continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        std::optional<StudentInput> input;
        if (cookie->evtype == XI_RawKeyPress) {
            const unsigned code = static_cast<unsigned>(raw->detail);
            StudentInput key{StudentInput::Kind::key, code == escape_, false, false};
            key.ours = ledger_ && ledger_->consume(OwnInputLedger::Kind::key, code);
            key.toOwnWindow = !key.ours && focusIsOurs();
            input = key;
        } else if (cookie->evtype == XI_RawButtonPress && (raw->detail == 1 || raw->detail == 3)) {
            const unsigned button = static_cast<unsigned>(raw->detail);
            StudentInput press{StudentInput::Kind::button, false, false, false};
            press.ours = ledger_ && ledger_->consume(OwnInputLedger::Kind::button, button);
            press.toOwnWindow = !press.ours && pointerIsOverOurs();
            input = press;
        }
        XFreeEventData(display_, cookie);
        if (input && handler_) {
            // The handler may stop this source.
            auto handler = handler_;
            handler(*input);
        }
    }
}

} // namespace orvel
