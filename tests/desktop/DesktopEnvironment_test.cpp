// The desktop environment on an X server of the test's own with a window
// manager: input posted through XTest into a GTK window that records what
// it gets, the refusal with a terminal in front, and the accessibility
// questions over AT-SPI.
#include "OrvelCore/ComputerUse/DesktopEnvironment.h"
#include "OrvelCore/Platform/Linux/LinuxScreenServices.h"
#include "OrvelCore/Platform/Linux/X11ComputerDesktop.h"
#include "OrvelCore/Platform/Linux/X11Connection.h"
#include "OrvelCore/Platform/Linux/X11Input.h"
#include "support/PrivateDisplay.h"
#include "support/TaskResults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

namespace orvel {
namespace {

using test::ChildProcess;
using test::PrivateDisplay;

// Forwards to the real poster and counts what went through.
class CountingPoster : public InputPoster {
public:
    explicit CountingPoster(std::shared_ptr<XTestInputPoster> real) : real_(std::move(real)) {}
    bool motion(int x, int y) override { return ++posted, real_->motion(x, y); }
    bool button(unsigned b, bool down) override { return ++posted, real_->button(b, down); }
    bool key(uint32_t keysym, bool down) override { return ++posted, real_->key(keysym, down); }
    void releaseAll() override { real_->releaseAll(); }
    bool typeText(const std::u32string& characters) override { return ++posted, real_->typeText(characters); }
    int posted = 0;
    XTestInputPoster& real() { return *real_; }

private:
    std::shared_ptr<XTestInputPoster> real_;
};

struct DesktopEnvironmentX11 : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "no private X server";
        screen = std::make_unique<LinuxScreenServices>(display.name());
        auto real = std::shared_ptr<XTestInputPoster>(XTestInputPoster::open(ledger, display.name()));
        ASSERT_TRUE(real);
        poster = std::make_shared<CountingPoster>(real);
        desktop = X11ComputerDesktop::open(screen->services().accessibility, &screen->services().applications, {},
                                           display.name());
        ASSERT_TRUE(desktop);
        DesktopEnvironment::Services s;
        s.poster = poster;
        s.desktop = desktop;
        s.selfPid = getpid();
        environment = std::make_unique<DesktopEnvironment>(std::move(s));
        x = X11Connection::open(display.name());
        ASSERT_TRUE(x);
    }
    void TearDown() override
    {
        environment.reset();
        desktop.reset();
        poster.reset();
        screen.reset();
    }

    // The root position of a point of the program's client window.
    std::optional<SurfacePoint> at(int pid, int wx, int wy)
    {
        for (unsigned long client : x->stackedClients())
            if (x->windowPid(client) == pid) {
                Window child;
                int ox = 0, oy = 0;
                XTranslateCoordinates(x->display(), client, DefaultRootWindow(x->display()), 0, 0, &ox, &oy, &child);
                return SurfacePoint{double(ox + wx), double(oy + wy)};
            }
        return std::nullopt;
    }
    // Waits until the program owns the focused window.
    bool focused(int pid, int ms = 5000)
    {
        return test::pumpUntil([&] { return desktop->focusOwner().app.pid == pid; }, ms);
    }
    // The accessibility worker waits on other programs.
    template <typename T>
    T value(Task<T> task)
    {
        return test::resultOf(std::move(task), std::chrono::seconds(20));
    }
    std::string act(Task<void> task) { return test::errorOf(std::move(task), std::chrono::seconds(20)); }
    void command(ChildProcess& fixture, const std::string& line)
    {
        fixture.send(line);
        ASSERT_NE(fixture.waitForLine("done " + line), "") << line;
        test::pumpFor(100);
    }

    PrivateDisplay display{true};
    std::shared_ptr<OwnInputLedger> ledger = std::make_shared<OwnInputLedger>();
    std::unique_ptr<LinuxScreenServices> screen;
    std::shared_ptr<CountingPoster> poster;
    std::shared_ptr<X11ComputerDesktop> desktop;
    std::unique_ptr<DesktopEnvironment> environment;
    std::unique_ptr<X11Connection> x;
};

TEST_F(DesktopEnvironmentX11, ClicksScrollsAndTypesAnyTextIntoTheFrontWindow)
{
    ChildProcess fixture({ORVEL_COMPUTER_FIXTURE}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");
    ASSERT_TRUE(focused(fixture.pid()));
    const auto area = at(fixture.pid(), 380, 80);
    ASSERT_TRUE(area);

    EXPECT_EQ(act(environment->click(*area, ComputerMouseButton::left, 2)), "");
    EXPECT_NE(fixture.waitForLine("pressed 1"), "");
    EXPECT_NE(fixture.waitForLine("pressed 2"), "") << "two presses without a pause make a double click";

    EXPECT_EQ(act(environment->scroll(*area, 0, 0.1)), "");
    EXPECT_NE(fixture.waitForLine("scroll 0 1"), "");

    command(fixture, "focus entry");
    // Shifted letters, a character the keyboard map lacks (a spare key
    // holds it for the moment) and one outside the basic plane.
    const std::string typed = "Hello W\xC3\xB6rld! \xE2\x82\xAC \xE2\x9C\x93 \xF0\x9F\x98\x80";
    EXPECT_EQ(act(environment->type(typed)), "");
    EXPECT_NE(fixture.waitForLine("text " + typed), "");

    // With Caps Lock on, letters still arrive in the case asked for.
    command(fixture, "clear");
    poster->real().key(XK_Caps_Lock, true);
    poster->real().key(XK_Caps_Lock, false);
    EXPECT_EQ(act(environment->type("aB1!")), "");
    EXPECT_NE(fixture.waitForLine("text aB1!"), "");
    poster->real().key(XK_Caps_Lock, true);
    poster->real().key(XK_Caps_Lock, false);

    // Ctrl+A then a letter replaces the text.
    EXPECT_EQ(act(environment->key(*KeyStroke::parse(std::string_view("ctrl+a")), KeyPhase::press)), "");
    EXPECT_EQ(act(environment->type("z")), "");
    EXPECT_NE(fixture.waitForLine("text z"), "");
    EXPECT_TRUE(test::pumpUntil([&] { return poster->real().remappedKeys() == 0; }, 3000));
}

TEST_F(DesktopEnvironmentX11, ReadsLabelsAndThePasswordFocusOverAccessibility)
{
    ChildProcess fixture({ORVEL_COMPUTER_FIXTURE}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");
    ASSERT_TRUE(focused(fixture.pid()));
    const auto button = at(fixture.pid(), 100, 40);
    ASSERT_TRUE(button);
    EXPECT_EQ(value(environment->label(*button)), std::optional<std::string>("Submit Quiz"));
    const auto empty = at(fixture.pid(), 480, 200);
    ASSERT_TRUE(empty);
    const auto nothing = value(environment->label(*empty));
    EXPECT_TRUE(!nothing || nothing->find("Submit") == std::string::npos);

    // What has the keyboard, as the window's toolkit tells it: typing is
    // refused only in the password field, and Enter or Space on the
    // focused button would press "Submit Quiz".
    struct Case {
        const char* focus;
        bool password;
        std::optional<std::string> pressed;
    } cases[] = {
        {"focus password", true, std::nullopt},
        {"focus entry", false, std::nullopt},
        {"focus button", false, "Submit Quiz"},
        {"focus password", true, std::nullopt},
    };
    for (const auto& c : cases) {
        command(fixture, c.focus);
        // The toolkit tells accessibility of a focus change a moment later.
        const bool settled = test::pumpUntil(
            [&] { return value(environment->typingIntoPassword()) == c.password; }, 3000);
        EXPECT_TRUE(settled) << c.focus;
        EXPECT_EQ(value(environment->focusedControl()).label, c.pressed) << c.focus;
    }
}

TEST_F(DesktopEnvironmentX11, ATerminalInFrontGetsNoInputButIsPaintedOutOfPictures)
{
    ChildProcess fixture({ORVEL_COMPUTER_FIXTURE}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");
    ChildProcess terminal({"xterm", "-geometry", "60x10+0+0"}, display.name());
    ASSERT_TRUE(focused(terminal.pid(), 10000)) << "xterm did not come to the front";
    const int before = poster->posted;
    EXPECT_EQ(act(environment->click({50, 50}, ComputerMouseButton::left, 1)), "Orvel doesn't work in XTerm.");
    EXPECT_EQ(act(environment->type("rm -rf ~\n")), "Orvel doesn't work in XTerm.");
    EXPECT_EQ(act(environment->key(*KeyStroke::parse(std::string_view("Enter")), KeyPhase::press)),
              "Orvel doesn't work in XTerm.");
    EXPECT_EQ(poster->posted, before) << "nothing was posted";
    EXPECT_EQ(act(environment->openApp("xterm")), "Orvel doesn't work in xterm.");
    // A picture is still taken, with the terminal painted out.
    const std::string jpeg = value(environment->screenshot());
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    bool painted = false;
    for (const DesktopWindow& w : desktop->windows())
        if (w.app.pid == terminal.pid())
            painted = environment->isOffLimits(w.app);
    EXPECT_TRUE(painted);
}

} // namespace
} // namespace orvel
