// The browser environment over a fake surface and a fake web view: what it
// posts into the view, which scripts it runs where, and what it refuses.
#include "OrvelCore/ComputerUse/BrowserEnvironment.h"
#include "support/FakeWebView.h"
#include "support/TaskResults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace orvel {
namespace {

using test::errorOf;
using test::resultOf;

// Stands in for the window that the environment drives. Input and window calls append to events in
// the order they arrive, so a test can compare a whole sequence as one string, while the public
// fields set what the queries answer.
class FakeSurface : public BrowserSurface {
public:
    test::FakeWebView* webView = nullptr;
    bool window = true;
    bool isActive = true;
    bool covered = false;
    double zoomLevel = 1;
    std::vector<std::string> events;
    std::optional<WindowPicture> picture;

    WebView* view() override { return webView; }
    bool hasWindow() override { return window; }
    void makeKey() override
    {
        events.push_back("makeKey");
        // Turned on here so that a check of active() after makeKey() sees the window in front, as
        // it would on a real desktop.
        isActive = true;
    }
    bool active() override { return isActive; }
    double width() override { return 800; }
    double height() override { return 600; }
    double zoom() override { return zoomLevel; }
    void goBack() override { events.push_back("back"); }
    void goForward() override { events.push_back("forward"); }
    // Calls back before returning, with whatever picture holds. The empty default plays a window
    // that could not be captured.
    void snapshot(std::function<void(std::optional<WindowPicture>)> done) override { done(picture); }
    bool pointer(Pointer action, double x, double y) override
    {
        // Returns before anything is recorded, so events holds the pointer actions that were
        // posted and not the refused ones.
        if (covered)
            return false;
        const char* name = action == Pointer::move ? "move" : action == Pointer::press ? "press" : "release";
        // Coordinates are cut to whole numbers to keep the expected strings short, so 10.9 would
        // read as 10. A test of fractions has to look elsewhere.
        events.push_back(std::string(name) + " " + std::to_string(int(x)) + "," + std::to_string(int(y)));
        return true;
    }
    bool key(uint32_t keysym, bool down) override
    {
        // The keysym is written in decimal: a lowercase t appears as 116.
        events.push_back(std::string(down ? "key+ " : "key- ") + std::to_string(keysym));
        return true;
    }
    bool typeText(const std::u32string& characters) override
    {
        // Characters from 0x80 up are recorded as a question mark, one for each code point, which
        // keeps the log plain ASCII.
        std::string ascii;
        for (char32_t c : characters)
            ascii += c < 0x80 ? char(c) : '?';
        events.push_back("type " + ascii);
        return true;
    }
    void releaseAll() override { events.push_back("release all"); }
    std::string joined() const
    {
        // The separator goes in front of an event once there is text before it, so one event
        // stands alone and an empty log gives an empty string.
        std::string out;
        for (const auto& e : events)
            out += (out.empty() ? "" : " | ") + e;
        return out;
    }
};

// Members are destroyed in reverse order, so the environment goes first, while the view and the
// surface it uses still exist. The sleep callback holds this, so a fixture has to stay where it
// was built.
struct Fixture {
    test::FakeWebView view{WebViewConfiguration{}};
    std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
    std::vector<std::chrono::milliseconds> sleeps;
    std::unique_ptr<BrowserEnvironment> environment;
    Fixture()
    {
        surface->webView = &view;
        // The capitals in the host are deliberate: the facts test checks that host() lowers them
        // and that whereNow() keeps them.
        view.url_ = "https://Canvas.Example.edu/courses/1";
        environment = std::make_unique<BrowserEnvironment>(BrowserEnvironment::Services{
            surface, [this](std::chrono::milliseconds ms) -> Task<void> {
                // The sleep finishes at once, so no test waits in real time. It is also logged
                // among the surface's events, which shows where a pause falls between two actions.
                sleeps.push_back(ms);
                surface->events.push_back("sleep " + std::to_string(ms.count()));
                co_return;
            }});
    }
    // Lets a test write f->click() for the environment while f.surface and f.view still reach the
    // fakes.
    BrowserEnvironment* operator->() { return environment.get(); }
};

const std::string enterDown = "key+ " + std::to_string(XK_Return), enterUp = "key- " + std::to_string(XK_Return);

TEST(BrowserTyping, SplitsLinesWithEnter)
{
    // The text between two line breaks is skipped when it is empty. "a\n\nb" therefore gives type
    // a, two full Enter strokes and type b, with no empty type event in between.
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"a\n\nb", "type a | " + enterDown + " | " + enterUp + " | " + enterDown + " | " + enterUp + " | type b"},
        {"\n", enterDown + " | " + enterUp},
        {"hello", "type hello"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A fresh fixture for each case, since events would otherwise carry over into the next
        // comparison.
        Fixture f;
        EXPECT_EQ(errorOf(f->type(c.text)), "");
        EXPECT_EQ(f.surface->joined(), c.expected) << c.text;
    }
}

TEST(BrowserPointer, ClicksDragsAndRefusals)
{
    {
        Fixture f;
        EXPECT_EQ(errorOf(f->click({10, 20}, ComputerMouseButton::left, 3)), "");
        // Three clicks have two pauses of 40 ms, between them and not after the last. Each click
        // is a complete press and release.
        EXPECT_EQ(f.surface->joined(), "press 10,20 | release 10,20 | sleep 40 | press 10,20 | release 10,20 | sleep 40 | "
                                       "press 10,20 | release 10,20");
        // A stop between the clicks ends the click there.
        Fixture stopped;
        // The stop is already set when the click begins, yet the first press still gets its
        // release, so no button is left down. The missing sleep shows that the stop is noticed
        // before the pause.
        stopped->cancel.cancel();
        EXPECT_EQ(errorOf(stopped->click({10, 20}, ComputerMouseButton::left, 2)), "Orvel stopped.");
        EXPECT_EQ(stopped.surface->joined(), "press 10,20 | release 10,20");
    }
    for (auto button : {ComputerMouseButton::right, ComputerMouseButton::middle}) {
        Fixture f;
        f.surface->window = false; // refused before the window is even looked at
        EXPECT_EQ(errorOf(f->click({10, 20}, button, 1)), "Right and middle clicks aren't available in Orvel's browser.");
        EXPECT_TRUE(f.surface->events.empty());
    }
    {
        Fixture f;
        EXPECT_EQ(errorOf(f->drag({0, 0}, {120, 240})), "");
        std::string expected = "press 0,0";
        // The drag is cut into twelve equal steps, here 120/12 = 10 across and 240/12 = 20 down,
        // with 16 ms after each. The twelfth step lands on 120,240, so the release happens where
        // the pointer already is.
        for (int i = 1; i <= 12; ++i)
            expected += " | move " + std::to_string(10 * i) + "," + std::to_string(20 * i) + " | sleep 16";
        expected += " | release 120,240";
        EXPECT_EQ(f.surface->joined(), expected);
    }
    {
        // Another window in the way: nothing is pressed.
        Fixture f;
        f.surface->covered = true;
        // The surface answers false for the covered point, and the environment turns that into the
        // message.
        EXPECT_EQ(errorOf(f->click({10, 20}, ComputerMouseButton::left, 1)),
                  "Something covers Orvel's browser window there, so Orvel didn't act.");
    }
    {
        // A window in the background is brought forward first.
        Fixture f;
        f.surface->isActive = false;
        // With true, mouse() sends the press alone; the release is left to a later call.
        EXPECT_EQ(errorOf(f->mouse({5, 5}, true)), "");
        EXPECT_EQ(f.surface->joined(), "makeKey | press 5,5");
    }
    {
        Fixture f;
        f.surface->window = false;
        // Clicking, typing and moving each check for the window themselves, so each gets its own
        // assertion.
        EXPECT_EQ(errorOf(f->click({1, 1}, ComputerMouseButton::left, 1)), "Orvel's browser window was closed.");
        EXPECT_EQ(errorOf(f->type("x")), "Orvel's browser window was closed.");
        EXPECT_EQ(errorOf(f->move({1, 1})), "Orvel's browser window was closed.");
        EXPECT_TRUE(f.surface->events.empty());
    }
}

TEST(BrowserKeys, HeldModifiersStayDownUntilTheirUp)
{
    Fixture f;
    const std::string shift = std::to_string(XK_Shift_L), ctrl = std::to_string(XK_Control_L);
    EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view("shift")), KeyPhase::press)), "");
    EXPECT_TRUE(f.surface->events.empty()) << "a press of a modifier alone posts nothing";
    EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view("shift")), KeyPhase::down)), "");
    EXPECT_EQ(f->heldModifiers(), uint32_t(KeyStroke::shift));
    // Shift is already held, so the combination presses and releases Ctrl around the t and leaves
    // Shift alone. Releasing Shift here would break the hold that the caller asked for.
    EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view("ctrl+shift+t")), KeyPhase::press)), "");
    EXPECT_EQ(errorOf(f->key(*KeyStroke::parse(std::string_view("shift")), KeyPhase::up)), "");
    EXPECT_EQ(f.surface->joined(), "key+ " + shift + " | key+ " + ctrl + " | key+ 116 | key- 116 | key- " + ctrl +
                                       " | key- " + shift);
    EXPECT_EQ(f->heldModifiers(), 0u);
    // Passed on to the surface even though no modifier is held any more.
    f->releaseAll();
    EXPECT_EQ(f.surface->events.back(), "release all");
}

TEST(BrowserScripts, RunInTheAgentsOwnWorldWithPagePoints)
{
    Fixture f;
    f.surface->zoomLevel = 2;
    // The answer is chosen by comparing the script's text, so the call order doesn't matter here.
    // The scroll script matches none of the four and gets the last branch.
    f.view.responder = [](const test::FakeWebView::Call& call) {
        ScriptResult r;
        if (call.body == BrowserEnvironment::labelScript)
            r.value = Json("Submit Quiz");
        else if (call.body == BrowserEnvironment::passwordScript)
            r.value = Json(true);
        else if (call.body == BrowserEnvironment::controlScript)
            r.value = Json{{"label", ""}, {"embedded", true}};
        else if (call.body == BrowserEnvironment::focusedControlScript)
            r.value = Json{{"label", "Submit"}, {"embedded", false}};
        else
            r.value = Json("page");
        return r;
    };
    EXPECT_EQ(resultOf(f->label({100, 50})), std::optional<std::string>("Submit Quiz"));
    EXPECT_TRUE(resultOf(f->typingIntoPassword()));
    EXPECT_TRUE(resultOf(f->control({1, 1})).embedded);
    EXPECT_EQ(resultOf(f->focusedControl()).label, std::optional<std::string>("Submit"));
    EXPECT_EQ(errorOf(f->scroll({100, 50}, 0, 0.5)), "");
    // One script for each of the five calls above. The assertion has to stop the test on a shorter
    // list, because calls[4] is read below.
    ASSERT_EQ(f.view.calls.size(), 5u);
    // A content world of its own keeps the script's variables apart from those of the page's
    // scripts.
    for (const auto& call : f.view.calls)
        EXPECT_EQ(call.world, ContentWorld::client);
    EXPECT_STREQ(contentWorldName(ContentWorld::client), "orvel-computer");
    // At zoom 2 the window point 100,50 is the page point 50,25. Without the division the script
    // would look at the wrong element.
    EXPECT_EQ(f.view.calls[0].arguments, (Json{{"x", 50.0}, {"y", 25.0}}));
    // The scroll amounts are not divided by the zoom: 0.5 arrives as 0.5, while the point is
    // halved.
    EXPECT_EQ(f.view.calls[4].arguments, (Json{{"x", 50.0}, {"y", 25.0}, {"dx", 0.0}, {"dy", 0.5}}));

    // Failures and odd answers give no label and no password, never an error.
    f.view.responder = [](const test::FakeWebView::Call&) {
        ScriptResult r;
        r.error = "ReferenceError";
        r.scriptError = true;
        return r;
    };
    EXPECT_FALSE(resultOf(f->label({1, 1})));
    EXPECT_FALSE(resultOf(f->typingIntoPassword()));
    EXPECT_FALSE(resultOf(f->control({1, 1})).embedded);
    // Scrolling is an action, so unlike the questions above it passes the script's error on to the
    // caller.
    EXPECT_EQ(errorOf(f->scroll({1, 1}, 0, 1)), "ReferenceError");
    f.view.responder = [](const test::FakeWebView::Call&) {
        ScriptResult r;
        // A number is neither text nor a boolean. It must not be turned into the label "42" or
        // count as a true password answer.
        r.value = Json(42);
        return r;
    };
    EXPECT_FALSE(resultOf(f->label({1, 1})));
    EXPECT_FALSE(resultOf(f->typingIntoPassword()));
}

TEST(BrowserScripts, AViewThatGoesAwayMidScriptEndsTheWait)
{
    Fixture f;
    // No responder: the call stays pending until the view drops it.
    bool finished = false;
    // Starts with a value, so the last check proves that an empty label was assigned and not
    // merely that nothing was written.
    std::optional<std::string> label = "unset";
    // The coroutine takes what it needs as parameters, which live in its frame. Captures would
    // belong to the temporary lambda and be gone after this statement.
    auto task = [](BrowserEnvironment& e, std::optional<std::string>& out, bool& done) -> Task<void> {
        out = co_await e.label({1, 1});
        done = true;
    }(*f.environment, label, finished);
    task.start();
    // The call has to reach the view first; clearing an empty list would test nothing.
    test::pumpUntil([&] { return !f.view.pendingCalls.empty(); }, 1000);
    ASSERT_EQ(f.view.pendingCalls.size(), 1u);
    f.view.pendingCalls.clear(); // the view drops its callbacks
    // The callback was destroyed without being called, and that alone has to resume the waiting
    // task. Otherwise it would hang here until the time limit.
    EXPECT_TRUE(test::pumpUntil([&] { return finished; }, 2000));
    EXPECT_FALSE(label);
}

TEST(BrowserNavigation, LoadsWebAddressesInTheSameView)
{
    Fixture f;
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("https://canvas.example.edu/x"), NavigationDirection::to)), "");
    EXPECT_EQ(f.view.loads, std::vector<std::string>{"https://canvas.example.edu/x"});
    for (const char* address : {"mailto:a@b.c", "file:///etc/passwd", "javascript:alert(1)"}) {
        EXPECT_EQ(errorOf(f->navigate(*Url::parse(address), NavigationDirection::to)), "Orvel only opens web addresses.");
    }
    // Still the one load from above: the refused addresses never reached the view.
    EXPECT_EQ(f.view.loads.size(), 1u);
    // Back and forward ignore the address, so even a mailto one is accepted. They go to the
    // surface's history and load nothing.
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("mailto:ignored@x.y"), NavigationDirection::back)), "");
    EXPECT_EQ(errorOf(f->navigate(*Url::parse("https://x.y/"), NavigationDirection::forward)), "");
    EXPECT_EQ(f.surface->joined(), "back | forward");
    EXPECT_EQ(errorOf(f->openApp("Calculator")), "Orvel's browser can't open other apps.");
}

TEST(BrowserSurfaceFacts, PlaceHostAndPicture)
{
    Fixture f;
    EXPECT_EQ(f->kind(), "browser");
    EXPECT_EQ(f->host(), std::optional<std::string>("canvas.example.edu"));
    EXPECT_EQ(f->whereNow().url, std::optional<std::string>("https://Canvas.Example.edu/courses/1"));
    EXPECT_FALSE(f->whereNow().app);
    EXPECT_EQ(f->point(0, 0), (SurfacePoint{0, 0}));
    // Points come on a grid of 1000 steps, so 999 maps to 999*800/1000 = 799.2 and 999*600/1000 =
    // 599.4, both still inside the window.
    EXPECT_EQ(f->point(999, 999), (SurfacePoint{799.2, 599.4}));
    EXPECT_EQ(errorOf(f->screenshot()), "Orvel couldn't see its browser window.");
    WindowPicture p;
    p.width = 2880;
    p.height = 100;
    // Three bytes for each pixel, all 90. The cast comes first so that the product is worked out
    // as size_t.
    p.rgb.assign(size_t(p.width) * p.height * 3, 90);
    f.surface->picture = p;
    const std::string jpeg = resultOf(f->screenshot());
    // These three bytes open a JPEG file. The length is given so that the comparison covers
    // exactly those bytes.
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    // Window and picture are still set here, so a missing view alone is enough to lose the host
    // and to count as a closed window.
    f.surface->webView = nullptr;
    EXPECT_FALSE(f->host());
    EXPECT_EQ(errorOf(f->screenshot()), "Orvel's browser window was closed.");
}

} // namespace
} // namespace orvel
