/*
 * Opens separate connections to the X server and reads window titles, owners and stacking order
 * over them. Xlib reports errors late and through one handler for the whole process, so
 * handleError files them in a map keyed by connection, and sync or takeError hands the first one
 * back and clears it. Helpers such as textProperty clear that record before they return, because a
 * window can vanish between two requests. The free functions at the end walk the window tree on a
 * bare Display and leave errors to their caller.
 */
#include "OrvelCore/Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <map>
#include <mutex>

namespace orvel {

namespace {

// Xlib's error handler is one per process. Ours records errors of our own
// connections and hands every other one to the handler that was there
// before (GTK's).
std::mutex errorsMutex;
// Callers hold errorsMutex. An entry exists from open until the destructor, and its presence is
// what marks a connection as one of ours.
std::map<Display*, int>& errors()
{
    static std::map<Display*, int> map;
    return map;
}
XErrorHandler previousHandler = nullptr;
bool installed = false;

int handleError(Display* display, XErrorEvent* event)
{
    {
        std::lock_guard lock(errorsMutex);
        auto it = errors().find(display);
        if (it != errors().end()) {
            // The first code stays until it is taken: error 3 followed by error 9 leaves 3.
            if (it->second == 0)
                it->second = event->error_code;
            return 0;
        }
    }
    // The lock is released by now, so the earlier handler runs without errorsMutex held.
    return previousHandler ? previousHandler(display, event) : 0;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName)
{
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return nullptr;
    {
        std::lock_guard lock(errorsMutex);
        errors()[display] = 0;
        // The handler goes in once per process. A second installation would store handleError as
        // its own previousHandler, and an error on a foreign connection would then recurse without
        // end.
        if (!installed) {
            installed = true;
            previousHandler = XSetErrorHandler(handleError);
        }
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(Display* display) : display_(display) {}

X11Connection::~X11Connection()
{
    XCloseDisplay(display_);
    std::lock_guard lock(errorsMutex);
    errors().erase(display_);
}

int X11Connection::sync()
{
    // Errors for requests already sent may still be on their way; the round trip brings them in
    // before the record is read.
    XSync(display_, False);
    return takeError();
}

int X11Connection::takeError()
{
    std::lock_guard lock(errorsMutex);
    int& code = errors()[display_];
    const int error = code;
    code = 0;
    return error;
}

unsigned long X11Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

// The takeError at the end also drops an error left by earlier requests, so a caller that wants
// that one must fetch it before asking for a property.
std::optional<std::string> X11Connection::textProperty(unsigned long window, const char* name)
{
    Display* d = display_;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    // The length counts 32-bit units, so 4096 reads at most 16384 bytes and longer text is cut
    // there. The string is built from the byte count, which keeps zero bytes inside the value, as
    // WM_CLASS has.
    if (XGetWindowProperty(d, window, atom(name), 0, 4096, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8)
        out = std::string(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    takeError();
    return out;
}

// The window with WM_STATE at or below `window` (the client inside a
// window manager's frame).
unsigned long X11Connection::clientWindow(unsigned long window)
{
    Display* d = display_;
    const Atom wmState = atom("WM_STATE");
    // Four levels means the window itself and three generations below it.
    Window client = windowBelow(d, window, 4, [&](unsigned long w) {
        Atom type = None;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // A length of zero fetches no content: only the type matters, and it stays None when the
        // property is absent.
        XGetWindowProperty(d, w, wmState, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
        if (data)
            XFree(data);
        return type != None;
    });
    if (client != None)
        return client;
    takeError();
    return window;
}

int X11Connection::windowPid(unsigned long window)
{
    if (!window)
        return 0;
    Display* d = display_;
    // The X server knows which process opened the connection that made the
    // window; the window's own claim comes second.
    int eventBase, errorBase;
    if (XResQueryExtension(d, &eventBase, &errorBase)) {
        XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
            int pid = 0;
            // A pid of 0 keeps the loop going, and if no entry gives a positive one the property
            // below is tried.
            for (long i = 0; i < count && !pid; ++i)
                if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
                    pid = XResGetClientPid(&values[i]);
            XResClientIdsDestroy(count, values);
            if (pid > 0)
                return pid;
        }
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    int pid = 0;
    // Xlib hands over 32-bit items as an array of long, even where long has 64 bits, hence the
    // cast before narrowing to int.
    if (XGetWindowProperty(d, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1)
        pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    takeError();
    return pid;
}

std::string X11Connection::title(unsigned long window)
{
    // An empty _NET_WM_NAME counts as missing, so WM_NAME still gets its turn.
    if (auto name = textProperty(window, "_NET_WM_NAME"); name && !name->empty())
        return *name;
    return textProperty(window, "WM_NAME").value_or("");
}

std::vector<unsigned long> X11Connection::stackedClients()
{
    std::vector<unsigned long> out;
    Display* d = display_;
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int n = 0;
    // Bottom-most first, as the server keeps them.
    if (XQueryTree(d, root, &root, &parent, &children, &n)) {
        // Walking the list backwards puts the top-most window first in the result.
        for (unsigned i = n; i-- > 0;) {
            XWindowAttributes attributes;
            // Unmapped and input-only windows show nothing on screen. A window that has vanished
            // since the query fails here and is skipped too.
            if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable ||
                attributes.c_class == InputOnly)
                continue;
            out.push_back(clientWindow(children[i]));
        }
        if (children)
            XFree(children);
    }
    takeError();
    return out;
}

unsigned long windowAbove(Display* display, unsigned long window, const std::function<bool(unsigned long)>& match)
{
    const Window root = DefaultRootWindow(display);
    // The root itself is never offered to match. For a client inside a frame, the client is
    // tested, then the frame, and the climb ends at the root.
    for (int depth = 0; window != None && window != PointerRoot && window != root && depth < 32; ++depth) {
        if (match(window))
            return window;
        auto parent = parentWindow(display, window);
        if (!parent)
            return None;
        window = *parent;
    }
    return None;
}

unsigned long windowBelow(Display* display, unsigned long window, int levels,
                          const std::function<bool(unsigned long)>& match)
{
    // One whole generation is tested before the next, so a match near the top wins over a deeper
    // one.
    std::vector<Window> level{window};
    for (int depth = 0; depth < levels && !level.empty(); ++depth) {
        std::vector<Window> next;
        for (Window w : level) {
            if (match(w))
                return w;
            Window root, parent, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(display, w, &root, &parent, &children, &n) && children) {
                next.insert(next.end(), children, children + n);
                XFree(children);
            }
        }
        level = std::move(next);
    }
    return None;
}

std::optional<unsigned long> parentWindow(Display* display, unsigned long window)
{
    Window root, parent = None, *children = nullptr;
    unsigned n = 0;
    // A failed query gives nothing, which differs from None, the parent of the root.
    if (!XQueryTree(display, window, &root, &parent, &children, &n))
        return std::nullopt;
    if (children)
        XFree(children);
    return parent;
}

} // namespace orvel
