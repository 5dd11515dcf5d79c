/*
 * Answers questions about an X11 desktop (monitors, windows and the programs behind them, screen
 * pixels, accessible text) and starts programs. A point or the input focus is first resolved to a
 * client window, and that window then leads to a process ID, an identity or an accessibility tree.
 * Accessibility work is handed to the service as a job that leaves its result in a shared `Found`,
 * which the coroutine reads after the await. Other programs' windows can vanish between two
 * requests, so lookups give an empty result when a step fails, while `capture` and `launch` throw.
 */
#include "OrvelCore/Platform/Linux/X11ComputerDesktop.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace orvel {

namespace {

// Reads the file name from the process's /proc link: a target of "/usr/bin/editor (deleted)" gives
// "editor". Empty when the pid is not positive or the link can't be read, as may happen with
// another user's process.
std::string executableOf(int pid)
{
    if (pid <= 0)
        return {};
    std::error_code error;
    auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error)
        return {};
    std::string name = target.filename().string();
    // A program replaced on disk while it runs.
    if (name.ends_with(" (deleted)"))
        name.resize(name.size() - 10);
    return name;
}

// Counts the zero bits below the mask's lowest set bit: 0xff0000 gives 16. The test for a zero
// mask keeps the loop from running forever and gives 0.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

// Returns null when the display can't be opened, so the caller must test the result.
std::shared_ptr<X11ComputerDesktop> X11ComputerDesktop::open(AccessibilityService& accessibility,
                                                             FrontApplications* applications,
                                                             std::function<void(const std::string&)> openAddress,
                                                             const std::string& displayName)
{
    auto x = X11Connection::open(displayName);
    if (!x)
        return nullptr;
    return std::shared_ptr<X11ComputerDesktop>(
        new X11ComputerDesktop(std::move(x), accessibility, applications, std::move(openAddress)));
}

X11ComputerDesktop::X11ComputerDesktop(std::unique_ptr<X11Connection> x, AccessibilityService& accessibility,
                                       FrontApplications* applications,
                                       std::function<void(const std::string&)> openAddress)
    : x_(std::move(x)), accessibility_(accessibility), applications_(applications),
      openAddress_(std::move(openAddress))
{
}

X11ComputerDesktop::~X11ComputerDesktop() = default;

// Lists the active monitors in root coordinates. When given, `primary` must come in empty; it
// receives an index into the returned list, and stays empty if no monitor is marked primary.
std::vector<ScreenRect> X11ComputerDesktop::monitors(std::optional<size_t>* primary)
{
    Display* d = x_->display();
    std::vector<ScreenRect> out;
    int event, error;
    if (XRRQueryExtension(d, &event, &error)) {
        int count = 0;
        if (XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &count)) {
            for (int i = 0; i < count; ++i) {
                out.push_back({info[i].x, info[i].y, info[i].width, info[i].height});
                if (info[i].primary && primary && !*primary)
                    *primary = out.size() - 1;
            }
            XRRFreeMonitors(info);
        }
    }
    x_->takeError();
    // Without RandR, or when it reports no monitors, the whole screen counts as one, so the list
    // is never empty.
    if (out.empty())
        out.push_back({0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
    return out;
}

std::optional<ScreenRect> X11ComputerDesktop::primaryMonitor()
{
    std::optional<size_t> primary;
    auto all = monitors(&primary);
    if (all.empty())
        return std::nullopt;
    // With no monitor marked primary, the first one stands in.
    return all[primary.value_or(0)];
}

std::optional<ScreenRect> X11ComputerDesktop::monitorUnderPointer()
{
    Display* d = x_->display();
    Window root = DefaultRootWindow(d), rootReturn, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    std::optional<size_t> primary;
    auto all = monitors(&primary);
    // The query fails when the pointer is on another X screen. That case, and a pointer outside
    // every rectangle, falls through to the primary monitor.
    if (XQueryPointer(d, root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask))
        for (const ScreenRect& r : all)
            if (r.contains(rx, ry))
                return r;
    if (all.empty())
        return std::nullopt;
    return all[primary.value_or(0)];
}

// Gathers what the window says of itself, then fills gaps from the process and from
// `applications_`, which may be null. Client 0 gives an empty identity.
AppIdentity X11ComputerDesktop::identify(unsigned long client)
{
    AppIdentity app;
    if (!client)
        return app;
    // A negative pid becomes 0, which the steps below treat as unknown.
    app.pid = std::max(0, x_->windowPid(client));
    app.executable = executableOf(app.pid);
    // WM_CLASS holds two strings, each ended by a zero byte. For "editor\0Editor\0" the first zero
    // is at 6 and the second at 13, so the class is the 13 - 6 - 1 = 6 characters from 7. If the
    // second zero is missing, the count is huge and `substr` stops at the end of the text.
    if (auto wmClass = x_->textProperty(client, "WM_CLASS")) {
        app.wmInstance = wmClass->substr(0, wmClass->find('\0'));
        if (auto zero = wmClass->find('\0'); zero != std::string::npos)
            app.wmClass = wmClass->substr(zero + 1, wmClass->find('\0', zero + 1) - zero - 1);
    }
    if (auto id = x_->textProperty(client, "_GTK_APPLICATION_ID"))
        app.applicationID = *id;
    if (applications_ && app.pid)
        if (auto running = applications_->application(app.pid)) {
            if (running->name)
                app.name = *running->name;
            // The window's own application ID wins; the running application's is used only when
            // the window gave none.
            if (app.applicationID.empty() && running->bundleID)
                app.applicationID = *running->bundleID;
        }
    // The name falls back to the window class, then to the title, which may change while the
    // program runs.
    if (app.name.empty())
        app.name = !app.wmClass.empty() ? app.wmClass : x_->title(client);
    return app;
}

// Asks the window manager's _NET_ACTIVE_WINDOW first, then falls back to the X input focus.
// Returns 0 when neither leads to a window.
unsigned long X11ComputerDesktop::focusedClient()
{
    Display* d = x_->display();
    Window root = DefaultRootWindow(d);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window active = None;
    // Xlib hands over format 32 items as longs, whatever their size on this machine, so the value
    // can be read as a Window directly.
    if (XGetWindowProperty(d, root, x_->atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data)
            == Success
        && data && count == 1 && format == 32)
        active = *reinterpret_cast<Window*>(data);
    // Xlib may allocate the buffer even when the checks above reject its content, so it is freed
    // apart from them.
    if (data)
        XFree(data);
    if (active != None) {
        x_->takeError();
        return active;
    }
    // Without a window manager (or none active): the top level that holds
    // the input focus.
    Window focus;
    int revert;
    XGetInputFocus(d, &focus, &revert);
    // These values mean that no particular window has the focus, so there is nothing to climb
    // from.
    if (focus == None || focus == PointerRoot || focus == root)
        return 0;
    // The focus is often on an inner widget window. The climb stops at the child of the root, from
    // which `clientWindow` finds the client; the bound keeps it finite if the tree changes
    // meanwhile.
    for (int depth = 0; depth < 64; ++depth) {
        auto parent = parentWindow(d, focus);
        if (!parent) {
            x_->takeError();
            return 0;
        }
        if (*parent == root || *parent == None)
            break;
        focus = *parent;
    }
    x_->takeError();
    return x_->clientWindow(focus);
}

WindowOwner X11ComputerDesktop::focusOwner()
{
    const unsigned long client = focusedClient();
    if (!client)
        return {};
    // The desktop's own background window is nobody's program.
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool desktop = false;
    // A length of 1 reads only the first type the window lists. A window without the property
    // counts as an ordinary one.
    if (XGetWindowProperty(x_->display(), client, x_->atom("_NET_WM_WINDOW_TYPE"), 0, 1, False, XA_ATOM, &type,
                           &format, &count, &after, &data)
            == Success
        && data && count == 1)
        desktop = *reinterpret_cast<Atom*>(data) == x_->atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    if (data)
        XFree(data);
    x_->takeError();
    if (desktop)
        return {};
    return {true, identify(client)};
}

// Takes root coordinates. Translating from the root to itself leaves the point alone but reports
// the root's child under it, which may be a window manager's frame, so `clientWindow` goes on to
// the client.
unsigned long X11ComputerDesktop::clientAt(int x, int y)
{
    Display* d = x_->display();
    Window root = DefaultRootWindow(d), child = None;
    int wx, wy;
    if (!XTranslateCoordinates(d, root, root, x, y, &wx, &wy, &child) || child == None) {
        x_->takeError();
        return 0;
    }
    return x_->clientWindow(child);
}

// Unlike `focusOwner`, this doesn't look at the window type, so a desktop background window is
// identified like any other.
WindowOwner X11ComputerDesktop::ownerAt(int x, int y)
{
    const unsigned long client = clientAt(x, y);
    if (!client)
        return {};
    return {true, identify(client)};
}

std::optional<ScreenRect> X11ComputerDesktop::frameOf(unsigned long client)
{
    Display* d = x_->display();
    Window root = DefaultRootWindow(d);
    // The top level (the window manager's frame, with the title bar).
    Window top = client;
    // For a client inside a frame inside the root, the first turn moves `top` to the frame and the
    // second finds the root and stops. An unframed client stops on the first turn.
    for (int depth = 0; depth < 64; ++depth) {
        auto parent = parentWindow(d, top);
        if (!parent)
            return std::nullopt;
        if (*parent == root || *parent == None)
            break;
        top = *parent;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, top, &attributes))
        return std::nullopt;
    int x = 0, y = 0;
    Window child;
    if (!XTranslateCoordinates(d, top, root, 0, 0, &x, &y, &child))
        return std::nullopt;
    return ScreenRect{x, y, attributes.width + 2 * attributes.border_width,
                      attributes.height + 2 * attributes.border_width};
}

// Keeps the order of `stackedClients` and leaves out windows whose frame can't be read, such as
// those closed since the list was made.
std::vector<DesktopWindow> X11ComputerDesktop::windows()
{
    std::vector<DesktopWindow> out;
    for (unsigned long client : x_->stackedClients())
        if (auto frame = frameOf(client))
            out.push_back({*frame, identify(client)});
    x_->takeError();
    return out;
}

// Reads the screen into packed RGB, three bytes a pixel with no row padding, then paints over the
// rectangles in `paintOut`, then draws the pointer. The pointer comes last so that it stays
// visible over the grey. `area` and `paintOut` are in root coordinates, while the picture starts
// at the clipped corner (x0, y0).
Task<WindowPicture> X11ComputerDesktop::capture(ScreenRect area, std::vector<ScreenRect> paintOut)
{
    Display* d = x_->display();
    const int screen = DefaultScreen(d);
    // Clip the area to the screen.
    const int sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
    // XGetImage fails for a rectangle that leaves the screen. An area at x -100 with width 300 on
    // a 1920 wide screen becomes 0 to 200; one wholly outside collapses to nothing and throws.
    const int x0 = std::clamp(area.x, 0, sw), y0 = std::clamp(area.y, 0, sh);
    const int x1 = std::clamp(area.x + area.width, 0, sw), y1 = std::clamp(area.y + area.height, 0, sh);
    if (x1 <= x0 || y1 <= y0)
        throw RuntimeError("Orvel couldn't find your screen.");
    XImage* image = XGetImage(d, DefaultRootWindow(d), x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    x_->takeError();
    if (!image)
        throw RuntimeError("Orvel couldn't read the screen.");
    WindowPicture picture;
    picture.width = x1 - x0;
    picture.height = y1 - y0;
    picture.rgb.resize(size_t(picture.width) * picture.height * 3);
    // The masks give each channel's place in a pixel: with red 0xff0000, green 0xff00 and blue
    // 0xff, the shifts are 16, 8 and 0, and pixel 0x336699 splits into 0x33, 0x66 and 0x99.
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* out = &picture.rgb[(size_t(y) * picture.width + x) * 3];
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
        }
    XDestroyImage(image);
    // Windows that must not be seen become a flat grey.
    for (const ScreenRect& r : paintOut) {
        // Clips the rectangle to the capture and moves it into picture coordinates. With x0 at 100
        // and x1 at 400, a rectangle from 50 to 150 covers columns 0 to 49. One wholly outside
        // ends with bx <= ax or by <= ay, so the loops don't run.
        const int ax = std::max(r.x, x0) - x0, ay = std::max(r.y, y0) - y0;
        const int bx = std::min(r.x + r.width, x1) - x0, by = std::min(r.y + r.height, y1) - y0;
        for (int y = ay; y < by; ++y)
            for (int x = ax; x < bx; ++x) {
                uint8_t* out = &picture.rgb[(size_t(y) * picture.width + x) * 3];
                out[0] = out[1] = out[2] = 0x80;
            }
    }
    // The pointer, as the student sees it.
    int event, error;
    if (XFixesQueryExtension(d, &event, &error))
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(d)) {
            // The cursor's position is that of its hot spot, so the hot spot's offset is taken
            // away to find the image's top left corner.
            const int cx = cursor->x - cursor->xhot - x0, cy = cursor->y - cursor->yhot - y0;
            for (int y = 0; y < cursor->height; ++y)
                for (int x = 0; x < cursor->width; ++x) {
                    const int px = cx + x, py = cy + y;
                    if (px < 0 || py < 0 || px >= picture.width || py >= picture.height)
                        continue;
                    // Each element is an unsigned long that carries one 32-bit ARGB pixel, so the
                    // array must not be read as packed 32-bit values.
                    const unsigned long argb = cursor->pixels[y * cursor->width + x];
                    const unsigned a = (argb >> 24) & 0xff;
                    if (!a)
                        continue;
                    uint8_t* out = &picture.rgb[(size_t(py) * picture.width + px) * 3];
                    // Premultiplied components.
                    const unsigned c[3] = {unsigned((argb >> 16) & 0xff), unsigned((argb >> 8) & 0xff),
                                           unsigned(argb & 0xff)};
                    // The colour already includes its alpha, so only the background is scaled.
                    // With a = 128, c = 100 and a background of 200, the result is 100 + 200 * 127
                    // / 255 = 199. The minimum keeps a sum above 255 from wrapping.
                    for (int i = 0; i < 3; ++i)
                        out[i] = static_cast<uint8_t>(std::min(255u, c[i] + out[i] * (255 - a) / 255));
                }
            XFree(cursor);
        }
    x_->takeError();
    co_return picture;
}

namespace {

// Where an accessibility job leaves its result. The job and the waiting coroutine both own it, and
// both take the mutex to touch it. `accessibleTextAt` uses `parts` and `focusedElement` uses
// `focus`.
struct Found {
    std::mutex mutex;
    std::vector<std::string> parts;
    FocusedElement focus;
};

} // namespace

// Finds the client under the point, then descends its accessibility tree to the deepest element
// there. Empty when there is no window or pid, no accessible window matches the title, or no child
// lies at the point.
Task<std::vector<std::string>> X11ComputerDesktop::accessibleTextAt(int x, int y)
{
    const unsigned long client = clientAt(x, y);
    const int pid = client ? x_->windowPid(client) : 0;
    if (pid <= 0)
        co_return std::vector<std::string>{};
    Display* d = x_->display();
    Window child;
    int ox = 0, oy = 0;
    if (!XTranslateCoordinates(d, client, DefaultRootWindow(d), 0, 0, &ox, &oy, &child)) {
        x_->takeError();
        co_return std::vector<std::string>{};
    }
    const std::string title = x_->title(client);
    auto found = std::make_shared<Found>();
    // The tree is asked in coordinates relative to the client: screen point (500, 300) over a
    // client at (400, 250) becomes (100, 50). The job captures copies of these and the title, so
    // it needs neither the X connection nor this object.
    const int wx = x - ox, wy = y - oy;
    // A named job: a lambda made inside the awaited call would be destroyed
    // twice by this compiler's coroutines.
    std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job = [found, title, wx, wy](
                                                                          std::vector<std::unique_ptr<AxNode>>& windows) {
        AxNode* window = windowTitled(windows, title);
        if (!window)
            return;
        // Each question goes one level down.
        std::unique_ptr<AxNode> deepest;
        AxNode* at = window;
        for (int depth = 0; depth < 48; ++depth) {
            auto next = at->childAtPoint(wx, wy);
            if (!next)
                break;
            // This frees the previous node, to which `at` may still point, so `at` must be moved
            // on before the next question.
            deepest = std::move(next);
            at = deepest.get();
        }
        // Only a descendant counts; the window's own text is not given as an answer.
        if (!deepest)
            return;
        std::vector<std::string> parts = accessibleParts(*deepest);
        std::lock_guard lock(found->mutex);
        found->parts = std::move(parts);
    };
    co_await accessibility_.withWindows(pid, std::move(job));
    std::lock_guard lock(found->mutex);
    co_return found->parts;
}

// Matches the focused client to an accessible window by pid and title, as `accessibleTextAt` does,
// but searches its tree for the focus. A default element comes back when there is no client, pid
// or matching window.
Task<FocusedElement> X11ComputerDesktop::focusedElement(bool wantPressed)
{
    const unsigned long client = focusedClient();
    const int pid = client ? x_->windowPid(client) : 0;
    if (pid <= 0)
        co_return FocusedElement{};
    const std::string title = x_->title(client);
    auto found = std::make_shared<Found>();
    std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job =
        [found, title, wantPressed](std::vector<std::unique_ptr<AxNode>>& windows) {
            AxNode* window = windowTitled(windows, title);
            if (!window)
                return;
            // The search runs before the lock is taken, so the mutex is held only for the move.
            FocusedElement focus = searchFocus(*window, wantPressed);
            std::lock_guard lock(found->mutex);
            found->focus = std::move(focus);
        };
    co_await accessibility_.withWindows(pid, std::move(job));
    std::lock_guard lock(found->mutex);
    co_return found->focus;
}

std::vector<DesktopApp> X11ComputerDesktop::applications()
{
    std::vector<DesktopApp> out;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        GAppInfo* info = G_APP_INFO(item->data);
        // An entry without an ID is skipped because `launch` finds the program by that ID.
        if (!g_app_info_should_show(info) || !g_app_info_get_id(info))
            continue;
        DesktopApp app;
        app.id = g_app_info_get_id(info);
        app.name = g_app_info_get_name(info) ? g_app_info_get_name(info) : "";
        // Keeps only the file name, the same form as `executableOf` gives, so "/usr/bin/editor"
        // becomes "editor".
        if (const char* exe = g_app_info_get_executable(info))
            app.executable = std::filesystem::path(exe).filename().string();
        out.push_back(std::move(app));
    }
    // The list owns a reference to each entry. The strings were copied above, so they outlast it.
    g_list_free_full(all, g_object_unref);
    return out;
}

// Looks the desktop entry up again by ID, so it throws if the entry has gone since it was listed.
// It also throws when the launch fails; success means the launch was accepted, not that a window
// has appeared.
Task<void> X11ComputerDesktop::launch(const DesktopApp& app)
{
    GDesktopAppInfo* info = g_desktop_app_info_new(app.id.c_str());
    if (!info)
        throw RuntimeError("There's no app called " + app.name + " on this computer.");
    GError* error = nullptr;
    // The entry's command line is split into arguments and run directly.
    const bool ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!ok) {
        std::string message = "Orvel couldn't open " + app.name + ".";
        // GLib's error is freed unread: the message names the program but not the cause.
        if (error)
            g_error_free(error);
        throw RuntimeError(message);
    }
    co_return;
}

// Does nothing when no opener was given to `open`.
void X11ComputerDesktop::openAddress(const std::string& url)
{
    if (openAddress_)
        openAddress_(url);
}

} // namespace orvel
