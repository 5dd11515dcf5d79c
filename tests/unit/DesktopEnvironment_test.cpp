// The desktop environment over fakes of the input poster and the desktop:
// what it posts, in which order and with which pauses, and what it refuses
// before posting anything.
#include "OrvelCore/ComputerUse/DesktopEnvironment.h"
#include "OrvelCore/Foundation/Text.h"
#include "support/FakeScreen.h"
#include "support/TaskResults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace orvel {
namespace {

using test::errorOf;
using test::resultOf;

// Every event as a short line: "move 10,20", "down 1", "up 1", "key+ 65507",
// "key- 65507", "type abc", "sleep 40".
struct Recorder {
    // The poster and the replaced sleep both write here, so input and pauses form a single
    // sequence and a test can check their order with one string comparison.
    std::vector<std::string> lines;
    std::string joined() const
    {
        std::string out;
        for (const auto& l : lines)
            out += (out.empty() ? "" : " | ") + l;
        return out;
    }
};

// Stands in for the real input and writes each call down. It keeps only a reference to the
// recorder, which must therefore outlive it.
class FakePoster : public InputPoster {
public:
    explicit FakePoster(Recorder& r) : r_(r) {}
    bool motion(int x, int y) override
    {
        r_.lines.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        return true;
    }
    bool button(unsigned b, bool down) override
    {
        r_.lines.push_back(std::string(down ? "down " : "up ") + std::to_string(b));
        return true;
    }
    bool key(uint32_t keysym, bool down) override
    {
        // A key listed as missing is refused without a line, so the record shows only what was
        // really pressed.
        if (missing.count(keysym))
            return false;
        r_.lines.push_back(std::string(down ? "key+ " : "key- ") + std::to_string(keysym));
        return true;
    }
    void releaseAll() override { r_.lines.push_back("release all"); }
    bool typeText(const std::u32string& characters) override
    {
        // One call makes one line, which lets a test see how a text was cut into runs.
        r_.lines.push_back("type " + text::fromCodePoints(characters));
        return true;
    }
    std::set<uint32_t> missing;

private:
    Recorder& r_;
};

// A desktop made of plain fields: a test sets the answers before it acts and afterwards reads what
// was launched, opened, painted out or asked. Nothing here refuses anything, so each refusal seen
// in a test comes from the environment.
class FakeDesktop : public ComputerDesktop {
public:
    // The pointer's monitor and the primary one are the same by default and start at 0,0, so
    // points on the surface equal screen coordinates unless a test moves a monitor.
    std::optional<ScreenRect> pointerMonitor = ScreenRect{0, 0, 1440, 900};
    std::optional<ScreenRect> primary = ScreenRect{0, 0, 1440, 900};
    // The front program unless a test changes it: an ordinary editor whose process ID differs from
    // the 77 that the fixture calls its own.
    WindowOwner focus{true, AppIdentity{400, "Text Editor", "gedit", "gedit", "Gedit", "org.gnome.gedit"}};
    // Owners by x range: [x0, x1) -> owner.
    std::vector<std::pair<std::pair<int, int>, WindowOwner>> owners;
    std::vector<DesktopWindow> onScreen;
    std::vector<ScreenRect> paintedOut;
    std::vector<std::string> parts;
    FocusedElement focused;
    // Whether each question about the focus also wanted what Enter presses.
    std::vector<bool> focusQuestions;
    std::vector<DesktopApp> apps;
    std::vector<std::string> launched;
    std::vector<std::string> opened;

    std::optional<ScreenRect> monitorUnderPointer() override { return pointerMonitor; }
    std::optional<ScreenRect> primaryMonitor() override { return primary; }
    WindowOwner focusOwner() override { return focus; }
    WindowOwner ownerAt(int x, int) override
    {
        // The first range that holds x wins, with its right end excluded, and y plays no part.
        // Outside all ranges the front program owns the point, so a test that sets no owners has
        // one program everywhere.
        for (auto& [range, owner] : owners)
            if (x >= range.first && x < range.second)
                return owner;
        return focus;
    }
    std::vector<DesktopWindow> windows() override { return onScreen; }
    // Returns a plain picture the size of the area and notes the rectangles to hide without
    // painting them, so tests check the request and not the pixels.
    Task<WindowPicture> capture(ScreenRect area, std::vector<ScreenRect> paintOut) override
    {
        paintedOut = paintOut;
        WindowPicture p;
        p.width = area.width;
        p.height = area.height;
        // Three bytes for each pixel. The cast comes first so that the product is computed as
        // `size_t` and cannot overflow an `int`.
        p.rgb.assign(size_t(p.width) * p.height * 3, 200);
        co_return p;
    }
    Task<std::vector<std::string>> accessibleTextAt(int, int) override { co_return parts; }
    Task<FocusedElement> focusedElement(bool wantPressed) override
    {
        focusQuestions.push_back(wantPressed);
        co_return focused;
    }
    std::vector<DesktopApp> applications() override { return apps; }
    Task<void> launch(const DesktopApp& app) override
    {
        launched.push_back(app.id);
        co_return;
    }
    void openAddress(const std::string& url) override { opened.push_back(url); }
};

// Wires an environment to the fakes. The recorder is declared first because the poster's
// initializer takes a reference to it.
struct Fixture {
    Recorder recorder;
    std::shared_ptr<FakePoster> poster = std::make_shared<FakePoster>(recorder);
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::unique_ptr<DesktopEnvironment> environment;
    // Identities carrying process ID 77 count as this program itself; the `app` helper uses 500
    // unless told otherwise.
    Fixture(int selfPid = 77)
    {
        DesktopEnvironment::Services s;
        s.poster = poster;
        s.desktop = desktop;
        s.selfPid = selfPid;
        // Notes the length of the pause and returns at once, so timings are checked without
        // waiting for them. The lambda holds `this` and the poster refers to `recorder`, so a
        // fixture must not be moved or copied once built.
        s.sleep = [this](std::chrono::milliseconds ms) -> Task<void> {
            recorder.lines.push_back("sleep " + std::to_string(ms.count()));
            co_return;
        };
        environment = std::make_unique<DesktopEnvironment>(std::move(s));
    }
    // Lets `f->click(...)` reach the environment while `f.recorder` and `f.desktop` reach the
    // fakes.
    DesktopEnvironment* operator->() { return environment.get(); }
};

// Builds an identity from the names a test cares about. The names left out stay empty, and the
// fourth field is always empty.
AppIdentity app(std::string name, std::string exe = {}, std::string wmClass = {}, std::string id = {}, int pid = 500)
{
    return AppIdentity{pid, std::move(name), std::move(exe), {}, std::move(wmClass), std::move(id)};
}

TEST(DesktopOffLimits, KnowsProgramsByAnyOfTheirNames)
{
    Fixture f;
    // One matching name is enough, which is why many rows fill in a single field. Names are
    // compared whole, with a `.desktop` ending allowed, so `terminal-notes-app` stays usable. This
    // program is recognised by its process ID whatever its executable is called.
    struct Case {
        AppIdentity identity;
        bool offLimits;
    } cases[] = {
        {app("Terminal", "gnome-terminal-server", "Gnome-terminal", "org.gnome.Terminal"), true},
        {app("XTerm", "xterm", "XTerm"), true},
        {app("", "", "", "org.gnome.Console.desktop"), true},
        {app("Konsole", "konsole"), true},
        {app("", "", "", "org.gnome.Settings"), true},
        {app("Passwords and Keys", "seahorse"), true},
        {app("KeePassXC", "", "KeePassXC"), true},
        {app("", "gnome-system-monitor"), true},
        {app("", "krunner"), true},
        {app("", "polkit-gnome-authentication-agent-1"), true},
        {app("Orvel", "whatever-it-is-called", "", "", 77), true}, // this process
        {app("Text Editor", "gedit", "Gedit", "org.gnome.gedit"), false},
        {app("Firefox", "firefox", "firefox", "firefox"), false},
        {app("", "terminal-notes-app"), false}, // a name that only contains a terminal's
    };
    for (const auto& c : cases)
        EXPECT_EQ(f->isOffLimits(c.identity), c.offLimits)
            << c.identity.name << " / " << c.identity.executable << " / " << c.identity.applicationID;
}

TEST(DesktopFrontCheck, RefusesBeforePostingAnything)
{
    // The error names the program, or says "that app" when there is no name. A window with an
    // entirely empty identity is refused too: not knowing the owner counts as a reason to stop.
    struct Case {
        const char* what;
        WindowOwner focus;
        std::string error;
    } cases[] = {
        {"a terminal in front", {true, app("XTerm", "xterm", "XTerm")}, "Orvel doesn't work in XTerm."},
        {"a nameless settings window", {true, app("", "gnome-control-center")}, "Orvel doesn't work in that app."},
        {"a window whose owner cannot be told", {true, AppIdentity{}},
         "Orvel can't tell which app is in front, so it won't use the mouse or keyboard."},
        {"this program's own panel", {true, app("Orvel", "orvel", "", "", 77)}, "Orvel doesn't work in Orvel."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.desktop->focus = c.focus;
        const SurfacePoint p{100, 100};
        // Each kind of input has to run the front check itself, so all of them are tried against
        // the same front window and must give the same error.
        EXPECT_EQ(errorOf(f->click(p, ComputerMouseButton::left, 1)), c.error);
        EXPECT_EQ(errorOf(f->move(p)), c.error);
        EXPECT_EQ(errorOf(f->drag(p, {200, 200})), c.error);
        EXPECT_EQ(errorOf(f->scroll(p, 0, 0.5)), c.error);
        EXPECT_EQ(errorOf(f->type("hello")), c.error);
        EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view("Enter")), KeyPhase::press)), c.error);
        EXPECT_EQ(errorOf(f->mouse(p, true)), c.error);
        // Checked after all the calls, and since pauses are recorded as well, an empty list means
        // that not even the wait before a click had begun.
        EXPECT_TRUE(f.recorder.lines.empty()) << f.recorder.joined();
    }
    // The focus on the desktop itself belongs to nobody: input goes ahead.
    Fixture f;
    // An empty owner means there is no window, unlike `{true, AppIdentity{}}` above, which is a
    // window whose program is unknown. Only the second is refused.
    f.desktop->focus = WindowOwner{};
    EXPECT_EQ(errorOf(f->move({5, 5})), "");
    EXPECT_EQ(f.recorder.joined(), "move 5,5");
}

TEST(DesktopFrontCheck, ChecksTheWindowUnderAClickAndAtTheEndOfADrag)
{
    Fixture f;
    // A terminal behind the front window, on the right half.
    f.desktop->owners.push_back({{700, 1440}, {true, app("XTerm", "xterm", "XTerm")}});
    // From left to right: the editor below 650, a window of unknown owner from 650 to 699, and the
    // terminal from 700 on. The editor stays in front, so the refusals here come from the check on
    // the point, not from the one on the focus.
    f.desktop->owners.push_back({{650, 700}, {true, AppIdentity{}}});
    EXPECT_EQ(errorOf(f->click({800, 100}, ComputerMouseButton::left, 1)), "Orvel doesn't work in XTerm.");
    EXPECT_EQ(errorOf(f->click({800, 100}, ComputerMouseButton::middle, 1)), "Orvel doesn't work in XTerm.");
    // The start at 100 lies over the editor and only the end at 900 is over the terminal. Both
    // ends are checked before the button goes down, since a refusal halfway would leave it held.
    EXPECT_EQ(errorOf(f->drag({100, 100}, {900, 100})), "Orvel doesn't work in XTerm.");
    EXPECT_EQ(errorOf(f->mouse({900, 100}, true)), "Orvel doesn't work in XTerm.");
    // This message is about the window under the point, not the one in front, so a caller can tell
    // the two checks apart.
    EXPECT_EQ(errorOf(f->click({660, 100}, ComputerMouseButton::left, 1)),
              "Orvel can't tell which app that window belongs to, so it won't click there.");
    EXPECT_TRUE(f.recorder.lines.empty()) << f.recorder.joined();
    // Over the editor in front it clicks.
    EXPECT_EQ(errorOf(f->click({100, 100}, ComputerMouseButton::left, 1)), "");
    EXPECT_FALSE(f.recorder.lines.empty());
}

TEST(DesktopInput, ClicksMoveThenPauseThenPressWithoutPauses)
{
    // The count is kept between 1 and 3: 0 gives one click and 7 gives three. Buttons follow the X
    // numbering, with left 1, middle 2 and right 3. The presses of a multiple click follow each
    // other with no pause, and the fractions of 100.7 and 50.2 are dropped.
    struct Case {
        ComputerMouseButton button;
        int count;
        std::string expected;
    } cases[] = {
        {ComputerMouseButton::left, 2, "move 100,50 | sleep 40 | down 1 | up 1 | down 1 | up 1"},
        {ComputerMouseButton::right, 1, "move 100,50 | sleep 40 | down 3 | up 3"},
        {ComputerMouseButton::middle, 0, "move 100,50 | sleep 40 | down 2 | up 2"},
        {ComputerMouseButton::left, 7, "move 100,50 | sleep 40 | down 1 | up 1 | down 1 | up 1 | down 1 | up 1"},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(errorOf(f->click({100.7, 50.2}, c.button, c.count)), "");
        EXPECT_EQ(f.recorder.joined(), c.expected);
    }
}

TEST(DesktopInput, DragsInFifteenTimedSteps)
{
    Fixture f;
    EXPECT_EQ(errorOf(f->drag({0, 0}, {150, 300})), "");
    // Unlike a click, a drag presses right after the first move, with no 40 ms pause.
    std::string expected = "move 0,0 | down 1";
    // Each step covers a fifteenth of the way, here 150/15 = 10 across and 300/15 = 20 down, and
    // waits 16 ms, 240 ms in all. The end point is posted once more before the release, so the
    // button comes up exactly there.
    for (int i = 1; i <= 15; ++i)
        expected += " | move " + std::to_string(10 * i) + "," + std::to_string(20 * i) + " | sleep 16";
    expected += " | move 150,300 | up 1";
    EXPECT_EQ(f.recorder.joined(), expected);
}

TEST(DesktopInput, AStopDuringADragPostsNothingMore)
{
    Fixture f;
    int steps = 0;
    // Builds its own environment because the sleep has to cancel the very environment it belongs
    // to. The services must exist before that environment does, so the lambda goes through `self`,
    // which is set right after construction and before the drag starts.
    DesktopEnvironment::Services s;
    s.poster = f.poster;
    s.desktop = f.desktop;
    DesktopEnvironment* self = nullptr;
    s.sleep = [&](std::chrono::milliseconds) -> Task<void> {
        // Cancels during the pause of the third step, when the pointer is at 3 * 10 = 30. The
        // fourth move must not follow.
        if (++steps == 3)
            self->cancel.cancel();
        co_return;
    };
    DesktopEnvironment environment(std::move(s));
    self = &environment;
    EXPECT_EQ(errorOf(environment.drag({0, 0}, {150, 0})), "Orvel stopped.");
    EXPECT_EQ(f.recorder.lines.back(), "move 30,0");
    // A stopped drag does not let go of the button itself. It stays down until `releaseAll` is
    // called, so whoever stops the environment has to make that call.
    EXPECT_EQ(std::count(f.recorder.lines.begin(), f.recorder.lines.end(), "up 1"), 0);
    environment.releaseAll();
    EXPECT_EQ(f.recorder.lines.back(), "release all");
}

TEST(DesktopInput, ScrollsWithWheelClicks)
{
    // The amounts are fractions of the monitor: 0.08 of 1440 is about 115 pixels and makes two
    // clicks. Any amount other than zero gives at least one click, and zero gives none, though the
    // pointer still moves. Buttons 4 and 5 turn the wheel up and down, 6 and 7 left and right.
    struct Case {
        double dx, dy;
        std::string expected;
    } cases[] = {
        // 0.3 of 900 is 270 pixels down: five clicks of button 5.
        {0, 0.3, "move 10,10 | down 5 | up 5 | down 5 | up 5 | down 5 | up 5 | down 5 | up 5 | down 5 | up 5"},
        {0, -0.05, "move 10,10 | down 4 | up 4"},         // 45 pixels up: still one click
        {0.08, 0, "move 10,10 | down 7 | up 7 | down 7 | up 7"}, // 115 pixels right
        {-0.02, 0, "move 10,10 | down 6 | up 6"},
        {0, 0, "move 10,10"},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(errorOf(f->scroll({10, 10}, c.dx, c.dy)), "");
        EXPECT_EQ(f.recorder.joined(), c.expected) << c.dx << "," << c.dy;
    }
    // Takes pixels and keeps their sign. The limit stops a huge amount from posting thousands of
    // wheel clicks.
    EXPECT_EQ(DesktopEnvironment::wheelClicks(-100000), -DesktopEnvironment::kMaxWheelClicks);
}

TEST(DesktopInput, TypesInRunsOfSixteenThatNeverSplitACharacter)
{
    {
        Fixture f;
        // 40 letters make runs of 16, 16 and 8, and a pause of 12 ms follows each run, the last
        // one included.
        const std::string text = std::string(40, 'x');
        EXPECT_EQ(errorOf(f->type(text)), "");
        EXPECT_EQ(f.recorder.joined(), "type " + std::string(16, 'x') + " | sleep 12 | type " + std::string(16, 'x') +
                                           " | sleep 12 | type " + std::string(8, 'x') + " | sleep 12");
    }
    // Fifteen letters and an emoji (two UTF-16 units): the emoji starts the
    // next run rather than being cut in half.
    const std::string emoji = "\xF0\x9F\x98\x80";
    // The limit counts UTF-16 units although the runs hold whole code points. Fifteen letters and
    // the emoji need 15 + 2 = 17 units, one too many, so the first run ends at 15.
    auto runs = DesktopEnvironment::typingRuns(std::string(15, 'a') + emoji + "b");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::u32string(15, U'a'));
    EXPECT_EQ(runs[1], std::u32string(U"\U0001F600b"));
    // A letter with a combining accent stays whole.
    runs = DesktopEnvironment::typingRuns(std::string(15, 'a') + "e\xCC\x81");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1], std::u32string(U"e\u0301"));
    // An empty text gives no run at all, rather than one empty run.
    EXPECT_TRUE(DesktopEnvironment::typingRuns("").empty());
    // Line ends are typed like any character (the poster presses Return).
    runs = DesktopEnvironment::typingRuns("a\nb");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], std::u32string(U"a\nb"));
}

TEST(DesktopInput, PressesKeysWithTheirModifiersAroundThem)
{
    const std::string ctrl = std::to_string(XK_Control_L), shift = std::to_string(XK_Shift_L),
                      alt = std::to_string(XK_Alt_L);
    // Modifiers go down in the order written and come up in reverse, around the key itself. `down`
    // leaves all of them held and `up` lets go of the key before the modifiers, so the two phases
    // add up to one press. A modifier on its own is treated as the key. Letters have their ASCII
    // code as keysym, so t is 116 and a is 97.
    struct Case {
        const char* stroke;
        KeyPhase phase;
        std::string expected;
    } cases[] = {
        {"Enter", KeyPhase::press, "key+ 65293 | key- 65293"},
        {"ctrl+shift+t", KeyPhase::press, "key+ " + ctrl + " | key+ " + shift + " | key+ 116 | key- 116 | key- " + shift +
                                              " | key- " + ctrl},
        // "command" works as Control here.
        {"cmd+a", KeyPhase::down, "key+ " + ctrl + " | key+ 97"},
        {"cmd+a", KeyPhase::up, "key- 97 | key- " + ctrl},
        {"shift", KeyPhase::down, "key+ " + shift},
        {"alt", KeyPhase::press, "key+ " + alt + " | key- " + alt},
    };
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view(c.stroke)), c.phase)), "");
        EXPECT_EQ(f.recorder.joined(), c.expected) << c.stroke;
    }
    // A key the keyboard lacks lets go of the modifiers it pressed.
    Fixture f;
    // Control is already down when t turns out to be missing. It has to come up before the error
    // is returned, or it would stay held and change the meaning of whatever is typed next.
    f.poster->missing.insert('t');
    EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view("ctrl+t")), KeyPhase::press)),
              "Orvel can't press that key on this keyboard.");
    EXPECT_EQ(f.recorder.joined(), "key+ " + ctrl + " | key- " + ctrl);
}

TEST(DesktopApps, OpensProgramsByEntryAndRefusesTheOthers)
{
    // Every case gets a fixture of its own, so the list of launched programs starts empty. It is
    // built on the heap because a fixture has to stay at one address.
    auto make = [] {
        auto f = std::make_unique<Fixture>();
        f->desktop->apps = {
            {"org.gnome.Terminal.desktop", "Terminal", "gnome-terminal"},
            {"xterm.desktop", "XTerm", "xterm"},
            {"org.gnome.Calculator.desktop", "Calculator", "gnome-calculator"},
            {"firefox-esr.desktop", "Firefox ESR", "firefox-esr"},
        };
        return f;
    };
    // The name is trimmed, loses an `.app` ending and is compared without regard to case. A
    // program can be found by its shown name or by a name like `firefox-esr`. Paths, names with a
    // leading dot and blank names are turned down as not being names, before any question of which
    // program is meant. The refusal repeats the name as asked for, so `xterm` is not changed to
    // XTerm.
    struct Case {
        const char* name;
        std::string error;
        std::string launched;
    } cases[] = {
        {"Calculator", "", "org.gnome.Calculator.desktop"},
        {"  calculator.app \n", "", "org.gnome.Calculator.desktop"},
        {"firefox-esr", "", "firefox-esr.desktop"},
        {"Terminal", "Orvel doesn't work in Terminal.", ""},
        {"Terminal.app", "Orvel doesn't work in Terminal.", ""},
        {"xterm", "Orvel doesn't work in xterm.", ""},
        {"Safari", "There's no app called Safari on this computer.", ""},
        {"../../usr/bin/xterm", "Orvel only opens apps by their name.", ""},
        {"/usr/bin/gnome-calculator", "Orvel only opens apps by their name.", ""},
        {".hidden", "Orvel only opens apps by their name.", ""},
        {"   ", "Orvel only opens apps by their name.", ""},
    };
    for (const auto& c : cases) {
        auto f = make();
        // `f` is a pointer to the fixture here, so `(*f)->` goes through the fixture's own arrow
        // to the environment, while `f->` below reaches the fixture's fields.
        EXPECT_EQ(errorOf((*f)->openApp(c.name)), c.error) << c.name;
        EXPECT_EQ(f->desktop->launched.empty() ? "" : f->desktop->launched.front(), c.launched) << c.name;
    }
}

TEST(DesktopNavigation, OpensOnlyWebAddressesInTheDefaultBrowser)
{
    Fixture f;
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("https://example.com/a"), NavigationDirection::to)), "");
    // A good web address is still refused when the direction is back: the default browser can only
    // be handed an address to open.
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("https://example.com/a"), NavigationDirection::back)),
              "Orvel only opens web addresses here.");
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("file:///etc/passwd"), NavigationDirection::to)),
              "Orvel only opens web addresses here.");
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("mailto:a@b.c"), NavigationDirection::to)),
              "Orvel only opens web addresses here.");
    // Holds the first address alone, so the refused calls opened nothing.
    EXPECT_EQ(f.desktop->opened, std::vector<std::string>{"https://example.com/a"});
}

TEST(DesktopSafetyQuestions, JoinsLabelsAndCutsThemAt160Characters)
{
    Fixture f;
    // The parts are joined with one space. When there are none the label is an empty text and not
    // a missing value.
    f.desktop->parts = {"Submit Quiz", "Sends your answers"};
    EXPECT_EQ(resultOf(f->label({1, 1})), std::optional<std::string>("Submit Quiz Sends your answers"));
    f.desktop->parts = {};
    EXPECT_EQ(resultOf(f->label({1, 1})), std::optional<std::string>(""));
    std::string longName;
    // Each é takes two bytes in UTF-8. Two names of 100 and the space between them make 201
    // characters, and the cut at 160 counts characters, so none is split into bytes.
    for (int i = 0; i < 100; ++i)
        longName += "\xC3\xA9"; // é
    f.desktop->parts = {longName, longName};
    const auto cut = resultOf(f->label({1, 1}));
    ASSERT_TRUE(cut);
    EXPECT_EQ(text::length(*cut), 160u);
}

TEST(DesktopSafetyQuestions, TheFocusDecidesPasswordsAndWhatEnterPresses)
{
    using Kind = FocusedElement::Kind;
    // The last field of the focus says whether the window has, or may have, a password field. It
    // matters only while the focus is unseen: a plain field beside a password field does not count
    // as one, and neither does a program that tells nothing.
    struct Case {
        const char* what;
        FocusedElement focus;
        bool password;
        std::optional<std::string> pressed;
    } cases[] = {
        {"a password field", {Kind::password, {}, true}, true, std::nullopt},
        {"a plain field beside a password field", {Kind::field, {}, true}, false, std::nullopt},
        {"a field with a default button", {Kind::field, {"Submit Quiz"}, false}, false, "Submit Quiz"},
        {"a button", {Kind::control, {"Submit Quiz", "Hands in quiz 3"}, false}, false, "Submit Quiz Hands in quiz 3"},
        // The focus is somewhere no element owns up to: where a password
        // field is (or may be), typing could reach it.
        {"no focus seen, a password field shown", {Kind::unseen, {}, true}, true, std::nullopt},
        {"no focus seen, no password field", {Kind::unseen, {}, false}, false, std::nullopt},
        {"a program that tells nothing", {Kind::unknown, {}, false}, false, std::nullopt},
        {"a document", {Kind::other, {}, true}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.desktop->focused = c.focus;
        // The two questions below must each ask the desktop exactly once and in this order,
        // because the recorded list is compared with `{false, true}` as a whole.
        EXPECT_EQ(resultOf(f->typingIntoPassword()), c.password) << c.what;
        const ControlInfo control = resultOf(f->focusedControl());
        EXPECT_EQ(control.label, c.pressed) << c.what;
        EXPECT_FALSE(control.embedded) << c.what;
        // Only the question about Enter looks on for a default button.
        EXPECT_EQ(f.desktop->focusQuestions, (std::vector<bool>{false, true})) << c.what;
    }
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "\xC3\xA9";
    // The label of what Enter presses has the same limit of 160 characters as the label under a
    // point.
    Fixture f;
    f.desktop->focused = {Kind::control, {longName}, false};
    EXPECT_EQ(text::length(resultOf(f->focusedControl()).label.value_or("")), 160u);
}

// A window as its accessibility tree shows it: a quiz button, a field, a
// password field and a panel of 20 labels.
struct QuizWindow {
    // The window holds one panel, and in it are the button, the field, the password field with an
    // inner part, and the panel of labels: 27 nodes in all. The pointers are kept so that a test
    // can change single nodes before it searches.
    std::shared_ptr<test::FakeNode> window = test::FakeNode::make(AxRole::frame, {}, "Quiz");
    std::shared_ptr<test::FakeNode> button, field, password, inner;
    QuizWindow()
    {
        auto box = window->add(test::FakeNode::make(AxRole::panel));
        button = box->add(test::FakeNode::make(AxRole::pushButton, "Submit Quiz", "Submit Quiz"));
        field = box->add(test::FakeNode::make(AxRole::text, "42", "Answer"));
        password = box->add(test::FakeNode::make(AxRole::passwordText, "hunter2", "Password"));
        inner = password->add(test::FakeNode::make(AxRole::other));
        auto labels = box->add(test::FakeNode::make(AxRole::panel));
        for (int i = 0; i < 20; ++i)
            labels->add(test::FakeNode::make(AxRole::label, "line " + std::to_string(i)));
    }
    FocusedElement search(bool wantPressed, size_t limit = 3000)
    {
        // The root is wrapped anew for each search, so a change made to a node between two
        // searches is seen by the second.
        test::FakeAxNode root(window);
        return searchFocus(root, wantPressed, limit);
    }
};

TEST(DesktopFocusSearch, FindsTheFocusedElementAndWhatEnterPresses)
{
    using Kind = FocusedElement::Kind;
    {
        QuizWindow w;
        w.field->focused = true;
        const auto plain = w.search(true);
        EXPECT_EQ(plain.kind, Kind::field);
        EXPECT_TRUE(plain.pressed.empty()) << "no default button is marked";
        // With the focus in a field, Enter works the window's default button, so the result is
        // that button's label and never the field's own content, 42.
        w.button->defaultButton = true;
        EXPECT_EQ(w.search(true).pressed, std::vector<std::string>{"Submit Quiz"});
        // Without the question about Enter the result stays empty even though a default button is
        // marked.
        EXPECT_TRUE(w.search(false).pressed.empty());
    }
    {
        QuizWindow w;
        w.button->focused = true;
        w.button->description = "Hands in your answers";
        const auto found = w.search(true);
        EXPECT_EQ(found.kind, Kind::control);
        // The button was made with "Submit Quiz" given twice, yet the label appears once, followed
        // by the description.
        EXPECT_EQ(found.pressed, (std::vector<std::string>{"Submit Quiz", "Hands in your answers"}));
    }
    // The focus may sit on a part inside the password field instead of the field itself. Both must
    // count as a password field, so the search has to take the enclosing elements into account.
    for (bool onInnerPart : {false, true}) {
        QuizWindow w;
        (onInnerPart ? w.inner : w.password)->focused = true;
        const auto found = w.search(true);
        EXPECT_EQ(found.kind, Kind::password) << onInnerPart;
        EXPECT_TRUE(found.pressed.empty()) << "a password field presses nothing and its text is never read";
    }
    {
        // Nobody owns up to the focus: whether a password field is there
        // decides, and a search cut short cannot say there is none.
        QuizWindow w;
        EXPECT_EQ(w.search(false).kind, Kind::unseen);
        EXPECT_TRUE(w.search(false).mayHavePassword);
        // Once it is hidden, the password field no longer counts, and a search through the whole
        // tree can say there is none.
        w.password->visible = false;
        EXPECT_FALSE(w.search(false).mayHavePassword);
        // Five nodes are fewer than the 27 in the tree, so the search ends early. It then answers
        // that there may be a password field, even though the only one is hidden.
        EXPECT_TRUE(w.search(false, 5).mayHavePassword);
    }
    {
        // A focus in a hidden part of the window is not the keyboard's; one
        // merely scrolled out of view is.
        QuizWindow w;
        // `showing` off means scrolled out of view, where the element can still hold the keyboard.
        // `visible` off, used further down, means hidden.
        w.password->showing = false;
        w.password->focused = true;
        EXPECT_EQ(w.search(false).kind, Kind::password);
        w.password->focused = false;
        w.field->visible = false;
        // The new element is visible itself but sits in a hidden field, so hiding a parent must
        // rule out everything below it. The password field gave up its focus first, or it would be
        // found instead.
        w.field->add(test::FakeNode::make(AxRole::text))->focused = true;
        EXPECT_EQ(w.search(false).kind, Kind::unseen);
    }
    {
        QuizWindow w;
        // This is the panel around everything. It has the focus but is neither a field nor a
        // control, so Enter is said to press nothing.
        w.window->children.front()->focused = true;
        EXPECT_EQ(w.search(true).kind, Kind::other);
        EXPECT_TRUE(w.search(true).pressed.empty());
    }
}

TEST(DesktopScreenshot, PaintsOutThisProgramAndOffLimitsWindowsAndMapsTheGrid)
{
    Fixture f;
    // A second monitor to the right of the primary one. Its left edge at 1440 shows up in the grid
    // results below, so an offset that was left out would be noticed.
    f.desktop->pointerMonitor = ScreenRect{1440, 0, 1280, 800};
    f.desktop->onScreen = {
        {{1900, 10, 360, 300}, app("Orvel", "orvel", "", "", 77)},
        {{1500, 400, 500, 300}, app("XTerm", "xterm", "XTerm")},
        {{1440, 0, 800, 600}, app("Text Editor", "gedit")},
    };
    // Before any picture the grid lies over the primary monitor.
    EXPECT_EQ(f->point(500, 500), (SurfacePoint{720, 450}));
    // Taking the picture also moves the grid: until now 500,500 meant the middle of the primary
    // monitor, and from here on it means the middle of the monitor pictured.
    const std::string jpeg = resultOf(f->screenshot());
    // The first three bytes of a JPEG file.
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    // The rectangles are in desktop coordinates, not relative to the picture, and keep the order
    // of the window list. The editor is not among them.
    EXPECT_EQ(f.desktop->paintedOut, (std::vector<ScreenRect>{{1900, 10, 360, 300}, {1500, 400, 500, 300}}));
    // Afterwards over the monitor of the picture.
    EXPECT_EQ(f->point(500, 500), (SurfacePoint{2080, 400}));
    // The grid has 1000 steps a side and values outside it are held to 0 and 999. So -5 becomes 0,
    // the left edge at 1440, and 1200 becomes 999, which is 0.999 * 800 = 799.2 and still on the
    // monitor.
    EXPECT_EQ(f->point(-5, 1200), (SurfacePoint{1440, 799.2}));
    // With an off-limits program in front a picture is still taken.
    f.desktop->focus = {true, app("XTerm", "xterm")};
    // The front check guards input and not looking: the terminal is painted out of the picture
    // instead of preventing it.
    EXPECT_EQ(errorOf(f->screenshot()), "");
    // With no monitor under the pointer the call fails, although the primary monitor is still
    // known. It does not fall back to that one.
    f.desktop->pointerMonitor.reset();
    EXPECT_EQ(errorOf(f->screenshot()), "Orvel couldn't find your screen.");
}

TEST(DesktopEnvironmentWithoutInput, SaysSoInsteadOfActing)
{
    // Only the desktop is provided, with no poster. Input then ends in an error that says so.
    DesktopEnvironment::Services s;
    s.desktop = std::make_shared<FakeDesktop>();
    DesktopEnvironment environment(std::move(s));
    EXPECT_EQ(errorOf(environment.click({1, 1}, ComputerMouseButton::left, 1)),
              "Orvel can't use the mouse and keyboard on this desktop.");
    EXPECT_EQ(environment.kind(), "mac");
    EXPECT_FALSE(environment.host());
    // Asking where it is needs only the desktop, so it still works without a poster.
    EXPECT_EQ(environment.whereNow().app, std::optional<std::string>("Text Editor"));
}

} // namespace
} // namespace orvel
