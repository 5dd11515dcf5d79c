// Reading a window's words: the walk of the accessibility tree, the picture
// fallback and how the two are combined, and the global shortcut's logic.
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/ScreenContext/AccessibilityReader.h"
#include "OrvelCore/ScreenContext/GlobalHotKey.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/ScreenContext/WindowTextRecognizer.h"
#include "support/FakeScreen.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using std::chrono::milliseconds;

namespace {

using Node = std::shared_ptr<FakeNode>;

// A clock that moves only when a test changes t, so deadlines can be tested without waiting. The
// returned function points back at this object and must not outlive it.
struct FakeClock {
    std::chrono::steady_clock::time_point t{};
    AccessibilityReader::Clock clock()
    {
        return [this] { return t; };
    }
};

// The default pid 7 is also the key under which the tests register windows and the pid that
// ReadFixture::read() asks for, so the three have to stay in step.
RunningApp app(int pid = 7, std::optional<std::string> name = "Preview")
{
    return RunningApp{pid, std::move(name), std::string("org.example.Preview"), 1};
}

// The window is active unless a test says otherwise. Its title is passed as the node's name, not
// as its text, and the walk reports it as windowTitle without adding it to the collected words.
Node window(std::string title = "Bio.pdf")
{
    auto w = FakeNode::make(AxRole::frame, std::nullopt, title);
    w->active = true;
    return w;
}

// Without a clock from the caller, time stands still and the deadline can't cut the walk short.
// Both the local clock and the root node stay alive until the reading is returned.
ScreenReading walk(const Node& root, FakeClock* clock = nullptr)
{
    FakeClock own;
    FakeAxNode node(root);
    return AccessibilityReader::readWindow(node, app(), (clock ? clock : &own)->clock());
}

std::string repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// The panel is added first, yet its heading comes after "Top line": the walk finishes one level
// before it goes deeper. A depth-first walk would give "Photosynthesis" first.
TEST(AccessibilityWalk, KeepsTextInBreadthFirstOrderAndNeverEntersControls)
{
    auto w = window();
    auto panel = w->add(FakeNode::make(AxRole::panel));
    panel->add(FakeNode::make(AxRole::heading, "Photosynthesis"));
    auto deep = panel->add(FakeNode::make(AxRole::section));
    deep->add(FakeNode::make(AxRole::label, "Deeper line"));
    w->add(FakeNode::make(AxRole::label, "Top line"));
    // Subtrees that must not be read at all.
    for (AxRole skipped : {AxRole::pushButton, AxRole::pageTabList, AxRole::toolBar, AxRole::menuBar,
                           AxRole::scrollBar, AxRole::passwordText, AxRole::comboBox}) {
        // The control has text, a name and a child, so a leak through any of the three would show
        // up in the expected text.
        auto control = w->add(FakeNode::make(skipped, "control text", "control name"));
        control->add(FakeNode::make(AxRole::label, "inside a control"));
    }
    ScreenReading reading = walk(w);
    EXPECT_EQ(reading.text, "Top line\nPhotosynthesis\nDeeper line");
    EXPECT_EQ(reading.windowTitle, "Bio.pdf");
    EXPECT_EQ(reading.appName, "Preview");
    EXPECT_EQ(reading.source, ScreenReading::Source::accessibility);
}

// For each element the text is tried first, then the title, then the description, and the first
// piece that is new and at least two characters long is kept. An element with no such piece adds
// no line.
TEST(AccessibilityWalk, RepeatedAndTooShortPiecesFallBackToTheNextAttribute)
{
    auto w = window();
    w->add(FakeNode::make(AxRole::label, "Chapter 1"));
    // Same text again: one line only.
    w->add(FakeNode::make(AxRole::label, "Chapter 1"));
    // Text repeats an earlier line: its title counts instead.
    w->add(FakeNode::make(AxRole::entry, "Chapter 1", "Notes field"));
    // One character, then its description.
    auto one = w->add(FakeNode::make(AxRole::label, "x", "y"));
    // Both "x" and "y" are a single character, so the description is the first piece long enough
    // to keep.
    one->description = "Described";
    // Padded text is trimmed before the checks.
    w->add(FakeNode::make(AxRole::label, "  \n ab \t"));
    // Nothing usable at all.
    w->add(FakeNode::make(AxRole::label, " ", "z"));
    // Graphemes, not bytes: a single emoji is too short.
    w->add(FakeNode::make(AxRole::label, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"));
    // The last label is a thumbs-up with a skin tone: eight bytes and two code points, but one
    // character to a reader, so it is dropped. Counting bytes or code points would let it through.
    EXPECT_EQ(walk(w).text, "Chapter 1\nNotes field\nDescribed\nab");
}

// The window does have a title, but that alone doesn't count as text: the reading is still empty.
TEST(AccessibilityWalk, TextOnlyInsideTabsToolbarsAndButtonsGivesNothing)
{
    auto w = window();
    w->add(FakeNode::make(AxRole::pageTabList))->add(FakeNode::make(AxRole::label, "Tab one"));
    w->add(FakeNode::make(AxRole::toolBar))->add(FakeNode::make(AxRole::label, "Bold"));
    w->add(FakeNode::make(AxRole::pushButton, std::nullopt, "Save"));
    ScreenReading reading = walk(w);
    EXPECT_EQ(reading.text, "");
    EXPECT_TRUE(reading.isEmpty());
}

// Unlike collected lines, a selection keeps its surrounding spaces, because it is reported exactly
// as the user made it. Trimming matters only for deciding whether it is blank.
TEST(AccessibilityWalk, TheFocusedElementsSelectionIsKeptAsReadButNeverABlankOneOrAPasswords)
{
    struct Case {
        const char* name;
        AxRole role;
        std::optional<std::string> selection;
        std::optional<std::string> expected;
    } cases[] = {
        {"padded", AxRole::text, "  mitochondria \n", "  mitochondria \n"},
        {"blank", AxRole::text, " \n\t ", std::nullopt},
        {"none", AxRole::text, std::nullopt, std::nullopt},
        {"password", AxRole::passwordText, "hunter2", std::nullopt},
    };
    for (const auto& c : cases) {
        auto w = window();
        auto field = w->add(FakeNode::make(c.role, "Some words here"));
        field->focused = true;
        field->selection = c.selection;
        ScreenReading reading = walk(w);
        EXPECT_EQ(reading.selectedText, c.expected) << c.name;
        if (c.role == AxRole::passwordText)
            EXPECT_EQ(reading.text.find("hunter2"), std::string::npos);
    }
}

TEST(AccessibilityWalk, WithoutAFocusedElementTheFirstSelectionInReadingOrderCounts)
{
    auto window_ = window();
    window_->add(FakeNode::make(AxRole::text, "no selection here"));
    auto first = window_->add(FakeNode::make(AxRole::text, "first words"));
    first->selection = "first";
    auto second = window_->add(FakeNode::make(AxRole::text, "second words"));
    second->selection = "second";
    // The first field has no selection and is passed over, so the search goes on to the next
    // element that has one.
    EXPECT_EQ(walk(window_).selectedText, "first");
    // A focused element decides over earlier selections, even without a
    // selection of its own.
    second->focused = true;
    EXPECT_EQ(walk(window_).selectedText, "second");
    // The focused field now has no selection, and the answer is none. Falling back to "first" here
    // would report words from a field the user isn't in.
    second->selection.reset();
    EXPECT_EQ(walk(window_).selectedText, std::nullopt);
}

// The address in the nested web area is added to the tree first but sits one level deeper, so the
// breadth-first walk meets first.example before it.
TEST(AccessibilityWalk, TheWindowsDocumentWinsOverTheFirstWebAreasAddress)
{
    auto page = [](std::optional<std::string> windowDocument) {
        auto w = window();
        w->document = std::move(windowDocument);
        auto outer = w->add(FakeNode::make(AxRole::panel));
        auto second = outer->add(FakeNode::make(AxRole::documentWeb));
        second->document = "https://second.example/deep";
        auto first = w->add(FakeNode::make(AxRole::documentWeb));
        first->document = "https://first.example/top";
        // A web area without an address, met after one that has an address, must not clear the
        // answer already found.
        w->add(FakeNode::make(AxRole::documentWeb));
        return walk(w).url;
    };
    // Asserted first because the next line dereferences the optional.
    ASSERT_TRUE(page("file:///home/s/notes.pdf"));
    EXPECT_EQ(page("file:///home/s/notes.pdf")->text(), "file:///home/s/notes.pdf");
    // Not a URL: the web areas decide, the first met in breadth-first order.
    ASSERT_TRUE(page("not a url"));
    EXPECT_EQ(page("not a url")->text(), "https://first.example/top");
    EXPECT_EQ(page(std::nullopt)->text(), "https://first.example/top");
}

// Skipped elements use up the budget too. The window and the buttons make 5999, so the first label
// is the 6000th and is still read, while the second is one too many. Without this, a window full
// of controls could keep the walk going far longer.
TEST(AccessibilityWalk, StopsAtTheElementLimitCountingSkippedElements)
{
    auto w = window();
    // The window is element 1; 5998 skipped buttons come next, then labels.
    for (size_t i = 0; i < 5998; ++i)
        w->add(FakeNode::make(AxRole::pushButton));
    w->add(FakeNode::make(AxRole::label, "element 6000"));
    w->add(FakeNode::make(AxRole::label, "element 6001"));
    EXPECT_EQ(walk(w).text, "element 6000");
}

TEST(AccessibilityWalk, StopsOnceSixteenThousandCharactersAreCollected)
{
    auto w = window();
    // Each line of 99 characters counts 100; the 160th reaches 16000.
    for (int i = 0; i < 200; ++i) {
        // Four digits and 95 letters make 99 characters, and the line feed makes 100. The number
        // also makes each line different; equal lines would be dropped as repeats and the limit
        // never reached.
        std::string line = std::to_string(1000 + i) + repeat("a", 95);
        w->add(FakeNode::make(AxRole::label, line));
    }
    ScreenReading reading = walk(w);
    // 160 lines joined by line feeds contain 159 of them.
    EXPECT_EQ(std::count(reading.text.begin(), reading.text.end(), '\n'), 159);
    // Over the limit, the text is cut to 16000 characters.
    auto big = window();
    big->add(FakeNode::make(AxRole::label, repeat("\xC3\xA9", 20000)));
    // The letter takes two bytes, so the input has 40000 bytes. The cut counts characters, and a
    // cut by bytes would leave only half as many.
    EXPECT_EQ(text::length(walk(big).text), 16000u);
}

TEST(AccessibilityWalk, StopsAtTheDeadline)
{
    FakeClock clock;
    auto w = window();
    for (int i = 0; i < 10; ++i)
        w->add(FakeNode::make(AxRole::label, "line " + std::to_string(i)));
    int roles = 0;
    FakeAxNode root(w, [&] {
        // Each element read takes 600 ms of the 2.5 s.
        ++roles;
        clock.t += milliseconds(600);
    });
    ScreenReading reading = AccessibilityReader::readWindow(root, app(), clock.clock());
    EXPECT_EQ(reading.text, "line 0\nline 1\nline 2\nline 3");
}

// The active window is added last and still wins, so its place in the list doesn't matter. With no
// active window the hidden one is passed over although it comes first.
TEST(AccessibilityWalk, FrontWindowIsTheActiveOneElseTheFirstShowing)
{
    std::vector<std::unique_ptr<AxNode>> none;
    EXPECT_EQ(AccessibilityReader::frontWindow(none), nullptr);
    auto hidden = window("hidden");
    hidden->active = false;
    hidden->showing = false;
    auto shown = window("shown");
    shown->active = false;
    auto active = window("active");
    std::vector<std::unique_ptr<AxNode>> list;
    list.push_back(std::make_unique<FakeAxNode>(hidden));
    list.push_back(std::make_unique<FakeAxNode>(shown));
    EXPECT_EQ(AccessibilityReader::frontWindow(list)->name(), "shown");
    list.push_back(std::make_unique<FakeAxNode>(active));
    EXPECT_EQ(AccessibilityReader::frontWindow(list)->name(), "active");
}

TEST(AccessibilityWalk, AnUnnamedProgramIsThisApp)
{
    FakeAccessibility service;
    service.windows[7] = {window()};
    std::optional<ScreenReading> reading;
    // Named, so that the closure whose captures the coroutine uses lives as long as the task.
    auto taskBody = [&]() -> Task<void> {
        // The temporary FakeClock lives until this whole co_await expression is finished, so the
        // clock function that points into it stays valid while the read is suspended.
        reading = co_await AccessibilityReader::read(service, app(7, std::nullopt), FakeClock().clock());
    };
    auto task = taskBody();
    ASSERT_TRUE(runUntilDone(task, milliseconds(1000)));
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->appName, "this app");
    // A program without windows gives nothing.
    // Named, so that the closure whose captures the coroutine uses lives as long as the task.
    auto noneBody = [&]() -> Task<void> { reading = co_await AccessibilityReader::read(service, app(8), {}); };
    // Only pid 7 has windows. The variable still holds the earlier reading, so the check below
    // also shows that it was replaced by an empty result.
    auto none = noneBody();
    ASSERT_TRUE(runUntilDone(none, milliseconds(1000)));
    EXPECT_FALSE(reading);
}

// --- The picture and the combination.

struct ReadFixture : ::testing::Test {
    FakeScreen screen;
    std::optional<ScreenReading> result;

    // Each entry gives an id, a title, a width, a height and whether it is an ordinary window. The
    // first is too small and the second is not ordinary, which leaves 13 as the first usable one;
    // 14 would do too but comes later.
    void SetUp() override
    {
        screen.apps.running.push_back(app(7));
        screen.capture.list = {{11, "Tiny", 100, 100, true},
                               {12, "Panel", 400, 400, false},
                               {13, "Bio.pdf — Preview", 800, 600, true},
                               {14, "Second", 800, 600, true}};
        screen.recognizer.text = "Words from the picture";
    }
    // Gives the program an accessible window; a test that doesn't call this has only the picture
    // to go on. The focused field adds 11 characters to the label, its ten plus a line feed, so
    // "short" makes a reading of 16.
    void axText(const std::string& text)
    {
        auto w = window();
        w->document = "https://example.edu/bio";
        w->add(FakeNode::make(AxRole::label, text));
        auto f = w->add(FakeNode::make(AxRole::text, "focus text"));
        f->focused = true;
        f->selection = "chlorophyll";
        screen.accessibility.windows[7] = {w};
    }
    // The lambda captures nothing and takes references as parameters, so the coroutine doesn't
    // depend on the closure, which is gone after this statement. A failed ASSERT_TRUE leaves only
    // this helper, so callers still check result themselves.
    void read(int pid = 7)
    {
        auto task = [](FakeScreen& s, int p, std::optional<ScreenReading>& out) -> Task<void> {
            out = co_await ScreenContextController::read(s.services(), p, [] { return std::chrono::steady_clock::now(); });
        }(screen, pid, result);
        ASSERT_TRUE(runUntilDone(task, milliseconds(2000)));
    }
};

TEST_F(ReadFixture, TwoHundredCharactersOfAccessibilityTextNeedNoPicture)
{
    // 200 characters in all: the label (189) and the focused field (10),
    // joined by one line feed.
    axText(repeat("b", 189));
    read();
    ASSERT_TRUE(result);
    EXPECT_EQ(text::length(result->text), 200u);
    // The limit itself is enough: at exactly 200 characters no picture is taken.
    EXPECT_EQ(screen.capture.captures, 0);
    EXPECT_EQ(result->source, ScreenReading::Source::accessibility);
}

TEST_F(ReadFixture, WithLessThePictureTextReplacesItAndTheRestIsKept)
{
    axText(repeat("b", 188)); // 199 characters in all
    read();
    ASSERT_TRUE(result);
    EXPECT_EQ(screen.capture.captures, 1);
    // The recognized words take the place of the accessibility text and are not appended to it.
    // The title, selection and address still come from the accessibility reading, which is why the
    // title below is not the one in the capture list.
    EXPECT_EQ(result->text, "Words from the picture");
    EXPECT_EQ(result->source, ScreenReading::Source::recognizedText);
    EXPECT_EQ(result->windowTitle, "Bio.pdf");
    EXPECT_EQ(result->selectedText, "chlorophyll");
    ASSERT_TRUE(result->url);
    EXPECT_EQ(result->url->text(), "https://example.edu/bio");
}

TEST_F(ReadFixture, APictureOfNothingLeavesTheShortAccessibilityReading)
{
    axText("short");
    screen.recognizer.text = "";
    read();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "short\nfocus text");
    EXPECT_EQ(result->source, ScreenReading::Source::accessibility);

    // No permission: no picture is even tried.
    screen.permissions.capture = false;
    screen.recognizer.text = "unused";
    read();
    EXPECT_EQ(result->text, "short\nfocus text");
    // The single call belongs to the first read. Without permission the second read must not reach
    // the recognizer, and its "unused" text would show up in the result if it did.
    EXPECT_EQ(screen.recognizer.calls, 1);
}

// No accessible window is registered, so the name comes from the running program and the title
// from the capture list. A picture can supply neither an address nor a selection.
TEST_F(ReadFixture, WithoutAnAccessibleWindowThePictureAloneIsTheReading)
{
    read();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, ScreenReading::Source::recognizedText);
    // The first eligible window: large enough and an ordinary window.
    EXPECT_EQ(result->windowTitle, "Bio.pdf — Preview");
    EXPECT_EQ(result->appName, "Preview");
    EXPECT_FALSE(result->url);
    EXPECT_FALSE(result->selectedText);
}

// There is no accessibility reading to fall back on here, so a failed capture leaves the result
// empty.
TEST_F(ReadFixture, AFailedPictureIsLoggedAndGivesNothing)
{
    screen.capture.fail = true;
    std::string log = captureStderr([&] { read(); });
    EXPECT_FALSE(result);
    EXPECT_NE(log.find("[Orvel] warn: Window picture failed: The window could not be pictured."), std::string::npos);
    // No eligible window: nothing, and no line.
    screen.capture.list = {{11, "Tiny", 121, 120, true}};
    // At 121 by 120 the window still counts as too small. The capture is still set to fail, so the
    // empty log shows that no picture was attempted.
    log = captureStderr([&] { read(); });
    EXPECT_FALSE(result);
    EXPECT_EQ(log, "");
    // A program that is not running: nothing at all.
    read(99);
    EXPECT_FALSE(result);
}

// --- The global shortcut.

TEST(GlobalHotKeyLogic, RunsItsActionOneTurnLaterAndNotAfterItIsGone)
{
    // Declared before the hot keys, so it is destroyed after them; a hot key gives its chord back
    // when it goes.
    FakeHotKeys keys;
    int asks = 0, prompts = 0;
    auto l = GlobalHotKey::make(keys, GlobalHotKey::askAboutScreen, 1, [&] { ++asks; });
    auto k = GlobalHotKey::make(keys, GlobalHotKey::letOrvelDoIt, 2, [&] { ++prompts; });
    ASSERT_TRUE(l && k);
    ASSERT_TRUE(keys.press('l'));
    EXPECT_EQ(asks, 0) << "the action runs from the main loop, not inside the press";
    pumpUntil([&] { return asks == 1; }, 1000);
    EXPECT_EQ(asks, 1);
    EXPECT_EQ(prompts, 0);

    // A press whose action is still waiting when the hot key goes.
    ASSERT_TRUE(keys.press('k'));
    // Destroying the hot key has to cancel the action already queued by the press, not just stop
    // later presses. Otherwise the action would run for an owner that is gone.
    k.reset();
    // Gives a wrongly kept action time to run, so that the zero below means something.
    pumpFor(50);
    EXPECT_EQ(prompts, 0);
    EXPECT_FALSE(keys.press('k')) << "the chord was given back";
}

TEST(GlobalHotKeyLogic, ATakenChordLogsOnceAndLeavesTheOtherWorking)
{
    FakeHotKeys keys;
    keys.taken = {'k'};
    int asks = 0;
    // Declared outside the lambda, so the hot key for l is still registered when it is pressed
    // after the log has been captured.
    std::unique_ptr<GlobalHotKey> l, k;
    std::string log = captureStderr([&] {
        l = GlobalHotKey::make(keys, GlobalHotKey::askAboutScreen, 1, [&] { ++asks; });
        k = GlobalHotKey::make(keys, GlobalHotKey::letOrvelDoIt, 2, [] {});
    });
    EXPECT_TRUE(l);
    EXPECT_FALSE(k);
    // Comparing the whole text, not searching in it, proves that just one line is written and that
    // the successful hot key logs nothing.
    EXPECT_EQ(log, "[Orvel] warn: A Orvel shortcut is taken by another app; its command stays in the menu\n");
    keys.press('l');
    EXPECT_TRUE(pumpUntil([&] { return asks == 1; }, 1000));

    // A desktop without global shortcuts: nothing, and nothing logged.
    struct NoShortcuts : FakeHotKeys {
        bool available() const override { return false; }
    } none;
    // make() returns null here as it does for a taken chord, but a desktop that has no shortcuts
    // at all is not worth a warning.
    log = captureStderr([&] { EXPECT_FALSE(GlobalHotKey::make(none, GlobalHotKey::askAboutScreen, 1, [] {})); });
    EXPECT_EQ(log, "");
}

} // namespace
