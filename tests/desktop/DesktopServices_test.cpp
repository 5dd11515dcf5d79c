// ctest: RESOURCE_LOCK orvel-app-id
// The desktop adapters of the shell against a real desktop: the
// default-application opener and GTK windows, on an X server of the test's
// own, since which window takes the focus must depend on this test alone.
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Platform/Linux/GtkCanvasWindowFrame.h"
#include "OrvelCore/Platform/Linux/GtkMainWindowFrame.h"
#include "OrvelCore/Platform/Linux/LinuxPlatform.h"
#include "OrvelCore/Platform/UriOpener.h"
#include "OrvelCore/Shell/PlatformSettings.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>
#include <sys/stat.h>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// A private desktop: a "browser" that writes every URL it is started with
// into a file, registered as the default for web, mail and ftp links.
class DesktopServicesTest : public ::testing::Test {
protected:
    // A skip or a fatal assertion here keeps the test body from running, so the tests below can
    // count on a display, an initialised GTK and a registered browser.
    void SetUp() override
    {
        if (!g_getenv("DISPLAY"))
            GTEST_SKIP() << "needs the headless desktop session";
        // Must come before gtk_init_check, which connects to a display: GTK would otherwise open
        // its windows on the desktop the session came with.
        ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
        ASSERT_TRUE(gtk_init_check()) << "no display";
        // An ofstream creates no missing directories and fails silently, so these have to exist
        // before the files below are written.
        fs::create_directories(dir / "data" / "applications");
        fs::create_directories(dir / "config");
        // The stream is a temporary that closes at the end of the statement, so the script is
        // complete before it is made executable. It appends its first argument as one line, so a
        // second start adds to the record and does not replace it.
        std::ofstream(dir / "browser.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir / "opened.txt").string() << "'\n";
        ::chmod((dir / "browser.sh").c_str(), 0755);
        // The entry also claims ftp and file links. If the opener let one through, this browser
        // would record it, so a refusal can't be mistaken for a missing handler.
        std::ofstream(dir / "data" / "applications" / "orvel-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << (dir / "browser.sh").string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
               "x-scheme-handler/ftp;x-scheme-handler/file;\n";
        std::ofstream(dir / "config" / "mimeapps.list")
            << "[Default Applications]\n"
               "x-scheme-handler/http=orvel-test-browser.desktop\n"
               "x-scheme-handler/https=orvel-test-browser.desktop\n"
               "x-scheme-handler/mailto=orvel-test-browser.desktop\n"
               "x-scheme-handler/ftp=orvel-test-browser.desktop\n"
               "x-scheme-handler/file=orvel-test-browser.desktop\n";
    }
    // Reads the file afresh at each call, so it can be polled. Before the browser's first start
    // there is no file, which counts as no lines.
    std::vector<std::string> opened()
    {
        std::vector<std::string> lines;
        std::istringstream in(files::readText(dir / "opened.txt").value_or(""));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Declared first because the variables below build their values from its path; members are
    // also destroyed in reverse, so it outlives them.
    test::TempDir dir;
    // Set while the fixture is constructed, before SetUp starts GTK, because GLib remembers these
    // directories once it has looked them up.
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    // Names a directory that the fixture doesn't create, so the applications installed on the
    // machine take no part.
    test::ScopedEnv dataDirs{"XDG_DATA_DIRS", (dir / "none").c_str()};
};

} // namespace

TEST_F(DesktopServicesTest, OnlyWebAndMailLinksReachTheDefaultBrowser)
{
    LinuxPlatform platform(linuxPlatformSettings("com.orvel.ai.mac.test.opener"));
    UriOpener& opener = platform.uriOpener();
    std::string log = test::captureStderr([&] {
        EXPECT_FALSE(opener.openInBrowser(*Url::parse("ftp://files.example/secret?token=abc")));
        EXPECT_FALSE(opener.openInBrowser(*Url::parse("file:///etc/passwd")));
    });
    EXPECT_EQ(log.find("token=abc"), std::string::npos) << "only the scheme is logged";
    EXPECT_NE(log.find("Refused to open a \"ftp\" link"), std::string::npos) << log;

    EXPECT_TRUE(opener.openInBrowser(*Url::parse("https://school.example/courses?x=1")));
    EXPECT_TRUE(opener.openInBrowser(*Url::parse("mailto:help@orvel.ai")));
    // The browser runs as a process of its own and may write after openInBrowser has returned, so
    // the record is polled until both lines are there.
    ASSERT_TRUE(test::pumpUntil([&] { return opened().size() == 2; }, 10000)) << opened().size();
    auto got = opened();
    // The two browser processes may finish in either order; sorted, the https line comes before
    // the mailto line.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"https://school.example/courses?x=1", "mailto:help@orvel.ai"}));
    // An absence has no event to wait for: this leaves a link that slipped through time to be
    // recorded as a third line.
    test::pumpFor(200);
    EXPECT_EQ(opened().size(), 2u) << "the refused links never reached the desktop";
}

TEST_F(DesktopServicesTest, WindowsShowHideAndReportTheirClosing)
{
    LinuxPlatform platform(linuxPlatformSettings("com.orvel.ai.mac.test.windows"));
    auto app = platform.gtkApplication();
    // GTK expects the application to be registered, and so started, before windows are added to
    // it.
    ASSERT_TRUE(app->register_application());

    WindowOptions options;
    options.title = "Main";
    options.hideOnClose = true;
    auto window = platform.makeWindow(options);
    int closed = 0;
    window->onClosed([&] { ++closed; });
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(platform.hasVisibleWindows());
    window->present();
    ASSERT_TRUE(test::pumpUntil([&] { return window->isVisible(); }, 5000));
    EXPECT_TRUE(platform.hasVisibleWindows());

    // The student closes it: it hides (the program keeps running) and says so.
    window->close();
    ASSERT_TRUE(test::pumpUntil([&] { return closed == 1; }, 5000));
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(platform.hasVisibleWindows());
    window->present();
    EXPECT_TRUE(test::pumpUntil([&] { return window->isVisible(); }, 5000)) << "a hidden window comes back";
    // Destroyed while visible, the window must drop out of the platform's answer at once: nothing
    // pumps the main loop before the check.
    window.reset();
    EXPECT_FALSE(platform.hasVisibleWindows());
}

namespace {

// Shows a window frame, gives it a new size twice over, and closes it: one
// report for the new size, none for the same size again, and the closing.
template <typename Frame>
void expectEachNewSizeOnceAndTheClosing(Frame& frame)
{
    std::vector<std::pair<int, int>> sizes;
    frame.onResized = [&](int w, int h) { sizes.emplace_back(w, h); };
    int closed = 0;
    frame.onClosed([&] { ++closed; });
    frame.present();
    // Settled: the window manager's answer to the first size has come back,
    // and cannot undo the new size below.
    GtkWindow* gtk = frame.gtkWindow();
    // Compares the size GTK has really given the window, not the default size that was asked for.
    auto shownAt = [gtk](int w, int h) {
        return gtk_widget_get_width(GTK_WIDGET(gtk)) == w && gtk_widget_get_height(GTK_WIDGET(gtk)) == h;
    };
    // The caller must have made the frame 640 by 480, or this wait runs out.
    ASSERT_TRUE(test::pumpUntil([&] { return frame.isVisible() && shownAt(640, 480); }, 5000));

    // Width and height are notified apart, but one size is one report.
    gtk_window_set_default_size(gtk, 700, 520);
    ASSERT_TRUE(test::pumpUntil([&] { return shownAt(700, 520); }, 5000));
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), std::pair(700, 520));
    // Compares neighbours only: 640x480 followed by 700x520 passes, 700x520 twice in a row does
    // not.
    for (size_t i = 1; i < sizes.size(); ++i)
        EXPECT_NE(sizes[i], sizes[i - 1]) << "a size reported twice";
    const size_t reported = sizes.size();
    gtk_window_set_default_size(gtk, 700, 520);
    test::pumpFor(100);
    EXPECT_EQ(sizes.size(), reported) << "the same size again is no change";

    frame.close();
    ASSERT_TRUE(test::pumpUntil([&] { return closed == 1; }, 5000));
    EXPECT_FALSE(frame.isVisible()) << "closing hides it";
    // Both callbacks refer to locals of this function, while the frame belongs to the caller and
    // lives on, so they are taken off before returning.
    frame.onResized = nullptr;
    frame.onClosed(nullptr);
}

} // namespace

TEST_F(DesktopServicesTest, TheWindowFramesReportEachNewSizeOnceAndTheirClosing)
{
    LinuxPlatform platform(linuxPlatformSettings("com.orvel.ai.mac.test.frames"));
    ASSERT_TRUE(platform.gtkApplication()->register_application());
    WindowOptions window;
    window.title = "Frame";
    window.width = 640;
    window.height = 480;
    window.hideOnClose = true;
    {
        SCOPED_TRACE("main window");
        auto frame = platform.makeMainWindowFrame({window});
        // The reference cast throws if the platform hands out another frame type. A fatal
        // assertion in the helper ends only the helper, so the Canvas window is still tried.
        expectEachNewSizeOnceAndTheClosing(dynamic_cast<GtkMainWindowFrame&>(*frame));
    }
    {
        SCOPED_TRACE("Canvas window");
        CanvasWindowFrameOptions options;
        options.window = window;
        auto frame = platform.makeCanvasWindowFrame(options);
        expectEachNewSizeOnceAndTheClosing(dynamic_cast<GtkCanvasWindowFrame&>(*frame));
    }
}

TEST_F(DesktopServicesTest, TheWindowThatTakesFocusSaysSo)
{
    LinuxPlatform platform(linuxPlatformSettings("com.orvel.ai.mac.test.focus"));
    ASSERT_TRUE(platform.gtkApplication()->register_application());
    WindowOptions options;
    options.title = "First";
    auto first = platform.makeWindow(options);
    options.title = "Second";
    auto second = platform.makeWindow(options);
    int firstKey = 0, secondKey = 0;
    first->onBecameKey([&] { ++firstKey; });
    second->onBecameKey([&] { ++secondKey; });

    first->present();
    // The focus must have arrived before the other window is presented, or the first window's
    // report might never come.
    ASSERT_TRUE(test::pumpUntil([&] { return firstKey == 1; }, 5000));
    second->present();
    ASSERT_TRUE(test::pumpUntil([&] { return secondKey == 1; }, 5000));
    first->present();
    // The first window is already showing, so the second report comes from regaining the focus and
    // not from being shown: its count goes from 1 to 2.
    EXPECT_TRUE(test::pumpUntil([&] { return firstKey == 2; }, 5000));
}
