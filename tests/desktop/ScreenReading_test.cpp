// Reading another program's window on a real desktop: a separate GTK
// program on an X server of the test's own, read over AT-SPI, pictured over
// X11 and recognised with tesseract; which program is in front; and the
// global shortcuts against a second X client.
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Platform/Linux/LinuxScreenServices.h"
#include "OrvelCore/Platform/Linux/TesseractRecognizer.h"
#include "OrvelCore/Platform/Linux/X11FrontApplications.h"
#include "OrvelCore/Platform/Linux/X11HotKeys.h"
#include "OrvelCore/Platform/Linux/X11WindowCapture.h"
#include "OrvelCore/ScreenContext/GlobalHotKey.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/ScreenContext/WindowTextRecognizer.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fstream>

using namespace orvel;
using namespace orvel::test;
using std::chrono::milliseconds;

namespace {

// The fixture's desktop entry names it, as installed programs are named.
struct FixtureEntry {
    // Declared before data, whose initialiser uses this directory's path.
    TempDir dir;
    ScopedEnv data{"XDG_DATA_HOME", dir.path().c_str()};
    FixtureEntry()
    {
        // The file's name without ".desktop" is the program's id, which the tests expect as
        // bundleID, and the Name line is what they expect as appName.
        std::filesystem::create_directories(dir / "applications");
        std::ofstream(dir / "applications" / "org.orvel.test.Fixture.desktop")
            << "[Desktop Entry]\nType=Application\nName=Fixture Notes App\nExec=true\n";
    }
};
// Built at the first call and kept until the process ends, so the variable and the file stay in
// place for the tests that follow. Call it before any program is looked up by name.
FixtureEntry& entry()
{
    static FixtureEntry e;
    return e;
}

// Runs the controller's reading as a coroutine on the main loop and waits up to 30 seconds for it.
// An empty result means that the reading gave nothing.
std::optional<ScreenReading> readPid(ScreenServices services, int pid)
{
    std::optional<ScreenReading> out;
    // The lambda captures nothing and takes all it needs as parameters: these live in the
    // coroutine's frame, while the lambda object itself is gone after this statement. The
    // reference to out stays good because the task is finished with before the return.
    auto task = [](ScreenServices s, int p, std::optional<ScreenReading>& o) -> Task<void> {
        o = co_await ScreenContextController::read(s, p, [] { return std::chrono::steady_clock::now(); });
    }(services, pid, out);
    EXPECT_TRUE(runUntilDone(task, milliseconds(30000)));
    return out;
}

// Gives each test a private X server with a window manager. The tests start the fixture program on
// it and read that from outside.
struct ScreenDesktop : ::testing::Test {
    void SetUp() override
    {
        entry();
        if (!display.ok())
            GTEST_FAIL() << "no private X server";
    }
    // Members are built before SetUp runs, so ok() can be asked there. True asks for a window
    // manager; the tests that pass false do without one.
    PrivateDisplay display{true};
};

TEST_F(ScreenDesktop, TheReadGivesTheWindowsLinesAndSelectionButNoControlsTabsOrSecret)
{
    ChildProcess fixture({ORVEL_SCREEN_FIXTURE, "text"}, display.name());
    // The child prints this line when it is ready to be read; an empty answer means that it never
    // came.
    ASSERT_NE(fixture.waitForLine("ready"), "");
    LinuxScreenServices screen(display.name());
    auto reading = readPid(screen.services(), fixture.pid());
    ASSERT_TRUE(reading);
    const std::string& text = reading->text;
    // Enough text that no picture is needed: every line comes from the tree.
    EXPECT_EQ(reading->source, ScreenReading::Source::accessibility);
    for (const char* line : {"The mitochondria is the powerhouse of the cell", "Photosynthesis needs light and water",
                             "Inside the first page", "Inside the second page",
                             "Selected words here, then more text follows"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    // Tab titles, the button's label and the secret must stay out, although the words inside the
    // tabs' pages are wanted above.
    for (const char* never : {"First tab", "Second tab", "Press this button", "hunter2"})
        EXPECT_EQ(text.find(never), std::string::npos) << never << " in:\n" << text;
    EXPECT_EQ(reading->selectedText, "Selected words");
    EXPECT_EQ(reading->windowTitle, "Fixture Notes");
    EXPECT_EQ(reading->appName, "Fixture Notes App");
    EXPECT_EQ(reading->bundleID, "org.orvel.test.Fixture");
    EXPECT_EQ(reading->source, ScreenReading::Source::accessibility);
    // Nothing about the reading holds the secret.
    EXPECT_EQ(reading->toJson().dump().find("hunter2"), std::string::npos);
}

TEST_F(ScreenDesktop, RecognitionOfALargeTextWindowFindsItsPhrase)
{
    ChildProcess fixture({ORVEL_SCREEN_FIXTURE, "large"}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");
    LinuxScreenServices screen(display.name());
    // Short accessibility text (under 200 characters): the picture's text
    // takes its place, the rest of the reading kept.
    auto reading = readPid(screen.services(), fixture.pid());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->source, ScreenReading::Source::recognizedText);
    // The two phrases are looked for separately, so a line break between them in the recognised
    // text does no harm.
    EXPECT_NE(reading->text.find("Cellular respiration"), std::string::npos) << reading->text;
    EXPECT_NE(reading->text.find("releases stored energy"), std::string::npos) << reading->text;
    EXPECT_EQ(reading->windowTitle, "Fixture Poster");
}

// Lays a black window over the fixture and takes the picture again through the capture service.
// The counts of dark pixels then tell whether the cover got into it.
TEST_F(ScreenDesktop, APictureHoldsOnlyTheWindowNotThisProgramsWindowOverItAndSmallOnesAreSkipped)
{
    ChildProcess fixture({ORVEL_SCREEN_FIXTURE, "large"}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");
    X11WindowCapture capture(display.name());
    std::vector<CapturableWindow> windows;
    // Named, so that the closure whose captures the coroutine uses lives as long as the task.
    auto listBody = [&]() -> Task<void> { windows = co_await capture.windows(fixture.pid()); };
    auto list = listBody();
    ASSERT_TRUE(runUntilDone(list, milliseconds(5000)));
    // Exactly one window has to be listed, since the checks below index the first.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].title, "Fixture Poster");
    EXPECT_TRUE(windows[0].normal);
    auto picked = WindowTextRecognizer::pick(windows);
    ASSERT_TRUE(picked);
    // A black window of this process lies over the whole fixture.
    Display* d = XOpenDisplay(display.name().c_str());
    ASSERT_TRUE(d);
    Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 800, 0, 0, BlackPixel(d, 0));
    XSetWindowAttributes override;
    // Keeps the window manager from framing or moving the cover. It has to be set before the
    // window is mapped, because the manager steps in at that moment.
    override.override_redirect = True;
    XChangeWindowAttributes(d, cover, CWOverrideRedirect, &override);
    XMapRaised(d, cover);
    // Waits until the server has handled the requests; the capture need not share this connection,
    // so nothing else orders the two.
    XSync(d, False);
    pumpFor(200);
    WindowPicture picture;
    // Named, so that the closure whose captures the coroutine uses lives as long as the task.
    auto takeBody = [&]() -> Task<void> { picture = co_await capture.capture(*picked); };
    auto take = takeBody();
    ASSERT_TRUE(runUntilDone(take, milliseconds(5000)));
    EXPECT_EQ(picture.width, windows[0].width);
    EXPECT_EQ(picture.height, windows[0].height);
    // Three bytes for each pixel and no padding between rows, which the loop below relies on.
    ASSERT_EQ(picture.rgb.size(), size_t(picture.width) * picture.height * 3);
    // Some dark text on the light window, and nothing of the black cover.
    size_t dark = 0;
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
        dark += picture.rgb[i] < 80 && picture.rgb[i + 1] < 80 && picture.rgb[i + 2] < 80;
    EXPECT_GT(dark, 500u);
    // Fewer than a fifth of the pixels may be dark. A 600 x 400 picture has 720000 bytes, so the
    // limit is 48000 pixels, while a visible cover would darken all 240000.
    EXPECT_LT(dark, picture.rgb.size() / 3 / 5);
    XCloseDisplay(d);
    // A window of 100 x 100 is never taken.
    EXPECT_FALSE(WindowTextRecognizer::pick({{1, "tiny", 100, 100, true}}));
}

// Starts two programs one after the other and follows which one is in front, both by asking and
// through the callback.
TEST_F(ScreenDesktop, TheFrontProgramFollowsActivationAndIsToldByProcess)
{
    ChildProcess first({ORVEL_SCREEN_FIXTURE, "text", "--title", "First"}, display.name());
    ASSERT_NE(first.waitForLine("ready"), "");
    auto apps = X11FrontApplications::open(display.name());
    ASSERT_TRUE(apps);
    std::vector<int> activated;
    // Process ids are added in the order of activation, so the last one is the newest.
    apps->onActivated([&](const RunningApp& app) { activated.push_back(app.pid); });
    ASSERT_TRUE(pumpUntil([&] { return apps->frontmost() && apps->frontmost()->pid == first.pid(); }));
    EXPECT_EQ(apps->frontmost()->name, "Fixture Notes App");

    ChildProcess second({ORVEL_SCREEN_FIXTURE, "large"}, display.name());
    ASSERT_NE(second.waitForLine("ready"), "");
    ASSERT_TRUE(pumpUntil([&] { return !activated.empty() && activated.back() == second.pid(); }));
    EXPECT_EQ(apps->frontmost()->pid, second.pid());

    RunningApp quitting = *apps->frontmost();
    EXPECT_TRUE(apps->isRunning(quitting));
    EXPECT_EQ(apps->application(first.pid())->pid, first.pid());
    // A process id without a program gives an empty result.
    EXPECT_FALSE(apps->application(999999));
}

// No window manager is there to announce an active window, so the front program has to be found
// from the input focus, which the test sets by hand.
TEST(ScreenDesktopWithoutWindowManager, TheFocusedTopLevelIsInFront)
{
    entry();
    PrivateDisplay display(false);
    ASSERT_TRUE(display.ok());
    ChildProcess fixture({ORVEL_SCREEN_FIXTURE, "large"}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");
    auto apps = X11FrontApplications::open(display.name());
    ASSERT_TRUE(apps);
    // No window manager gives the focus: give it to the fixture's window.
    Display* d = XOpenDisplay(display.name().c_str());
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    // Without a window manager top-level windows are not wrapped in frames, so the fixture's
    // window is a direct child of the root.
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        // X refuses the focus for a window that is not viewable, so that is checked first. The
        // width leaves out small helper windows.
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 200)
            XSetInputFocus(d, children[i], RevertToParent, CurrentTime);
    }
    if (children)
        XFree(children);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_TRUE(pumpUntil([&] { return apps->frontmost() && apps->frontmost()->pid == fixture.pid(); }));
}

// --- Global shortcuts.

struct KeyPoster {
    // A connection of its own that plays the keyboard. It uses XTest because the server treats
    // such keys as real input, which sets off other clients' key grabs; events merely sent to a
    // window would not.
    Display* d;
    explicit KeyPoster(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~KeyPoster()
    {
        if (d)
            XCloseDisplay(d);
    }
    void chord(KeySym key)
    {
        // Key codes depend on the server's keyboard map, so they are looked up on this display.
        const KeyCode control = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                      k = XKeysymToKeycode(d, key);
        // The modifiers go down first and come up last, so the letter is pressed while the state
        // is Ctrl+Alt, as the grab requires.
        XTestFakeKeyEvent(d, control, True, 0);
        XTestFakeKeyEvent(d, alt, True, 0);
        XTestFakeKeyEvent(d, k, True, 0);
        XTestFakeKeyEvent(d, k, False, 0);
        XTestFakeKeyEvent(d, alt, False, 0);
        XTestFakeKeyEvent(d, control, False, 0);
        XSync(d, False);
    }
    void numLock(bool on)
    {
        // Sets the lock state directly instead of pressing the key, which would toggle it, so
        // repeating a call changes nothing. Only the Num Lock bit is touched.
        const unsigned mask = XkbKeysymToModifiers(d, XK_Num_Lock);
        XkbLockModifiers(d, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(d, False);
    }
};

// Three locks, each on or off, give 2 * 2 * 2 = 8 masks on top of the base: 0x0c alone, up to 0x0c
// | 0x02 | 0x10 | 0x80 = 0x9e. A lock with mask 0 must add no duplicates, which leaves four.
TEST(LockMasks, EveryCombinationOfTheLocksOnce)
{
    auto all = lockMaskCombinations(0x0c, 0x02, 0x10, 0x80);
    EXPECT_EQ(all.size(), 8u);
    for (unsigned m : {0x0cu, 0x0eu, 0x1cu, 0x8cu, 0x1eu, 0x8eu, 0x9cu, 0x9eu})
        EXPECT_NE(std::find(all.begin(), all.end(), m), all.end()) << m;
    // A keyboard without Scroll Lock: four combinations.
    EXPECT_EQ(lockMaskCombinations(0x0c, 0x02, 0x10, 0).size(), 4u);
}

// For each row another client takes one chord first. Registering the same chord must then fail
// with one warning, while the other chord keeps working until it is given back.
TEST(GlobalShortcut, AChordAnotherClientHoldsWarnsWhileTheOtherStillWorksAlsoWithNumLock)
{
    // The other client holds one chord: in every lock combination, or only
    // with Num Lock on (a grab that fails in one combination gives back the
    // others).
    struct Case {
        const char* name;
        KeySym held;
        bool everyCombination;
    } cases[] = {
        {"K held", XK_k, true},
        {"L held", XK_l, true},
        {"L held with Num Lock only", XK_l, false},
    };
    for (const auto& c : cases) {
        PrivateDisplay display(false);
        ASSERT_TRUE(display.ok());
        Display* other = XOpenDisplay(display.name().c_str());
        ASSERT_TRUE(other);
        const KeyCode heldCode = XKeysymToKeycode(other, c.held);
        if (c.everyCombination) {
            // A key grab matches only the exact modifier state, so holding a chord whatever the
            // locks are takes one grab for each combination, here four.
            for (unsigned mask : lockMaskCombinations(ControlMask | Mod1Mask, LockMask, Mod2Mask, 0))
                XGrabKey(other, heldCode, mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        } else {
            // Only Ctrl+Alt with Num Lock is taken. The other combinations could still be grabbed,
            // yet the registration has to fail as a whole.
            XGrabKey(other, heldCode, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(other), False,
                     GrabModeAsync, GrabModeAsync);
        }
        // The other client's grabs must be in place before ours are tried, and requests from two
        // connections have no order of their own.
        XSync(other, False);

        auto keys = X11HotKeys::open(display.name());
        ASSERT_TRUE(keys);
        int asks = 0, prompts = 0;
        std::unique_ptr<GlobalHotKey> l, k;
        // Both registrations run inside the capture, and the exact comparison below shows that
        // only the refused one warned.
        std::string log = captureStderr([&] {
            l = GlobalHotKey::make(*keys, GlobalHotKey::askAboutScreen, 1, [&] { ++asks; });
            k = GlobalHotKey::make(*keys, GlobalHotKey::letOrvelDoIt, 2, [&] { ++prompts; });
        });
        const bool lHeld = c.held == XK_l;
        EXPECT_EQ(bool(l), !lHeld) << c.name;
        EXPECT_EQ(bool(k), lHeld) << c.name;
        EXPECT_EQ(log, "[Orvel] warn: A Orvel shortcut is taken by another app; its command stays in the menu\n")
            << c.name;

        // The free chord works, also with Num Lock on; the held one is not ours.
        KeyPoster poster(display.name());
        // These pick the counters by row, so the same steps serve all three: with K held, the free
        // chord is L and counts in asks.
        int& freeCount = lHeld ? prompts : asks;
        int& heldCount = lHeld ? asks : prompts;
        const KeySym freeKey = lHeld ? XK_k : XK_l;
        poster.chord(freeKey);
        EXPECT_TRUE(pumpUntil([&] { return freeCount == 1; }, 3000)) << c.name;
        poster.numLock(true);
        poster.chord(freeKey);
        EXPECT_TRUE(pumpUntil([&] { return freeCount == 2; }, 3000)) << c.name << ": with Num Lock on";
        // Pressed with Num Lock on and then off. In the last row nobody holds the chord while Num
        // Lock is off, so this also shows that our grabs for the other combinations were given
        // back.
        poster.chord(c.held);
        poster.numLock(false);
        poster.chord(c.held);
        // An event that must not come cannot be waited for, so the loop runs for a fixed time
        // before the count is checked.
        pumpFor(200);
        EXPECT_EQ(heldCount, 0) << c.name;

        // Given back: the other client can take the free chord now, and a
        // press no longer reaches us.
        (lHeld ? k : l).reset();
        pumpFor(50);
        // If we still held this chord, X would answer the grab with an access error; the sync
        // after it makes the server handle the request before the key is pressed.
        XGrabKey(other, XKeysymToKeycode(other, freeKey), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(other, False);
        poster.chord(freeKey);
        pumpFor(200);
        EXPECT_EQ(freeCount, 2) << c.name;
        XCloseDisplay(other);
    }
}

// With no other client in the way, both shortcuts register on the same connection, and each press
// must raise only its own counter.
TEST(GlobalShortcut, BothChordsFreeBothWorkAndEachOnlyItsOwn)
{
    PrivateDisplay display(false);
    ASSERT_TRUE(display.ok());
    auto keys = X11HotKeys::open(display.name());
    ASSERT_TRUE(keys);
    int asks = 0, prompts = 0;
    auto l = GlobalHotKey::make(*keys, GlobalHotKey::askAboutScreen, 1, [&] { ++asks; });
    auto k = GlobalHotKey::make(*keys, GlobalHotKey::letOrvelDoIt, 2, [&] { ++prompts; });
    ASSERT_TRUE(l && k);
    KeyPoster poster(display.name());
    poster.chord(XK_k);
    EXPECT_TRUE(pumpUntil([&] { return prompts == 1; }, 3000));
    // By now the K press has been delivered, so a callback called by mistake would already show
    // here.
    EXPECT_EQ(asks, 0);
    poster.chord(XK_l);
    EXPECT_TRUE(pumpUntil([&] { return asks == 1; }, 3000));
    EXPECT_EQ(prompts, 1);
}

} // namespace
