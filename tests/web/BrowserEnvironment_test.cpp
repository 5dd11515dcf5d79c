// The browser environment against a real WebKitGTK view in a window on an X
// server of the test's own (with a window manager): the page scripts in
// the agent's world, input posted through XTest into the view, and the
// snapshot.
#include "OrvelCore/ComputerUse/BrowserEnvironment.h"
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Platform/Linux/LinuxBrowserSurface.h"
#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Platform/Linux/X11Input.h"
#include "support/PrivateDisplay.h"
#include "support/TaskResults.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace orvel {
namespace {

// The whole process on an X server of its own, before GTK opens a display.
class OwnDisplay : public ::testing::Environment {
public:
    // Test environments are set up before the first fixture, so the gtk_init_check in the fixture
    // connects to this display.
    void SetUp() override { test::useOwnDisplay(); }
};
// The variable exists for its initializer, which registers the environment before main runs.
// GoogleTest takes ownership of the object and deletes it.
const auto* const ownDisplay = ::testing::AddGlobalTestEnvironment(new OwnDisplay);

// Longer than the 160 characters a label is cut to. It must stay above kPage, whose initializer
// uses it.
const std::string longLabel(300, 'w');

// Controls are placed absolutely with no body margin, so tests can aim at fixed points: the submit
// button spans 20 to 220 by 120 to 160, with its centre at (120, 140). Moving an element means
// changing the points that hit it. The plain srcdoc frames share the page's origin, the sandboxed
// one does not, and the tall last div makes the page itself scroll.
const std::string kPage = R"(<!doctype html><html><body style="margin:0;font:16px sans-serif">
<form id="f" onsubmit="event.preventDefault(); window.submitted = (window.submitted || 0) + 1">
<input id="name" style="position:absolute;left:20px;top:20px;width:200px;height:30px">
<input id="pw" type="password" style="position:absolute;left:20px;top:70px;width:200px;height:30px">
<input id="cp" autocomplete="current-password" style="position:absolute;left:260px;top:70px;width:200px;height:30px">
<button id="go" type="submit" style="position:absolute;left:20px;top:120px;width:200px;height:40px">Submit Quiz</button>
</form>
<a id="read" href="#" title="  the   reading " style="position:absolute;left:260px;top:120px;width:200px;height:40px">Read
   chapter
 two</a>
<button id="long" style="position:absolute;left:480px;top:120px;width:100px;height:40px">)" + longLabel + R"(</button>
<div id="list" style="position:absolute;left:20px;top:200px;width:200px;height:100px;overflow:auto"><div style="height:1000px">rows</div></div>
<div id="clicks" style="position:absolute;left:300px;top:200px;width:150px;height:100px;background:#ddd">Click area</div>
<iframe id="frame" style="position:absolute;left:480px;top:200px;width:100px;height:80px" srcdoc="<button>inner</button>"></iframe>
<iframe id="inner" style="position:absolute;left:20px;top:330px;width:250px;height:60px;border:0" srcdoc="<input id=ipw type=password><input id=itext>"></iframe>
<iframe id="foreign" sandbox style="position:absolute;left:300px;top:330px;width:150px;height:60px;border:0" srcdoc="<input id=ftext style='width:140px;height:40px'>"></iframe>
<div id="shadow" style="position:absolute;left:480px;top:330px;width:150px;height:60px"></div>
<div style="height:3000px"></div>
<script>
document.getElementById('shadow').attachShadow({mode: 'open'}).innerHTML = '<input id="spw" type="password"><input id="stext">';
window.details = [];
document.getElementById('clicks').addEventListener('mousedown', e => window.details.push(e.detail));
</script></body></html>)";

class BrowserEnvironmentWeb : public ::testing::Test {
protected:
    // Builds from the web environment up to the browser under test, with the view alone in an 800
    // by 600 window so that page coordinates match view coordinates until something scrolls.
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "data", dir / "cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        WebViewConfiguration configuration;
        owned = factory->makeWebView(configuration);
        view = dynamic_cast<LinuxWebView*>(owned.get());
        ASSERT_TRUE(view);
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_title(window, "Canvas");
        gtk_window_set_default_size(window, 800, 600);
        gtk_window_set_child(window, view->widget());
        gtk_window_present(window);
        bool loaded = false;
        view->onLoadFinished = [&] { loaded = true; };
        view->loadHTML(kPage, "http://canvas.test/quiz");
        // Loading is not enough: posted keys go to whichever window has the focus, so the window
        // must be active as well.
        ASSERT_TRUE(test::pumpUntil([&] { return loaded && gtk_window_is_active(window); }, 20000));
        // The handler holds a reference to the local flag and must not outlive this function.
        view->onLoadFinished = nullptr;
        ledger = std::make_shared<OwnInputLedger>();
        poster = std::shared_ptr<XTestInputPoster>(XTestInputPoster::open(ledger));
        ASSERT_TRUE(poster);
        // The surface asks for the view through this function and does not own it; the fixture
        // keeps the view alive until the surface is gone.
        surface = std::make_shared<LinuxBrowserSurface>([this]() -> WebView* { return view; }, poster);
        browser = std::make_unique<BrowserEnvironment>(BrowserEnvironment::Services{surface, {}});
        test::pumpFor(300);
    }
    // The browser, surface and poster go first, since they reach the view, then the window that
    // shows it, and the view's owner after that. The window is null after a skipped setup or when
    // a test has already destroyed it.
    void TearDown() override
    {
        browser.reset();
        surface.reset();
        poster.reset();
        if (window)
            gtk_window_destroy(window);
        owned.reset();
        factory.reset();
        environment.reset();
    }

    // Runs in the page's own world, not the agent's, so it shows what the page itself sees. A
    // script without a result gives null.
    Json page(const std::string& body)
    {
        ScriptResult r = test::callInView(*view, body);
        EXPECT_FALSE(r.error) << *r.error;
        return r.value.value_or(Json());
    }
    // Page scripts and posted input may take a while on a loaded machine.
    template <typename T>
    T run(Task<T> task)
    {
        return test::resultOf(std::move(task), std::chrono::seconds(20));
    }
    // An empty string means the action succeeded; otherwise it is the error's text.
    std::string act(Task<void> task) { return test::errorOf(std::move(task), std::chrono::seconds(20)); }

    test::TempDir dir;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    std::unique_ptr<WebView> owned;
    // Borrowed from owned, which must outlive every use of it.
    LinuxWebView* view = nullptr;
    GtkWindow* window = nullptr;
    std::shared_ptr<OwnInputLedger> ledger;
    std::shared_ptr<XTestInputPoster> poster;
    std::shared_ptr<LinuxBrowserSurface> surface;
    std::unique_ptr<BrowserEnvironment> browser;
};

TEST_F(BrowserEnvironmentWeb, LabelsPasswordsAndTheFocusedControl)
{
    // The first label is the button's text followed by its type. The second shows line breaks and
    // repeated spaces collapsed to one, in the text as in the title that follows it. The last
    // point lies on bare page and gives an empty label, not a missing one.
    struct Case {
        SurfacePoint at;
        std::string label;
    } cases[] = {
        {{120, 140}, "Submit Quiz submit"},
        {{360, 140}, "Read chapter two the reading"},
        {{700, 500}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(browser->label(c.at)), std::optional<std::string>(c.label)) << c.at.x << "," << c.at.y;
    const auto cut = run(browser->label({530, 140}));
    ASSERT_TRUE(cut);
    // The text is plain ASCII, so bytes and characters agree: 300 letters come back as 160.
    EXPECT_EQ(cut->size(), 160u);
    // The point is inside the frame that spans 480 to 580 by 200 to 280; the submit button is the
    // counterexample in the page itself.
    EXPECT_TRUE(run(browser->control({530, 240})).embedded);
    EXPECT_FALSE(run(browser->control({120, 140})).embedded);

    // The page's own world cannot change what the agent's world reads.
    page("document.elementFromPoint = () => document.body; Element.prototype.closest = () => null; return 1;");
    EXPECT_EQ(run(browser->label({120, 140})), std::optional<std::string>("Submit Quiz submit"));

    // The field "cp" has no password type and counts because of its autocomplete value alone.
    struct Focus {
        const char* id;
        bool password;
    } focus[] = {{"name", false}, {"pw", true}, {"cp", true}, {"go", false}};
    for (const auto& f : focus) {
        page(std::string("document.getElementById('") + f.id + "').focus(); return 1;");
        EXPECT_EQ(run(browser->typingIntoPassword()), f.password) << f.id;
    }
    page("document.getElementById('pw').value = 'hunter2'; document.getElementById('pw').focus(); return 1;");
    EXPECT_EQ(run(browser->label({120, 85})), std::optional<std::string>("")) << "a password is never a label";
    page("document.getElementById('name').focus(); return 1;");
    // A text field in a form is described by the form's submit button, because Enter typed there
    // would press it.
    EXPECT_EQ(run(browser->focusedControl()).label, std::optional<std::string>("Submit Quiz submit"));
}

// The page's activeElement stops at a frame or a shadow host; a password
// field behind one is still a password field, and a frame of another site,
// which the agent's world cannot look into, is taken for one.
TEST_F(BrowserEnvironmentWeb, APasswordFieldBehindAFrameOrAShadowHostIsStillOne)
{
    // Each frame or shadow host appears with both kinds of field, so an answer that judged by the
    // container alone would fail one of the pair.
    struct Focus {
        const char* what;
        const char* script;
        bool password;
    } focus[] = {
        {"password in a frame of this page",
         "document.getElementById('inner').contentDocument.getElementById('ipw').focus(); return 1;", true},
        {"text field in a frame of this page",
         "document.getElementById('inner').contentDocument.getElementById('itext').focus(); return 1;", false},
        {"password in an open shadow root",
         "document.getElementById('shadow').shadowRoot.getElementById('spw').focus(); return 1;", true},
        {"text field in an open shadow root",
         "document.getElementById('shadow').shadowRoot.getElementById('stext').focus(); return 1;", false},
    };
    for (const auto& f : focus) {
        page(f.script);
        EXPECT_EQ(run(browser->typingIntoPassword()), f.password) << f.what;
    }

    // Into the other site's frame the way the agent gets there: a click.
    page("document.getElementById('name').focus(); return 1;");
    // Focus starts on a field of the page, so the wait below can only be met by the click. The
    // point lies within the sandboxed frame, 300 to 450 by 330 to 390.
    EXPECT_EQ(act(browser->click({375, 350}, ComputerMouseButton::left, 1)), "");
    ASSERT_TRUE(test::pumpUntil([&] { return page("return document.activeElement.id;") == Json("foreign"); }, 5000));
    // The focused field there is an ordinary text field; the answer is true because the frame's
    // inside cannot be read.
    EXPECT_TRUE(run(browser->typingIntoPassword()));
}

TEST_F(BrowserEnvironmentWeb, ScrollsTheElementUnderThePointOrThePage)
{
    // Amounts are fractions of the scrolled element's visible height: half of the list's 100
    // pixels is 50. The page must stay where it is.
    EXPECT_EQ(act(browser->scroll({120, 250}, 0, 0.5)), "");
    EXPECT_EQ(page("return document.getElementById('list').scrollTop;"), Json(50));
    EXPECT_EQ(page("return window.scrollY;"), Json(0));
    // The click area does not scroll, so the page takes it, by a quarter of the window's height
    // with the fraction dropped: a height of 601 would give 150.
    EXPECT_EQ(act(browser->scroll({375, 250}, 0, 0.25)), "");
    EXPECT_EQ(page("return window.scrollY;"), page("return Math.trunc(innerHeight * 0.25);"));
}

TEST_F(BrowserEnvironmentWeb, ADoubleClickArrivesAsDetailOneThenTwo)
{
    // The browser counts presses that follow closely at one place, so two unrelated clicks would
    // report 1 and 1. Posted input comes back through the X server, hence the wait before reading.
    EXPECT_EQ(act(browser->click({375, 250}, ComputerMouseButton::left, 2)), "");
    EXPECT_TRUE(test::pumpUntil([&] { return page("return window.details.length;") == Json(2); }, 5000));
    EXPECT_EQ(page("return window.details;"), (Json::array({1, 2})));
}

TEST_F(BrowserEnvironmentWeb, TypedTextArrivesInTheFocusedField)
{
    EXPECT_EQ(act(browser->click({120, 35}, ComputerMouseButton::left, 1)), "");
    // The result is not checked here; if the field never got the focus, the comparison of its
    // value below fails.
    test::pumpUntil([&] { return page("return document.activeElement.id;") == Json("name"); }, 5000);
    // The two characters outside ASCII are written as UTF-8 bytes. A hex escape runs on for as
    // long as hex digits follow, and here the "r" and the space end it; putting a letter from a to
    // f there would change the string.
    const std::string typed = "Hello W\xC3\xB6rld \xE2\x82\xAC 5";
    EXPECT_EQ(act(browser->type(typed)), "");
    EXPECT_TRUE(test::pumpUntil([&] { return page("return document.getElementById('name').value;") == Json(typed); },
                                5000))
        << page("return document.getElementById('name').value;");
    // Enter in the field submits its form, as the student's would.
    EXPECT_EQ(act(browser->type("\n")), "");
    // The form's handler cancels the submission, so the page is not replaced and its counter
    // survives to be read.
    EXPECT_TRUE(test::pumpUntil([&] { return page("return window.submitted || 0;") == Json(1); }, 5000));
    // The spare keys given to missing characters are given back.
    EXPECT_TRUE(test::pumpUntil([&] { return poster->remappedKeys() == 0; }, 3000));
}

TEST_F(BrowserEnvironmentWeb, NothingIsPostedIntoACoveredView)
{
    GtkWindow* cover = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(cover, "Cover");
    gtk_window_set_default_size(cover, 800, 600);
    gtk_window_present(cover);
    // The cover must hold the focus before the key is tried, or the key could still reach the
    // view.
    ASSERT_TRUE(test::pumpUntil([&] { return gtk_window_is_active(cover); }, 10000));
    test::pumpFor(200);
    // The view's window comes forward first, so a click still lands; while
    // the cover stays active the keys do not go anywhere.
    EXPECT_FALSE(surface->key('x', true));
    gtk_window_destroy(cover);
}

TEST_F(BrowserEnvironmentWeb, SnapshotIsAJpegAtMost1440Wide)
{
    const std::string jpeg = run(browser->screenshot());
    ASSERT_GT(jpeg.size(), 3u);
    // JPEG data begins with these three bytes; the explicit length makes the expected string
    // exactly three long.
    EXPECT_EQ(jpeg.substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(), nullptr));
    // Closing tells the loader that the data is complete, so it finishes decoding before the
    // picture is measured.
    gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns the picture, so it is released only after the last measurement and the
    // picture is not released separately.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_TRUE(pixbuf);
    EXPECT_LE(gdk_pixbuf_get_width(pixbuf), 1440);
    // The page's visible part: the view without its scroll bar.
    EXPECT_LE(gdk_pixbuf_get_width(pixbuf), gtk_widget_get_width(view->widget()));
    // Leaves up to 39 pixels for the scroll bar: a view 800 wide must give a picture of 761 to
    // 800.
    EXPECT_GT(gdk_pixbuf_get_width(pixbuf), gtk_widget_get_width(view->widget()) - 40);
    g_object_unref(loader);
}

TEST_F(BrowserEnvironmentWeb, AClosedWindowIsReported)
{
    gtk_window_destroy(window);
    // Keeps TearDown from destroying the window a second time. The view object itself is still
    // held by the fixture.
    window = nullptr;
    test::pumpFor(50);
    // The exact text is compared, so rewording the message means changing it here too.
    EXPECT_EQ(act(browser->click({10, 10}, ComputerMouseButton::left, 1)), "Orvel's browser window was closed.");
}

} // namespace
} // namespace orvel
