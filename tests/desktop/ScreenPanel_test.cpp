// The "Ask Orvel about this" panel as a real GTK window over the
// controller (with fake desktop services): its content in each phase, with
// a picture of each in build/test-shots/ScreenPanel/, and its buttons. The
// panel takes the focus when it shows, so it lives on an X server of its
// own, never under another test's typing.
#include "OrvelCore/ScreenContext/ScreenAskView.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "support/FakeScreen.h"
#include "support/PrivateDisplay.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

using namespace orvel;
using namespace orvel::test;
using Kind = ScreenContextController::Phase::Kind;

namespace {

// Answers each request with status 200 and a fixed id, without a network. While a gate is set, the
// answer waits for it, so a test can look at the panel in the middle of an upload.
struct NoHttp : HttpClient {
    int sent = 0;
    std::shared_ptr<Completion<>> gate;
    Task<HttpResponse> send(HttpRequest) override
    {
        // Counted before the gate, so a request that is still held is already included.
        ++sent;
        if (gate)
            co_await *gate;
        co_return HttpResponse{200, {}, R"({"id":"sc_0123456789abcdef01234567"})"};
    }
};

// All visible texts of a widget tree, depth first.
void texts(Gtk::Widget& widget, std::vector<std::string>& out)
{
    // This asks for the label's own visible flag, not its parents'. The walk goes on below hidden
    // widgets too.
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget); label && label->get_visible())
        out.push_back(label->get_text());
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
        texts(*child, out);
}

// Gathers the widgets of type T, subclasses included, in depth-first order and whether visible or
// not. The tree keeps ownership, so the pointers hold only until the panel replaces those widgets.
template <typename T>
void collect(Gtk::Widget& widget, std::vector<T*>& out)
{
    if (auto* w = dynamic_cast<T*>(&widget))
        out.push_back(w);
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
        collect(*child, out);
}

// Finds the first button with a visible label of exactly this text anywhere inside it, since a
// button may hold several labels. Null means there is none, which the tests also use to show that
// a button is absent.
Gtk::Button* buttonNamed(Gtk::Widget& root, const std::string& text)
{
    std::vector<Gtk::Button*> buttons;
    collect(root, buttons);
    for (auto* b : buttons) {
        std::vector<std::string> inside;
        texts(*b, inside);
        for (const auto& t : inside)
            if (t == text)
                return b;
    }
    return nullptr;
}

// Presses a button as a click would, without GTK's activation delay.
void click(Gtk::Button* button)
{
    // A failed assertion returns from this helper only; it keeps the signal from being sent to a
    // null button.
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button->gobj(), "clicked");
}

// Compares whole strings, so a label that merely begins with the text does not count.
bool contains(const std::vector<std::string>& all, const std::string& text)
{
    return std::find(all.begin(), all.end(), text) != all.end();
}

// Runs the real controller and view over fakes. SetUp puts Preview in front with one readable
// window; a test alters the fakes and then calls ask().
struct PanelTest : ::testing::Test {
    FakeScreen screen;
    NoHttp http;
    std::vector<std::string> events;
    // Declared after the fakes and the event list it works with, so it is destroyed before them.
    std::unique_ptr<ScreenContextController> controller;
    RunningApp preview{7, std::string("Preview"), std::nullopt, 1};
    RunningApp self{100, std::string("Orvel"), std::nullopt, 1};

    void SetUp() override
    {
        // The private display has to be chosen before GTK starts, because GTK connects to its
        // default display during initialisation.
        ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
        ASSERT_TRUE(gtk_init_check()) << "no display";
        screen.apps.running = {preview, self};
        screen.apps.front = preview;
        auto w = FakeNode::make(AxRole::frame, std::nullopt, std::string("Bio 101 \u2014 Chapter 8: Photosynthesis and the light reactions of green plants"));
        w->active = true;
        w->document = "https://canvas.example.edu/courses/1/pages/photosynthesis";
        w->add(FakeNode::make(AxRole::paragraph, "Photosynthesis converts light energy into chemical energy. "
                                                  "The light reactions happen in the thylakoid membranes, where "
                                                  "water is split and oxygen released."));
        // This field has the focus and the selection, and its selected word is what the preview
        // later shows after "Selected: ".
        auto field = w->add(FakeNode::make(AxRole::text, "chlorophyll absorbs red and blue light"));
        field->focused = true;
        field->selection = "chlorophyll";
        // The key is Preview's process id, the same 7 as in the preview member.
        screen.accessibility.windows[7] = {w};
        ScreenContextController::Account account{
            [] { return AccountController::State::signedIn("u", std::nullopt, std::nullopt); },
            [] { return std::optional<std::string>("tok"); }};
        // Both callbacks write to one list, so a test can tell from its last entry which address
        // was opened.
        ScreenContextController::Host host{[this] { events.push_back("main:forward"); },
                                           [this](const Url& url) { events.push_back("open " + url.text()); }};
        controller = std::make_unique<ScreenContextController>(
            screen.services(), http, account, host,
            [](ScreenContextController& c) { return std::make_unique<ScreenAskView>(c); });
    }
    // The cast holds because each factory in this fixture makes a ScreenAskView. The panel must
    // exist by the time this is called, so the tests call ask() first.
    ScreenAskView& view() { return *static_cast<ScreenAskView*>(controller->panel()); }
    std::vector<std::string> shown()
    {
        std::vector<std::string> out;
        texts(view().content(), out);
        return out;
    }
    void shot(const std::string& name)
    {
        // Lets layout and drawing catch up, since the size is read next and a window not yet laid
        // out has none.
        pumpFor(150);
        Gtk::Widget& widget = view().window();
        const int w = widget.get_width(), h = widget.get_height();
        ASSERT_GT(w, 0);
        auto paintable = Gtk::WidgetPaintable::create(widget);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(GDK_PAINTABLE(paintable->gobj()), GDK_SNAPSHOT(snapshot), w, h);
        // This call consumes the snapshot, so only the node is released later. It gives null when
        // nothing was drawn.
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        ASSERT_NE(node, nullptr);
        // The window's own renderer is used, so the picture is drawn the way the window draws
        // itself.
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget.gobj()));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
        const auto dir = std::filesystem::path(ORVEL_BINARY_DIR) / "test-shots" / "ScreenPanel";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(gdk_texture_save_to_png(texture, (dir / (name + ".png")).c_str()));
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
};

// Takes one ask through reading, ready, typing and sending. It replaces the controller from SetUp
// with one whose accessibility service waits, since otherwise the reading phase could pass before
// it is looked at.
TEST_F(PanelTest, EachPhaseShowsItsContent)
{
    // Reading: the spinner row with the program's name.
    struct HeldAccessibility : FakeAccessibility {
        Completion<> gate;
        FakeAccessibility* real;
        Task<void> withWindows(int pid, std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job) override
        {
            // Holds the reading until the test resolves the gate, then passes the job to the
            // ordinary fake, so the windows are those from SetUp.
            co_await gate;
            co_await real->withWindows(pid, job);
        }
    } held;
    held.real = &screen.accessibility;
    ScreenServices services{screen.apps, held, screen.capture, screen.recognizer, screen.permissions, screen.hotKeys};
    ScreenContextController::Account account{
        [] { return AccountController::State::signedIn("u", std::nullopt, std::nullopt); },
        [] { return std::optional<std::string>("tok"); }};
    controller = std::make_unique<ScreenContextController>(
        services, http, account, ScreenContextController::Host{[] {}, [this](const Url& u) { events.push_back("open " + u.text()); }},
        [](ScreenContextController& c) { return std::make_unique<ScreenAskView>(c); });
    controller->ask();
    ASSERT_TRUE(pumpUntil([&] { return view().isVisible(); }));
    EXPECT_TRUE(contains(shown(), "Reading Preview\u2026"));
    EXPECT_EQ(view().window().get_title(), "Ask Orvel about this");
    shot("1-reading");

    // Ready: header, origin, preview, the seven modes, the question row.
    held.gate.resolve();
    ASSERT_TRUE(pumpUntil([&] { return controller->phase().kind == Kind::ready; }));
    // The phase can change before the widgets have caught up, so the main loop runs a little
    // before the texts are collected.
    pumpFor(50);
    auto ready = shown();
    EXPECT_TRUE(contains(ready, "Preview \u00B7 canvas.example.edu"));
    EXPECT_TRUE(contains(ready, "Lesson with Tavi"));
    EXPECT_TRUE(contains(ready, "This window's words go to Orvel for this chat only and are kept 30 days."));
    bool previewShown = false;
    // Only the start is compared: the selection, a blank line, then the page text.
    for (const auto& t : ready)
        previewShown = previewShown || t.starts_with("Selected: chlorophyll\n\nPhotosynthesis converts");
    EXPECT_TRUE(previewShown);
    EXPECT_EQ(view().window().get_width(), ScreenAskView::width);
    Gtk::Button* ask = buttonNamed(view().content(), "Ask");
    ASSERT_TRUE(ask);
    EXPECT_FALSE(ask->get_sensitive());
    shot("2-ready");

    // Typing a question enables "Ask" without rebuilding the field.
    std::vector<Gtk::Entry*> entries;
    collect(view().content(), entries);
    ASSERT_EQ(entries.size(), 1u);
    // Spaces alone do not count as a question, while the text below is kept with its leading
    // spaces.
    entries[0]->set_text("   ");
    EXPECT_FALSE(ask->get_sensitive());
    entries[0]->set_text("  why green?");
    EXPECT_EQ(controller->question(), "  why green?");
    EXPECT_TRUE(ask->get_sensitive());
    std::vector<Gtk::Entry*> again;
    collect(view().content(), again);
    // The same pointer means the entry survived the typing; a rebuilt one would lose the cursor
    // and the focus.
    EXPECT_EQ(again[0], entries[0]);
    shot("3-question");

    // A mode button sends; the sending row shows until the upload ends.
    Gtk::Button* quiz = buttonNamed(view().content(), "Quiz me");
    ASSERT_TRUE(quiz);
    // Set before the click, or the fake would answer at once and the sending row could be gone
    // before it is checked.
    http.gate = std::make_shared<Completion<>>();
    click(quiz);
    // Checked without running the main loop: the click itself has to change the phase.
    EXPECT_EQ(controller->phase().kind, Kind::sending);
    EXPECT_TRUE(contains(shown(), "Opening Ask Orvel\u2026"));
    shot("4-sending");
    http.gate->resolve();
    ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
    EXPECT_FALSE(view().isVisible());
    EXPECT_NE(events.back().find("&mode=quiz&src=mac"), std::string::npos);
}

// Asks three times with different fakes: no other program to read, a window without words while
// capture is not allowed, and no accessibility permission.
TEST_F(PanelTest, FailureAndPermissionViewsAndTheirButtons)
{
    // With nothing in front and only Orvel itself running, there is no window to ask about.
    screen.apps.front.reset();
    screen.apps.running = {self};
    controller->ask();
    ASSERT_TRUE(pumpUntil([&] { return view().isVisible(); }));
    auto failed = shown();
    EXPECT_TRUE(contains(failed, "Open the window you want to ask about, then press Ctrl+Alt+L."));
    // Capture is allowed: only "Close".
    EXPECT_FALSE(buttonNamed(view().content(), "Allow Screen Capture"));
    shot("5-failed");

    screen.permissions.capture = false;
    screen.apps.front = preview;
    screen.apps.running = {preview, self};
    // Without accessibility windows there are no words, and without capture no picture to
    // recognise them from, so the failure view offers to allow capture.
    screen.accessibility.windows[7].clear();
    controller->ask();
    ASSERT_TRUE(pumpUntil([&] { return controller->phase().kind == Kind::failed; }));
    pumpFor(50);
    Gtk::Button* allow = buttonNamed(view().content(), "Allow Screen Capture");
    ASSERT_TRUE(allow);
    click(allow);
    EXPECT_EQ(screen.permissions.calls, std::vector<std::string>{"request"});
    // Asking for the permission does not end the failure; the panel stays until "Close" returns it
    // to idle.
    EXPECT_EQ(controller->phase().kind, Kind::failed);
    shot("6-failed-no-capture");
    click(buttonNamed(view().content(), "Close"));
    EXPECT_EQ(controller->phase().kind, Kind::idle);
    EXPECT_FALSE(view().isVisible());

    screen.permissions.trusted = false;
    controller->ask();
    ASSERT_TRUE(pumpUntil([&] { return view().isVisible(); }));
    EXPECT_TRUE(contains(shown(), "Let Orvel read the window you're asking about"));
    shot("7-permission");
    click(buttonNamed(view().content(), "Open Accessibility settings"));
    // The list grows over the whole test: "request" comes from the earlier click, the other two
    // from this one, in that order.
    EXPECT_EQ(screen.permissions.calls,
              (std::vector<std::string>{"request", "prompt", "settings:Privacy_Accessibility"}));
    EXPECT_EQ(controller->phase().kind, Kind::needsPermission);
    click(buttonNamed(view().content(), "Not now"));
    EXPECT_FALSE(view().isVisible());
}

TEST_F(PanelTest, TheCloseBoxHidesWithoutChangingThePhaseAndTheNextAskReusesThePanel)
{
    controller->ask();
    ASSERT_TRUE(pumpUntil([&] { return controller->phase().kind == Kind::ready && view().isVisible(); }));
    ScreenPanel* panel = controller->panel();
    // Sends the close request that the title bar's button would send.
    view().window().close();
    pumpFor(50);
    EXPECT_FALSE(view().isVisible());
    // Unlike the "Close" button, which sets the phase to idle, closing the window only hides it
    // and keeps the finished reading.
    EXPECT_EQ(controller->phase().kind, Kind::ready);
    controller->ask();
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_TRUE(pumpUntil([&] { return view().isVisible(); }));
}

// Checks the view's static text helpers on hand-made readings, so it needs no display.
TEST(ScreenPanelText, PreviewOriginAndAsk)
{
    ScreenReading r;
    r.appName = "Preview";
    // The page text is cut at 1200 characters and the selection at 300, each on its own and
    // without an ellipsis: 1300 become 1200, and 400 become 300.
    r.text = std::string(1300, 'w');
    EXPECT_EQ(ScreenAskView::preview(r), std::string(1200, 'w'));
    r.selectedText = std::string(400, 's');
    EXPECT_EQ(ScreenAskView::preview(r), "Selected: " + std::string(300, 's') + "\n\n" + std::string(1200, 'w'));
    EXPECT_EQ(ScreenAskView::origin(r), "Preview");
    r.source = ScreenReading::Source::recognizedText;
    EXPECT_EQ(ScreenAskView::origin(r), "Preview \u00B7 read from the picture");
    r.url = Url::parse("https://canvas.example.edu/a");
    // The parts keep this order, and of the address only the host is shown; the path "/a" is
    // dropped.
    EXPECT_EQ(ScreenAskView::origin(r), "Preview \u00B7 canvas.example.edu \u00B7 read from the picture");
    EXPECT_FALSE(ScreenAskView::canAsk(" \t "));
    EXPECT_TRUE(ScreenAskView::canAsk(" x"));
    // Only spaces and tabs count as empty; the send itself also trims line
    // ends, so a lone line end enables the button but sends nothing.
    EXPECT_TRUE(ScreenAskView::canAsk("\n"));
}

} // namespace
