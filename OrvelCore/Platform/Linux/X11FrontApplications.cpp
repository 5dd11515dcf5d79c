/*
 * Works out which process owns the active window, describes it from its desktop entry and tells
 * handlers when it changes. Root window property events and a timer both lead to checkActivation,
 * which asks frontmost and compares process ids. frontmost goes from activeWindow to a pid and
 * then to describe, and keeps the result in known_. A pid can be used again, so the process start
 * time is stored beside it and decides whether a kept description still applies.
 */
#include "OrvelCore/Platform/Linux/X11FrontApplications.h"

#include "OrvelCore/Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <gio/gdesktopappinfo.h>
#include <glib-unix.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvel {

std::unique_ptr<X11FrontApplications> X11FrontApplications::open(const std::string& displayName)
{
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    return std::unique_ptr<X11FrontApplications>(new X11FrontApplications(std::move(connection)));
}

X11FrontApplications::X11FrontApplications(std::unique_ptr<X11Connection> connection) : x_(std::move(connection))
{
    Display* d = x_->display();
    // Changes to _NET_ACTIVE_WINDOW arrive as property events on the root window. The flush is
    // needed because the main loop only waits on the socket and would leave the request in Xlib's
    // buffer.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XFlush(d);
    // Both sources keep a raw pointer to this object, so they must be removed before it goes away.
    sourceId_ = g_unix_fd_add(
        ConnectionNumber(d), G_IO_IN,
        [](int, GIOCondition, gpointer self) -> gboolean {
            static_cast<X11FrontApplications*>(self)->dispatch();
            return G_SOURCE_CONTINUE;
        },
        this);
    // Without a window manager nothing announces a new active window: look
    // four times a second.
    pollId_ = g_timeout_add(
        250,
        [](gpointer self) -> gboolean {
            static_cast<X11FrontApplications*>(self)->checkActivation();
            return G_SOURCE_CONTINUE;
        },
        this);
}

X11FrontApplications::~X11FrontApplications()
{
    // The callbacks use x_, which is destroyed after this body, so the sources go first.
    if (sourceId_)
        g_source_remove(sourceId_);
    if (pollId_)
        g_source_remove(pollId_);
}

void X11FrontApplications::dispatch()
{
    Display* d = x_->display();
    bool activeChanged = false;
    // The queue is emptied before anything is looked up, so a burst of changes costs one check.
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == x_->atom("_NET_ACTIVE_WINDOW"))
            activeChanged = true;
    }
    if (activeChanged)
        checkActivation();
}

void X11FrontApplications::checkActivation()
{
    // Events that arrived while other calls read the connection.
    if (XPending(x_->display())) {
        // Dropping these events loses nothing: the current state is read right after.
        XEvent event;
        while (XPending(x_->display()))
            XNextEvent(x_->display(), &event);
    }
    auto front = frontmost();
    const int pid = front ? front->pid : 0;
    // Only the pid is compared, so moving between two windows of one process is silent. Going from
    // pid 500 to no front program and back to 500 announces 500 twice, since 0 is stored in
    // between.
    if (pid == lastActivePid_)
        return;
    lastActivePid_ = pid;
    if (!front)
        return;
    // A handler may call onActivated, which can reallocate handlers_, so the loop runs over a
    // copy.
    auto handlers = handlers_;
    for (auto& handler : handlers)
        handler(*front);
}



unsigned long X11FrontApplications::activeWindow()
{
    Display* d = x_->display();
    const Window root = DefaultRootWindow(d);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(d, root, x_->atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1)
        active = *reinterpret_cast<Window*>(data);
    if (data)
        XFree(data);
    // A missing property and a value of 0 both fall through to the input focus.
    if (active) {
        x_->takeError();
        return active;
    }
    // No window manager: the top-level window that holds the focus.
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == root)
        return 0;
    Window w = focus;
    // The focus may sit on a widget deep inside a window. The climb stops at the child of the
    // root, or at the last window reached when the server can't answer, and clientWindow then
    // looks for the client from there.
    for (;;) {
        auto parent = parentWindow(d, w);
        if (!parent || *parent == root || *parent == None)
            break;
        w = *parent;
    }
    x_->takeError();
    return x_->clientWindow(w);
}


// Start time and pid together identify a process; the pid alone may pass to a later one.
uint64_t X11FrontApplications::processStartTime(int pid)
{
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields start after
    // the last ")".
    const auto close = content.rfind(')');
    // A process that is gone leaves the content empty, so there is no parenthesis and the answer
    // is 0.
    if (close == std::string::npos)
        return 0;
    // Adding 2 skips the parenthesis and the space after it: "7 (a) b) S 1" leaves "S 1". Counting
    // from field 3 to 22 then takes twenty reads, and the last one stays in field.
    std::istringstream fields(content.substr(close + 2));
    std::string field;
    // Field 3 (state) is the first here; the start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return 0;
    try {
        return std::stoull(field);
    } catch (...) {
        return 0;
    }
}

namespace {

std::optional<std::string> executableName(int pid)
{
    char path[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    if (n <= 0)
        return std::nullopt;
    // readlink writes no terminating zero, so the length has to come from its result.
    std::string full(path, static_cast<size_t>(n));
    return full.substr(full.rfind('/') + 1);
}

// The desktop entry named by one of the candidates (ids first, then the
// entries' StartupWMClass).
GDesktopAppInfo* findEntry(const std::vector<std::string>& candidates)
{
    // Order matters: the first candidate with an entry wins, each tried as written and then in
    // lower case, so "Foo" looks for Foo.desktop and then foo.desktop. The caller owns the
    // returned reference.
    for (const auto& id : candidates) {
        if (id.empty())
            continue;
        gchar* lower = g_ascii_strdown(id.c_str(), -1);
        const std::string lowered = lower;
        g_free(lower);
        for (const std::string& name : {id, lowered}) {
            if (GDesktopAppInfo* info = g_desktop_app_info_new((name + ".desktop").c_str()))
                return info;
        }
    }
    GList* all = g_app_info_get_all();
    GDesktopAppInfo* found = nullptr;
    for (GList* l = all; l && !found; l = l->next) {
        if (!G_IS_DESKTOP_APP_INFO(l->data))
            continue;
        const char* wmClass = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(l->data));
        if (!wmClass)
            continue;
        for (const auto& id : candidates)
            if (!id.empty() && g_ascii_strcasecmp(wmClass, id.c_str()) == 0) {
                // The list gives up its references below, so the match needs one of its own to
                // outlive it.
                found = G_DESKTOP_APP_INFO(g_object_ref(l->data));
                break;
            }
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

} // namespace

// Fills in name and bundleID. With window 0 the executable's name is the only candidate.
void X11FrontApplications::describe(RunningApp& app, unsigned long window)
{
    std::vector<std::string> candidates;
    std::optional<std::string> wmClassName;
    if (window) {
        // The application id goes in first, ahead of the class names, which makes it the preferred
        // match and the front element used at the end.
        if (auto id = x_->textProperty(window, "_GTK_APPLICATION_ID"))
            candidates.push_back(*id);
        if (auto wmClass = x_->textProperty(window, "WM_CLASS")) {
            // Two strings: the instance, then the class.
            const std::string instance = wmClass->substr(0, wmClass->find('\0'));
            std::string klass;
            // For "foo\0Foo\0" the first zero is at 3 and the second at 7, so three characters
            // from position 4 give "Foo". Without a second zero the length becomes huge and substr
            // stops at the end of the string.
            if (auto zero = wmClass->find('\0'); zero != std::string::npos)
                klass = wmClass->substr(zero + 1, wmClass->find('\0', zero + 1) - zero - 1);
            candidates.push_back(instance);
            candidates.push_back(klass);
            if (!klass.empty())
                wmClassName = klass;
        }
    }
    if (auto exe = executableName(app.pid))
        candidates.push_back(*exe);
    if (GDesktopAppInfo* info = findEntry(candidates)) {
        app.name = g_app_info_get_name(G_APP_INFO(info));
        std::string id = g_app_info_get_id(G_APP_INFO(info));
        // The suffix ".desktop" has 8 characters.
        if (id.ends_with(".desktop"))
            id.resize(id.size() - 8);
        app.bundleID = id;
        g_object_unref(info);
        return;
    }
    // No entry matched: the window class serves as the name, which stays unset if there was none.
    app.name = wmClassName;
    if (!candidates.empty() && window && x_->textProperty(window, "_GTK_APPLICATION_ID"))
        app.bundleID = candidates.front();
}

std::optional<RunningApp> X11FrontApplications::frontmost()
{
    const unsigned long window = activeWindow();
    const int pid = x_->windowPid(window);
    if (pid <= 0)
        return std::nullopt;
    const uint64_t start = processStartTime(pid);
    // A reused pid has another start time, so the old description is passed over and replaced
    // below.
    if (auto it = known_.find(pid); it != known_.end() && it->second.startTime == start)
        return it->second;
    RunningApp app{pid, std::nullopt, std::nullopt, start};
    describe(app, window);
    known_[pid] = app;
    return app;
}

std::optional<RunningApp> X11FrontApplications::application(int pid)
{
    const uint64_t start = processStartTime(pid);
    if (!start)
        return std::nullopt;
    if (auto it = known_.find(pid); it != known_.end() && it->second.startTime == start)
        return it->second;
    RunningApp app{pid, std::nullopt, std::nullopt, start};
    // One of its windows tells its application id and class.
    unsigned long window = 0;
    // Clients come top-most first, so the highest window of the process is the one described. If
    // it has none, window stays 0.
    for (unsigned long client : x_->stackedClients())
        if (x_->windowPid(client) == pid) {
            window = client;
            break;
        }
    describe(app, window);
    known_[pid] = app;
    return app;
}

bool X11FrontApplications::isRunning(const RunningApp& app)
{
    // Without the test for 0, an app with no known start time would match a dead process, for
    // which processStartTime also gives 0.
    return app.startTime != 0 && processStartTime(app.pid) == app.startTime;
}

int X11FrontApplications::selfPid() { return static_cast<int>(getpid()); }

void X11FrontApplications::onActivated(std::function<void(const RunningApp&)> handler)
{
    // A new handler hears of the next change; the program already in front is not reported to it.
    handlers_.push_back(std::move(handler));
}

} // namespace orvel
