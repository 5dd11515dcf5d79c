// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// The sign-in screen in the real program's main window, against the
// stand-in: typed at with the keyboard (XTest) as a student would, through
// the ways, the e-mail step and the code step to the web app, in light and
// dark, wide and narrow. The program runs on an X server of the test's own,
// so no window of another test can take the keyboard's focus mid-code. The probe tells the test what the screen shows;
// pictures of every step land in build/test-shots/<test>/.
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/PrivateDisplay.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"
#include "support/XKeyboard.h"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Asks the window manager to give the program's main window a new size, as
// a student dragging its edge would. The window is found by its process and
// its title among the manager's clients.
bool resizeMainWindow(const std::string& screen, pid_t pid, unsigned width, unsigned height)
{
    Display* display = XOpenDisplay(screen.c_str());
    if (!display)
        return false;
    auto property = [&](::Window window, const char* name, Atom type, std::vector<unsigned char>& out, int& format) {
        Atom actual = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actual,
                               &format, &count, &after, &data) != Success || !data)
            return false;
        size_t unit = format == 32 ? sizeof(long) : format / 8;
        out.assign(data, data + count * unit);
        XFree(data);
        return count > 0;
    };
    std::vector<unsigned char> clients;
    int format = 0;
    bool done = false;
    if (property(DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW, clients, format)) {
        const auto* windows = reinterpret_cast<const long*>(clients.data());
        for (size_t i = 0; i < clients.size() / sizeof(long) && !done; ++i) {
            ::Window window = static_cast<::Window>(windows[i]);
            std::vector<unsigned char> value, title;
            if (!property(window, "_NET_WM_PID", XA_CARDINAL, value, format)
                || *reinterpret_cast<const long*>(value.data()) != pid)
                continue;
            if (!property(window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), title, format)
                || std::string(title.begin(), title.end()) != "Orvel")
                continue;
            XResizeWindow(display, window, width, height);
            done = true;
        }
    }
    XFlush(display);
    XCloseDisplay(display);
    return done;
}

class MainWindowSignInE2E : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        ASSERT_TRUE(display.ok()) << "no private X server";
        ASSERT_TRUE(keyboard.ready());
        standin.start();
        Keychain{AppConfig::bundleID, std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName)}
            .remove("orvelAppToken");
    }
    // Starts the program. `moving`: with the desktop's animations on, as on
    // most students' desktops, so that the crew bobs and the marquee runs.
    void launch(bool moving = false)
    {
        std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", display.name()}};
        if (std::string(GetParam()) == "dark")
            env.emplace_back("GTK_THEME", "Adwaita:dark");
        if (moving) {
            std::filesystem::create_directories(orvel.home() / "config" / "gtk-4.0");
            std::ofstream(orvel.home() / "config" / "gtk-4.0" / "settings.ini")
                << "[Settings]\ngtk-enable-animations = true\ngtk-cursor-blink = false\n";
        }
        orvel.start(standin, env);
        probe().waitFor(
            [](const Json& s) { return s.value("backgroundReady", false) && s.value("account", "") == "signedOut"; },
            30s, "the extension running, signed out");
    }
    void TearDown() override
    {
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
        if (orvel.running()) {
            probe().action("signOut");
            orvel.stop();
        }
    }

    // The screen's own account of itself: "<card> wide|narrow asks=N
    // [digits=N] [busy] [focus=...] [note] [active]"; empty while it is not
    // up.
    static std::string screen(const Json& state)
    {
        const Json& row = state["mainSignIn"];
        return row.is_string() ? row.get<std::string>() : std::string();
    }
    // Waits until the screen's account holds every one of `words` and none
    // of `absent`.
    Json waitForScreen(std::vector<std::string> words, const std::string& what, std::vector<std::string> absent = {})
    {
        return probe().waitFor(
            [&](const Json& s) {
                std::string text = " " + screen(s) + " ";
                auto holds = [&](const std::string& w) { return text.find(w) != std::string::npos; };
                return std::all_of(words.begin(), words.end(), holds) && std::none_of(absent.begin(), absent.end(), holds);
            },
            20s, what);
    }
    // Moves the keyboard's focus with Tab until `title`'s button has it.
    void tabTo(const std::string& title)
    {
        for (int press = 0; press < 12; ++press) {
            if (screen(probe().state()).find("focus=" + title) != std::string::npos)
                return;
            keyboard.key(XK_Tab);
            std::this_thread::sleep_for(100ms);
        }
        waitForScreen({"focus=" + title}, "the focus on \"" + title + "\"");
    }
    std::vector<std::filesystem::path> shots(const std::string& what)
    {
        auto files = test::keepShots(probe().snapshot(), what + "-" + GetParam());
        for (const auto& file : files)
            EXPECT_TRUE(test::pngSize(file)) << file;
        return files;
    }
    // The mean brightness (0 to 1) of a picture's pixels.
    static double brightness(const std::filesystem::path& file)
    {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        if (!pixbuf)
            return -1;
        int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf), n = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const guchar* p = pixels + y * gdk_pixbuf_get_rowstride(pixbuf) + x * n;
                sum += (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255;
            }
        g_object_unref(pixbuf);
        return w && h ? sum / (double(w) * h) : -1;
    }
    // The screen is drawn in the desktop's appearance.
    void expectAppearance(const std::vector<std::filesystem::path>& files)
    {
        for (const auto& file : files)
            if (file.filename().string().find("-signin.png") != std::string::npos) {
                double light = brightness(file);
                if (std::string(GetParam()) == "dark")
                    EXPECT_LT(light, 0.35) << file;
                else
                    EXPECT_GT(light, 0.75) << file;
            }
    }
    static bool has(const std::vector<std::filesystem::path>& files, const std::string& view)
    {
        return std::any_of(files.begin(), files.end(), [&](const auto& f) {
            return f.filename().string().find("-" + view + ".png") != std::string::npos;
        });
    }
    // The e-mail step, reached from the ways with the keyboard.
    void toEmailStep(const std::string& arrangement)
    {
        tabTo("Continue with email");
        keyboard.key(XK_Return);
        waitForScreen({" email ", arrangement, "focus=email"}, "the e-mail step with its field's focus");
    }
    test::ProbeClient& probe() { return orvel.probe(); }

    test::PrivateDisplay display{true};
    test::XKeyboard keyboard{display.name()};
    test::Standin standin;
    test::OrvelProcess orvel;
};

} // namespace

TEST_P(MainWindowSignInE2E, TheStudentSignsInWithTheCodeThroughTheScreen)
{
    launch();
    Json state = waitForScreen({"ways ", " wide ", " active "}, "the ways in the focused window");
    EXPECT_EQ(state["mainSignInShown"], true);
    EXPECT_EQ(state["sidebar"]["collapsed"], true);
    auto ways = shots("ways-wide");
    EXPECT_TRUE(has(ways, "window"));
    EXPECT_TRUE(has(ways, "signin"));
    expectAppearance(ways);

    toEmailStep(" wide ");
    shots("email-wide");
    keyboard.type("student@school.example");
    keyboard.key(XK_Return);
    waitForScreen({" code ", " wide ", "focus=code", " digits=0 "}, "the code step with its field's focus", {" busy "});
    EXPECT_EQ(standin.requests({{"path", "/university/api/auth/email/code"}}).size(), 1u);
    shots("code-wide");

    // A wrong code: the error shows, the boxes are emptied and the field
    // keeps the focus for another try.
    keyboard.type("111111");
    state = waitForScreen({" code ", "focus=code", " error=", " digits=0 "}, "the wrong code's message", {" busy "});
    EXPECT_EQ(state["account"], "signedOut");
    shots("wrong-code-wide");

    // The code the stand-in sent: the sixth digit signs in by itself, the
    // screen goes and the web app shows.
    keyboard.type("123456");
    state = probe().waitFor(
        [](const Json& s) {
            return s["account"].get<std::string>().rfind("signedIn", 0) == 0 && s["mainSignInShown"] == false;
        },
        30s, "signed in and the screen gone");
    EXPECT_TRUE(state["mainSignIn"].is_null()) << state["mainSignIn"];
    EXPECT_EQ(state["sidebar"]["collapsed"], false);
    probe().waitForResult("const next = document.getElementById('next');"
                          "return document.readyState === 'complete'"
                          " && (next ? next.textContent : location.pathname) === '/home'",
                          "main", "true", false, 30s);
    auto signedIn = shots("signed-in");
    EXPECT_FALSE(has(signedIn, "signin"));
    EXPECT_TRUE(has(signedIn, "main"));

    // Signing out covers the window with a fresh screen, on the ways again.
    probe().action("signOut");
    state = waitForScreen({"ways ", " wide "}, "the screen back on the ways");
    EXPECT_EQ(state["mainSignInShown"], true);
    shots("signed-out-again");
}

// The screen follows the window's size while its crew and marquee move:
// the frames they ask for must not hold back the new arrangement.
TEST_P(MainWindowSignInE2E, NarrowWindowStepsAndEscapeGoesBack)
{
    launch(true);
    waitForScreen({"ways ", " active "}, "the ways in the focused window");
    ASSERT_TRUE(resizeMainWindow(display.name(), orvel.pid(), 820, 760));
    waitForScreen({"ways ", " narrow ", "asks=2"}, "the narrow arrangement");
    shots("ways-narrow");

    toEmailStep(" narrow ");
    keyboard.type("narrow@school.example");
    shots("email-narrow");
    keyboard.key(XK_Return);
    waitForScreen({" code ", " narrow ", "focus=code"}, "the code step");
    expectAppearance(shots("code-narrow"));

    // Escape goes back a step at a time, wherever the focus is.
    keyboard.key(XK_Escape);
    waitForScreen({" email ", " narrow ", "focus=email"}, "the e-mail step again");
    shots("email-again-narrow");
    keyboard.key(XK_Escape);
    Json state = waitForScreen({"ways ", " narrow "}, "the ways again");
    EXPECT_EQ(state["account"], "signedOut");
    EXPECT_EQ(standin.requests({{"path", "/university/api/auth/email/verify"}}).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Appearance, MainWindowSignInE2E, ::testing::Values("light", "dark"));
