// The computer-use watcher against a real X server of the test's own:
// the student's clicks and keys (posted by another X client) pause or stop a
// desktop run, while the presses the program posts itself do neither.
#include "OrvelCore/Platform/Linux/X11Input.h"
#include "support/FakeComputer.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace orvel {
namespace {

using Kind = ComputerUseController::Phase::Kind;
using Scope = ComputerUseController::Scope;

// Another program on the desktop, on its own X connection, posting input
// that the ledger knows nothing of: the student, as far as we can tell.
class Student {
public:
    Student() : display_(XOpenDisplay(nullptr)) {}
    ~Student()
    {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr; }
    void moveTo(int x, int y)
    {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void click()
    {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    void press(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

private:
    Display* display_;
};

// A surface whose clicks and keys are real synthetic input.
class PostingEnvironment : public test::FakeComputerEnvironment {
public:
    explicit PostingEnvironment(std::shared_ptr<XTestInputPoster> poster) : poster_(std::move(poster)) {}
    Task<void> click(SurfacePoint at, ComputerMouseButton button, int count) override
    {
        poster_->motion(static_cast<int>(at.x), static_cast<int>(at.y));
        for (int i = 0; i < clampedClickCount(count); ++i) {
            poster_->button(1, true);
            poster_->button(1, false);
        }
        calls.push_back("click");
        co_return;
    }
    Task<void> key(KeyStroke stroke, KeyPhase phase) override
    {
        const auto syms = stroke.keysyms();
        poster_->key(syms.key, true);
        poster_->key(syms.key, false);
        calls.push_back("key " + std::to_string(stroke.keyCode));
        co_return;
    }

private:
    std::shared_ptr<XTestInputPoster> poster_;
};

// An X server of the test's own, with no window manager: input posted by
// the other tests of the session cannot reach it, and their windows cannot
// cover ours.
class PrivateXServer : public ::testing::Environment {
public:
    void SetUp() override { test::useOwnDisplay(false); }
};

const auto* const privateServer = ::testing::AddGlobalTestEnvironment(new PrivateXServer);

class StudentWatcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        ledger = std::make_shared<OwnInputLedger>();
        poster = XTestInputPoster::open(ledger);
        ASSERT_TRUE(poster) << "XTest is missing";
        ASSERT_TRUE(student.ready());
        auto watcher = std::make_shared<X11StudentInputSource>(ledger);
        f.input.reset();
        environment = std::make_shared<PostingEnvironment>(poster);
        ComputerUseController::Services services;
        services.token = [] { return std::optional<std::string>("t"); };
        services.signedIn = [] { return true; };
        services.http = f.http;
        services.stepURL = *Url::parse("https://api.example.test/university/api/computer/step");
        services.webOrigin = *Url::parse("https://web.example.test");
        services.sleep = [this](std::chrono::milliseconds) -> Task<void> { return hold(this); };
        services.desktopPermitted = [] { return true; };
        services.makeEnvironment = [this](Scope) -> std::shared_ptr<ComputerEnvironment> { return environment; };
        services.studentInput = watcher;
        services.panels = f.panels;
        f.controller = std::make_unique<ComputerUseController>(std::move(services));
        student.moveTo(5, 5);
    }

    // Every pause of the run waits until the test lets it go.
    static Task<void> hold(StudentWatcher* self)
    {
        Completion<void> wait;
        self->held = wait;
        co_await wait;
    }
    void letGo()
    {
        if (auto wait = std::exchange(held, std::nullopt))
            wait->resolve();
    }
    // Starts a desktop run whose first action is one of our own clicks, and
    // waits until the run rests after it.
    void startWithOwnClick()
    {
        f.http->answer(200, {{"run", "r1"},
                             {"actions", {test::action("1", "click", {{"x", 10}, {"y", 10}}),
                                          test::action("2", "press_key", {{"key", "escape"}})}}});
        f.start("Tidy my desktop", Scope::mac);
        ASSERT_TRUE(test::pumpUntil([&] { return held.has_value(); }));
    }

    test::ComputerFixture f;
    std::shared_ptr<OwnInputLedger> ledger;
    std::shared_ptr<XTestInputPoster> poster;
    std::shared_ptr<PostingEnvironment> environment;
    std::optional<Completion<void>> held;
    Student student;
};

TEST_F(StudentWatcher, OurOwnClickAndEscapeNeitherPauseNorStop)
{
    startWithOwnClick();
    test::pumpFor(300);
    EXPECT_EQ(f->phase().kind, Kind::working);
    letGo();
    // The second action posts Escape: the agent's own key must not stop it.
    ASSERT_TRUE(test::pumpUntil([&] { return held.has_value() && environment->calls.size() == 2; }));
    test::pumpFor(300);
    EXPECT_FALSE(f->stopRequested());
    EXPECT_EQ(f->phase().kind, Kind::working);
    letGo();
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    f->close();
    ASSERT_TRUE(f.waitForEnd());
}

TEST_F(StudentWatcher, TheStudentsClickPausesAndTheirEscapeStops)
{
    startWithOwnClick();
    student.click();
    ASSERT_TRUE(f.waitForPhase(Kind::paused, 3000)) << f->phase().name();
    EXPECT_EQ(f->phase().text, ComputerUseController::pausedNotice);
    letGo();
    test::pumpFor(200);
    EXPECT_EQ(environment->calls.size(), 1u) << "the next action waits for Continue";

    student.press(XK_Escape);
    ASSERT_TRUE(f.waitForEnd(3000));
    EXPECT_EQ(environment->calls.size(), 1u);
    EXPECT_EQ(f->phase().kind, Kind::idle);
    EXPECT_EQ(f.http->bodies().back(), Json::parse(R"({"run": "r1", "stop": true})"));
}

TEST_F(StudentWatcher, AClickOnOurOwnWindowDoesNotPause)
{
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_widget_get_mapped(window); }));
    test::pumpFor(300);
    startWithOwnClick();

    // Click in the middle of the window, wherever it was put.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    ASSERT_TRUE(surface);
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 150, 100, &x, &y,
                          &child);
    student.moveTo(x, y);
    test::pumpFor(100);
    student.click();
    test::pumpFor(400);
    EXPECT_EQ(f->phase().kind, Kind::working);
    EXPECT_FALSE(f->paused());

    // Away from it, the same click is the student's.
    student.moveTo(x < 640 ? 1100 : 50, 750);
    student.click();
    ASSERT_TRUE(f.waitForPhase(Kind::paused, 3000));
    f->stop();
    letGo();
    ASSERT_TRUE(f.waitForEnd());
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST_F(StudentWatcher, PostedPressesAreLetGoWhenTheRunEnds)
{
    poster->key(XK_Shift_L, true);
    poster->button(1, true);
    poster->releaseAll();
    Display* display = XOpenDisplay(nullptr);
    char keys[32];
    XQueryKeymap(display, keys);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    EXPECT_FALSE(keys[shift / 8] & (1 << (shift % 8)));
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    EXPECT_FALSE(mask & Button1Mask);
    XCloseDisplay(display);
}

} // namespace
} // namespace orvel
