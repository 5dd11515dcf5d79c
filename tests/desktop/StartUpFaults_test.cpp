// ctest: RESOURCE_LOCK orvel-app-id
// The real program started where its data folder cannot be made: it says so
// in an alert instead of letting the web engine abort it, and ends cleanly
// when the student closes the alert.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives the _NET_WM_NAME of a window, or an empty string when the property is missing or is not
// UTF8_STRING. The length of 1024 counts 32-bit units, so up to 4096 bytes of a title are read.
std::string windowName(Display* display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return name;
}

// The mapped top-level window with that title, or None.
Window findWindow(Display* display, Window under, const std::string& title)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists direct children, so deeper windows are reached by the recursion below. That
    // matters under a window manager that puts a program's window inside a frame of its own.
    if (!XQueryTree(display, under, &root, &parent, &children, &count))
        return None;
    Window found = None;
    // The search goes depth first and stops at the first match. A window with the right title that
    // is not viewable is not taken, but its children are still searched.
    for (unsigned int i = 0; i < count && found == None; ++i) {
        XWindowAttributes attributes;
        if (windowName(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable)
            found = children[i];
        else
            found = findWindow(display, children[i], title);
    }
    if (children)
        XFree(children);
    return found;
}

// The whole screen as a PNG, for a person to look at.
void snapshot(Display* display, const fs::path& file)
{
    fs::create_directories(file.parent_path());
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
    // failure here does not by itself stop the calling test.
    ASSERT_TRUE(image);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Each row starts y * stride bytes into the buffer, as cairo decides the row length. An RGB24
    // pixel is a 32-bit word with the top byte unused, so the mask turns 0xff102030 into 0x102030.
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
            reinterpret_cast<uint32_t*>(pixels + y * stride)[x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xffffff;
    // The pixels were written behind cairo's back, so it has to be told before it reads the
    // surface.
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    XDestroyImage(image);
}

// Asks the window to close, as its title bar's close button does.
void closeWindow(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // With format 32 the payload is read from data.l: first the protocol atom, then a timestamp.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server sends the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSendEvent just queues the request; without the flush it could stay in Xlib's buffer while
    // the test waits for the program to end.
    XFlush(display);
}

// A file that cannot be opened gives an empty string, so this can be used in failure messages
// before the log exists.
std::string readAll(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StartUpFaults, AFileWhereTheDataFolderGoesGivesAnAlertAndACleanExit)
{
    if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the headless desktop session";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);

    orvel::test::TempDir dir;
    const fs::path blocker = dir / "data" / "Orvel";
    // Only the parent is made, which leaves the name Orvel free for the file. The braces below
    // close the stream, so the text is on disk before the program starts.
    fs::create_directories(blocker.parent_path());
    { std::ofstream(blocker) << "not a folder"; }
    const fs::path log = dir / "stderr.txt";

    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // These variables reach the child alone; the environment of the test process stays as it is.
    g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (dir / "data").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (dir / "config").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (dir / "cache").c_str(), TRUE);
    g_subprocess_launcher_set_stderr_file_path(launcher, log.c_str());
    GError* error = nullptr;
    GSubprocess* program = g_subprocess_launcher_spawn(launcher, &error, ORVEL_EXECUTABLE, nullptr);
    ASSERT_TRUE(program) << error->message;
    bool exited = false;
    // The callback runs from the main loop, so exited can change only while the loop is being
    // pumped.
    g_subprocess_wait_async(
        program, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited);

    Window alert = None;
    // Waiting for either outcome makes an early death fail at once, with the log, rather than
    // after the full 30 seconds.
    orvel::test::pumpUntil(
        [&] {
            alert = findWindow(display, DefaultRootWindow(display), "Orvel couldn't start");
            return alert != None || exited;
        },
        30000);
    ASSERT_FALSE(exited) << "the program ended without an alert:\n" << readAll(log);
    ASSERT_NE(alert, None) << readAll(log);
    orvel::test::pumpFor(500); // drawn
    snapshot(display, fs::path(ORVEL_BINARY_DIR) / "test-shots" / "StartUpFaults" / "data-folder-is-a-file.png");

    closeWindow(display, alert);
    orvel::test::pumpUntil([&] { return exited; }, 15000);
    // A program that ignores the close request is killed so that it does not outlive the test; the
    // second wait lets its end be collected before FAIL returns.
    if (!exited) {
        g_subprocess_force_exit(program);
        orvel::test::pumpUntil([&] { return exited; }, 5000);
        FAIL() << "closing the alert did not end the program";
    }
    // An abort would show up here as a signal. The exit status below has a meaning only after a
    // normal exit.
    EXPECT_TRUE(g_subprocess_get_if_exited(program)) << "ended by signal " << g_subprocess_get_term_sig(program);
    EXPECT_EQ(g_subprocess_get_exit_status(program), 0);

    const std::string text = readAll(log);
    // With a temporary folder /tmp/t the log must name /tmp/t/data/Orvel/WebKit as the folder that
    // cannot be made and /tmp/t/data/Orvel as the file in the way.
    EXPECT_NE(text.find("[Orvel] error: Orvel couldn't start: The folder " + (blocker / "WebKit").string() +
                        " cannot be made because a file is in the way: " + blocker.string() + "."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Gtk-WARNING"), std::string::npos) << text;
    EXPECT_EQ(text.find("CRITICAL"), std::string::npos) << text;
    // The file in the way is the student's: left as it was.
    EXPECT_EQ(readAll(blocker), "not a folder");

    g_object_unref(program);
    g_object_unref(launcher);
    XCloseDisplay(display);
}

} // namespace
