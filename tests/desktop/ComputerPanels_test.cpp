// The task prompt and the progress panel as real windows on an X server of
// the test's own with a window manager: where the progress panel goes,
// that it never takes the focus, that pictures of the screen leave it out,
// and what each footer looks like (pictures in build/test-shots).
#include "OrvelCore/ComputerUse/ComputerPanels.h"
#include "OrvelCore/ComputerUse/DesktopEnvironment.h"
#include "OrvelCore/Platform/Linux/LinuxScreenServices.h"
#include "OrvelCore/Platform/Linux/X11ComputerDesktop.h"
#include "support/FakeComputer.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gdk/x11/gdkx.h>

#include <X11/Xlib.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvel {
namespace {

using Kind = ComputerUseController::Phase::Kind;
using Scope = ComputerUseController::Scope;

// The whole process on an X server of its own, before GTK opens a display.
class OwnDisplay : public ::testing::Environment {
public:
    // GoogleTest runs this before the first test, and so before the gtk_init_check in the
    // fixture's SetUp.
    void SetUp() override { test::useOwnDisplay(); }
};
// Registered while globals are initialised, ahead of RUN_ALL_TESTS. GoogleTest owns the object and
// deletes it.
const auto* const ownDisplay = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

// The assertion leaves only this helper: a missing picture fails the test, but the test goes on. A
// picture from an earlier run is overwritten.
void keep(const std::string& test, const std::string& name, const std::optional<std::string>& png)
{
    ASSERT_TRUE(png) << name;
    const auto folder = std::filesystem::path(ORVEL_BINARY_DIR) / "test-shots" / test;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (name + ".png"), std::ios::binary) << *png;
}

struct ComputerPanelsDesktop : ::testing::Test {
    void SetUp() override
    {
        // TearDown runs after a skip too; it then finds no run and an empty `panels`, which it can
        // reset all the same.
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        panels = std::make_unique<ComputerPanelsView>(ComputerPanelsView::Permissions{[] { return true; }, [] {}});
        panels->attach(*f.controller);
    }
    void TearDown() override
    {
        // A failed assertion can leave a test in the middle of a run, perhaps held in a sleep. The
        // run is stopped, let out of the sleep and waited for while the panels attached to its
        // controller still exist.
        if (f->running()) {
            f->stop();
            f.releaseSleep();
            f.waitForEnd();
        }
        panels.reset();
    }
    // The panel's client window position on the screen.
    std::pair<int, int> position(Gtk::Window& window)
    {
        // Translates the window's own origin (0, 0) into root coordinates. The window needs a
        // surface by then, so the tests wait until it is mapped or has been shown and settled.
        auto surface = window.get_surface();
        Display* d = GDK_SURFACE_XDISPLAY(surface->gobj());
        ::Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(d, GDK_SURFACE_XID(surface->gobj()), DefaultRootWindow(d), 0, 0, &x, &y, &child);
        return {x, y};
    }
    // For moves and redraws that offer no condition to wait for.
    void settle() { test::pumpFor(400); }
    std::string name() const { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    test::ComputerFixture f;
    std::unique_ptr<ComputerPanelsView> panels;
};

TEST_F(ComputerPanelsDesktop, TheProgressPanelStaysInTheCornerWithoutTakingTheFocus)
{
    // The program the student works in.
    Gtk::Window student;
    student.set_title("Student's work");
    student.set_default_size(600, 400);
    student.present();
    // The focus check further down means something only if this window was active before the panel
    // appeared.
    ASSERT_TRUE(test::pumpUntil([&] { return student.is_active(); }, 10000));

    // Keeps the run in the middle of its work: it stops at its first sleep, and the panel can be
    // measured and drawn in the working state until releaseSleep.
    f.holdSleeps = true;
    f.http->answer(200, {{"run", "r"}, {"actions", {test::action("1", "move", {{"x", 1}, {"y", 1}}),
                                                    test::action("2", "move", {{"x", 2}, {"y", 2}})}}});
    f.start("Find this week's reading for PSY 1010 in Canvas and open it, then list the due dates", Scope::mac);
    ASSERT_TRUE(test::pumpUntil([&] { return f.heldSleep.has_value(); }));
    panels->showHUD();
    ASSERT_TRUE(test::pumpUntil([&] { return panels->hudWindow().get_mapped(); }, 10000));
    settle();
    EXPECT_TRUE(student.is_active()) << "the panel took the focus";
    const auto [x, y] = position(panels->hudWindow());
    // The expected place comes from the program's own function for a 1280x800 screen, so the test
    // needs no coordinates of its own.
    const auto place = computerpanels::hudPlace({0, 0, 1280, 800}, computerpanels::hudWidth, computerpanels::hudHeight);
    EXPECT_NEAR(x, place.x, 24);
    EXPECT_NEAR(y, place.y, 40);
    keep(name(), "working", panels->hudPicture());

    // A picture of the screen leaves this program's windows out.
    LinuxScreenServices screen;
    auto desktop = X11ComputerDesktop::open(screen.services().accessibility, &screen.services().applications, {});
    ASSERT_TRUE(desktop);
    DesktopEnvironment::Services s;
    s.desktop = desktop;
    // The student's window belongs to this process as well, so it counts as the program's own
    // here, like the panel.
    s.selfPid = getpid();
    DesktopEnvironment environment(std::move(s));
    std::string jpeg;
    // The coroutine gets what it needs as parameters, not captures, because the lambda itself is
    // gone after this statement. It holds references, so `environment` and `jpeg` must outlive the
    // task.
    auto take = [](DesktopEnvironment& e, std::string& out) -> Task<void> { out = co_await e.screenshot(); }(environment, jpeg);
    ASSERT_TRUE(runUntilDone(take, std::chrono::milliseconds(10000)));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns the picture, so the loader is released only after the last use of it below.
    GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(picture);
    // At the full width of the screen, one pixel of the picture is one pixel of the screen, and
    // the panel's position can index it directly.
    ASSERT_EQ(gdk_pixbuf_get_width(picture), 1280);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
    long sum = 0, count = 0, far = 0;
    // Samples every seventh pixel inside the panel's area, starting 20 pixels in from its corner:
    // 35 rows of 45 pixels with 3 colours make 4725 values. A painted-out area is an even 0x80
    // grey; `far` counts values below 116 or above 140.
    for (int py = y + 20; py < y + 260; py += 7)
        for (int px = x + 20; px < x + 330; px += 7) {
            // Rows are `stride` bytes apart, which can be more than width times channels.
            const guchar* p = pixels + py * stride + px * channels;
            for (int c = 0; c < 3; ++c) {
                sum += p[c];
                far += std::abs(int(p[c]) - 0x80) > 12;
                ++count;
            }
        }
    EXPECT_NEAR(double(sum) / count, 128.0, 4.0);
    // 4725 / 50 is 94, so at most 93 values may stray from the grey. Faint text could leave the
    // mean above nearly unchanged, but would show up here.
    EXPECT_LT(far, count / 50) << "the panel's text shows through";
    // The folder exists already: keep() made it for the "working" picture.
    const auto shotDir = std::filesystem::path(ORVEL_BINARY_DIR) / "test-shots" / name();
    gdk_pixbuf_save(picture, (shotDir / "screen-without-panel.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(loader);

    // The student drags it away; the next showing puts it back.
    auto surface = panels->hudWindow().get_surface();
    XMoveWindow(GDK_SURFACE_XDISPLAY(surface->gobj()), GDK_SURFACE_XID(surface->gobj()), 100, 300);
    settle();
    panels->showHUD();
    settle();
    EXPECT_NEAR(position(panels->hudWindow()).first, place.x, 24);

    // The student's own input pauses the run.
    f.input->deliver({StudentInput::Kind::button, false, false, false});
    // The run is still held in its sleep and has to be let go to reach the paused phase.
    f.releaseSleep();
    ASSERT_TRUE(f.waitForPhase(Kind::paused));
    settle();
    keep(name(), "paused", panels->hudPicture());
    f->stop();
    // Sleeps are still being held, so one begun since the last release would keep the run from
    // ending.
    f.releaseSleep();
    ASSERT_TRUE(f.waitForEnd());
}

TEST_F(ComputerPanelsDesktop, EachFooterIsDrawn)
{
    panels->showHUD();
    // The action carries a "confirm" question, which makes the run stop and ask before it clicks.
    f.http->answer(200, {{"run", "r2"},
                         {"actions", {Json{{"id", "1"}, {"name", "click"}, {"args", {{"x", 5}, {"y", 5}}},
                                           {"confirm", "Open the assignment page for Essay 2?"}}}}});
    f.start("Open my essay assignment");
    ASSERT_TRUE(f.waitForPhase(Kind::confirming));
    settle();
    keep(name(), "confirming", panels->hudPicture());
    f->answer(true);
    // The script runs out: the service's "done" waits for the reply.
    ASSERT_TRUE(f.waitForPhase(Kind::waiting, 10000));
    settle();
    keep(name(), "waiting", panels->hudPicture());
    f->close();
    // The same controller starts another run below, so this one has to be over first.
    ASSERT_TRUE(f.waitForEnd());

    // An error status from the service brings up the failed footer.
    f.http->answer(500, Json::object());
    f.start("Again");
    ASSERT_TRUE(f.waitForPhase(Kind::failed));
    panels->showHUD();
    settle();
    keep(name(), "failed", panels->hudPicture());
    f->close();
}

TEST_F(ComputerPanelsDesktop, ThePromptKeepsItsDraftAndScope)
{
    f->draft = "Find this week's reading for PSY 1010";
    panels->showPrompt();
    ASSERT_TRUE(test::pumpUntil([&] { return panels->promptWindow().get_mapped(); }, 10000));
    settle();
    keep(name(), "browser", panels->promptPicture());
    f->scope = Scope::mac;
    // Setting the field alone tells nobody; changed() makes the panel take up the new scope. The
    // same goes for the draft below.
    f->changed();
    settle();
    keep(name(), "desktop", panels->promptPicture());
    const auto first = position(panels->promptWindow());
    panels->hidePrompt();
    settle();
    // Opening the prompt again goes through the controller as well, and must not clear the draft
    // there.
    f->showPrompt();
    panels->showPrompt();
    settle();
    EXPECT_EQ(f->draft, "Find this week's reading for PSY 1010");
    EXPECT_NEAR(position(panels->promptWindow()).first, first.first, 4);
    // Nothing but white space, pictured as the empty prompt.
    f->draft = " \n ";
    f->changed();
    settle();
    keep(name(), "empty", panels->promptPicture());
}

} // namespace
} // namespace orvel
