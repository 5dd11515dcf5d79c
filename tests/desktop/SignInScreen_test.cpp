// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// The sign-in screen in a real window, typed at with XTest, over the whole
// program (the real extension in its background page) against the stand-in.
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Account/SignInView.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Platform/Linux/LinuxPlatform.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/Keychain.h"
#include "OrvelCore/Shell/PlatformSettings.h"
#include "support/Standin.h"
#include "support/TestSupport.h"
#include "support/PrivateDisplay.h"
#include "support/XKeyboard.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

using namespace orvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The framework's own fatal assertions use a plain return, which a coroutine may not contain. This
// one records the failure and ends the coroutine it stands in; the driver in runProgram then still
// quits the program.
#define CO_ASSERT_TRUE(condition)                                                                                      \
    if (!(condition)) {                                                                                                \
        ADD_FAILURE() << "failed: " #condition;                                                                        \
        co_return;                                                                                                     \
    }

// A test hands its steps to runProgram as a coroutine, which shares the main loop with the
// program. Steps therefore have to wait with co_await; a blocking wait would stop the very windows
// and replies they wait for.
class SignInScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        // The screen is typed at with XTest: on the session's display a window
        // of another test could take the focus mid-code.
        ASSERT_FALSE(test::useOwnDisplay().empty()) << "no private X server";
        standin.start();
        env = standin.applyEnv();
        AppConfig::reloadForTesting();
        // Removes a token left in the keyring by an earlier run, so that the program starts signed
        // out.
        keychain.remove("orvelAppToken");
        fs::remove_all(shots);
        fs::create_directories(shots);
    }
    void TearDown() override { env.clear(); }

    // Runs the whole program and blocks until it quits. The program, its platform and its settings
    // are local to the call, so nothing a body takes from the app may be kept after it.
    void runProgram(std::function<Task<void>(AppDelegate&)> body)
    {
        Settings defaults(dir / "defaults.json");
        LinuxPlatform platform(linuxPlatformSettings());
        AppDelegate app(platform, defaults);
        // Tells a flow that ran to its end from a program that quit early, for instance through
        // the guard below.
        bool finished = false;
        // The coroutine uses the lambda's captures after its first suspension, so the lambda must
        // outlive it. It does as a local here, because this function stays inside platform.run
        // meanwhile.
        auto driver = [&]() -> Task<void> {
            // The order of the tests matters: the runtime pointer is checked before it is used. A
            // body can count on a launched app and a ready background page.
            while (!app.launched || !app.runtime || !app.runtime->backgroundReady())
                co_await sleepFor(20ms);
            // Sign-in links are recorded here instead of opening a browser, and the browser test
            // reads them back.
            app.account->openInBrowser = [this](const Url& url) { browserOpened.push_back(url.text()); };
            // The program's own main window stays out of the way: it must
            // not take the focus from the test's window once that has it.
            if (app.mainWindow)
                app.mainWindow->window().hide();
            // A timeout in waitFor arrives here as an exception. Catching it turns it into a test
            // failure and still lets the program quit below, rather than running on until the
            // guard.
            try {
                co_await body(app);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "the flow failed: " << e.what();
            }
            finished = true;
            platform.requestQuit();
        };
        // The driver starts from an idle callback, so its first step runs once the main loop is
        // turning. The function is put on the heap to pass through the C callback's single
        // pointer, and the callback deletes it after its one run.
        g_idle_add(+[](gpointer data) -> gboolean {
            auto* start = static_cast<std::function<void()>*>(data);
            (*start)();
            delete start;
            return G_SOURCE_REMOVE;
        }, new std::function<void()>([&] { spawn(driver()); }));
        // Ends a run that hangs after 100 seconds, a limit for the whole flow on top of the limits
        // of the single waits.
        guint guard = g_timeout_add_seconds(100, +[](gpointer p) -> gboolean {
            static_cast<LinuxPlatform*>(p)->quit();
            return G_SOURCE_REMOVE;
        }, &platform);
        platform.run(app, {"orvel-test"});
        g_source_remove(guard);
        EXPECT_TRUE(finished) << "the program quit before the flow ended";
    }

    // Polls every 20 ms and gives the main loop its turn in between. The condition is tested
    // before the deadline, so one that already holds returns at once. The description is kept as a
    // pointer across the waits, so pass a literal.
    Task<void> waitFor(std::function<bool()> condition, const char* what, std::chrono::milliseconds limit = 15s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                throw RuntimeError(std::string("Timed out waiting for ") + what + ".");
            co_await sleepFor(20ms);
        }
    }

    // A window with a fresh sign-in screen, as the main window hosts it.
    struct Screen {
        Gtk::Window window;
        std::unique_ptr<SignInView> view;
    };
    // With still set, motion is held so that the pictures do not depend on the moment they are
    // taken. The motion test passes false, because held motion would hide what it checks.
    Task<std::unique_ptr<Screen>> openScreen(AccountController& account, int width = 1180, int height = 820,
                                             bool still = true)
    {
        // On the heap, so the window keeps its address when the screen is handed to the caller.
        auto screen = std::make_unique<Screen>();
        screen->view = std::make_unique<SignInView>(account, [this](const Url& url) { linksOpened.push_back(url.text()); });
        screen->view->presetWantsEmail(false);
        if (still)
            screen->view->holdMotion();
        screen->window.set_title("Orvel sign-in test");
        screen->window.set_default_size(width, height);
        screen->window.set_child(*screen->view);
        screen->window.present();
        Gtk::Window* window = &screen->window;
        // XTest keys go to whichever window has the focus, so no test may type before this one is
        // active.
        co_await waitFor([window] { return window->is_active(); }, "the window to take the focus");
        co_await sleepFor(300ms);
        co_return screen;
    }

    // The window as drawn, into build/test-shots/<test>/<name>.png, once a
    // frame with the latest changes has been laid out.
    Task<void> shoot(Gtk::Window& window, std::string name)
    {
        // Each try waits first, which lets a new frame be laid out. Twenty tries of 50 ms allow
        // about a second before the picture is reported as missing; the flow then goes on.
        for (int attempt = 0; attempt < 20; ++attempt) {
            co_await sleepFor(50ms);
            if (drawTo(window, name))
                co_return;
        }
        ADD_FAILURE() << "nothing drawn for " << name;
    }
    // Records the widget as a render node and has the window's own renderer turn that into a
    // texture. Returns false when there is nothing to draw or no renderer yet, which makes shoot
    // try again.
    bool drawTo(Gtk::Window& window, const std::string& name)
    {
        GtkWidget* widget = GTK_WIDGET(window.gobj());
        GdkPaintable* paintable = gtk_widget_paintable_new(widget);
        int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, w, h);
        // This call also uses up the snapshot, so the node is what is left to release. It is null
        // when the widget drew nothing.
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
        bool drawn = node && renderer;
        if (drawn) {
            // Fixes the picture to the window's size; without it the texture would take the bounds
            // of whatever was drawn.
            graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
            GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
            fs::path file = shots / (name + ".png");
            EXPECT_TRUE(gdk_texture_save_to_png(texture, file.c_str())) << file;
            g_object_unref(texture);
        }
        if (node)
            gsk_render_node_unref(node);
        g_object_unref(paintable);
        return drawn;
    }

    // Goes through the real clipboard and the keyboard shortcut, so the field's own paste handling
    // is tested. The text arrives later through the main loop, so callers have to wait for its
    // effect.
    void paste(const std::string& text)
    {
        GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
        gdk_clipboard_set_text(clipboard, text.c_str());
        keyboard.key(XK_v, true);
    }

    // Declared before the two variables below because their paths are built from it; it is also
    // destroyed after them. Members are set up before SetUp runs, so the program finds its data
    // and cache folders already redirected.
    test::TempDir dir;
    test::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").c_str()};
    test::ScopedEnv cache{"XDG_CACHE_HOME", (dir / "cache").c_str()};
    test::Standin standin;
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    Keychain keychain{AppConfig::bundleID, std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName)};
    // Asks for the private display here, before SetUp, because the keyboard needs to know which
    // display to type at.
    test::XKeyboard keyboard{test::useOwnDisplay()};
    std::vector<std::string> browserOpened, linksOpened;
    fs::path shots = fs::path(ORVEL_BINARY_DIR) / "test-shots" /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

} // namespace

TEST_F(SignInScreenTest, EmailCodeTypedAndPastedSignsIn)
{
    ASSERT_TRUE(keyboard.ready());
    runProgram([&](AppDelegate& app) -> Task<void> {
        AccountController& account = *app.account;
        CO_ASSERT_TRUE(account.state() == AccountController::State::signedOut());
        auto screen = co_await openScreen(account);
        SignInView& view = *screen->view;
        SignInViewModel& model = view.model();
        // Searching backwards from position 0 can match at the very start alone, so this tests how
        // the description begins and leaves the rest of it open.
        EXPECT_EQ(view.describe().rfind("ways wide", 0), 0u) << view.describe();
        co_await shoot(screen->window, "01-ways-wide-light");

        // "Continue with email" from the keyboard, then the address typed.
        view.model().chooseEmail();
        co_await waitFor([&] { return SignInView::containsFocus(view.emailEntry()); }, "the e-mail field's focus");
        co_await shoot(screen->window, "02-email-wide-light");
        keyboard.type("student@school.example");
        // Typed keys travel through the X server and arrive one by one. Return is sent after the
        // whole address is in, so that a shortened one cannot be submitted.
        co_await waitFor([&] { return model.email() == "student@school.example"; }, "the typed address");
        keyboard.key(XK_Return);
        co_await waitFor([&] { return model.panel() == SignInViewModel::Panel::code; }, "the code step");
        EXPECT_EQ(account.codeSentTo(), "student@school.example");
        co_await waitFor([&] { return SignInView::containsFocus(view.codeEntry()); }, "the code field's focus");
        // Read before the picture's pauses, while the countdown to a new code still stands at its
        // starting value.
        EXPECT_EQ(model.resendIn(), 30);
        co_await shoot(screen->window, "03-code-wide-light");

        // A wrong code shakes, empties the boxes and shows the message.
        keyboard.type("111111");
        // Six digits send themselves; no Return is typed. Waiting for the account to be idle as
        // well keeps the next digits from being typed during the failed attempt.
        co_await waitFor([&] { return model.shake() == 1 && !account.busy(); }, "the wrong code's shake");
        EXPECT_EQ(model.code(), "");
        CO_ASSERT_TRUE(model.note().has_value());
        EXPECT_TRUE(model.note()->error);
        co_await sleepFor(400ms);
        co_await shoot(screen->window, "04-code-wrong-light");
        EXPECT_TRUE(SignInView::containsFocus(view.codeEntry())) << "the focus is back in the field";

        // The first digit clears the message; the rest of the real code signs in.
        keyboard.type("1");
        // One digit is typed alone first, which ties the message's disappearance to that digit and
        // not to a longer code.
        co_await waitFor([&] { return !model.note(); }, "the message to clear");
        keyboard.type("23");
        co_await waitFor([&] { return model.code() == "123"; }, "three digits");
        // One letter for each of the six boxes: with 123 typed, the first three read f, the
        // fourth, where the next digit goes, reads c, and the last two read e.
        EXPECT_EQ(view.codeBoxes().describe(), "fffcee");
        EXPECT_FALSE(model.verifyEnabled());
        co_await shoot(screen->window, "05-code-typing-light");
        // Completes 123 to 123456, which signs in without a press of the button or Return.
        keyboard.type("456");
        co_await waitFor([&] { return account.state().isSignedIn(); }, "the signed-in state");
        EXPECT_EQ(account.state().email, "student@school.example");
        // The host removes the screen once signed in.
        screen->window.unset_child();
        // The window has let go of its child by now, so the view can be destroyed without the
        // window still holding it.
        screen->view.reset();
        screen->window.close();
        // Signed in, no screen is up: what listens to the account and the
        // appearance now must be all that listens after another spell.
        co_await sleepFor(200ms);
        const size_t accountListeners = account.changed.size();
        const size_t appearanceListeners = BrandAppearance::shared().changed.size();

        // Signed out again: the pasted code, with spaces and a hyphen.
        co_await account.signOut();
        CO_ASSERT_TRUE(!account.state().isSignedIn());
        // 820 wide is too narrow for the side-by-side arrangement that the default width of 1180
        // gives.
        auto again = co_await openScreen(account, 820, 900);
        SignInView& narrow = *again->view;
        co_await waitFor([&] { return narrow.layout().wide == false; }, "the narrow arrangement");
        co_await shoot(again->window, "06-ways-narrow-light");
        narrow.model().chooseEmail();
        co_await waitFor([&] { return SignInView::containsFocus(narrow.emailEntry()); }, "the e-mail field's focus");
        keyboard.type("paste@school.example");
        keyboard.key(XK_Return);
        co_await waitFor([&] { return SignInView::containsFocus(narrow.codeEntry()); }, "the code field's focus");
        co_await shoot(again->window, "07-code-narrow-light");
        paste("12 34-56");
        co_await waitFor([&] { return account.state().isSignedIn(); }, "the signed-in state after the paste");
        EXPECT_EQ(account.state().email, "paste@school.example");
        // The list also holds the typed attempts from before, so the last entry is the pasted one.
        // Its code must be 123456: the space and the hyphen in 12 34-56 are gone before it is
        // sent.
        auto verified = standin.requests({{"path", "/university/api/auth/email/verify"}});
        CO_ASSERT_TRUE(!verified.empty());
        EXPECT_EQ(Json::parse(verified.back()["bodyText"].get<std::string>())["code"], "123456");
        again->window.unset_child();
        again->view.reset();
        again->window.close();
        co_await sleepFor(200ms);
        // The second screen is gone here, just as the first was when the counts were taken, so
        // equal numbers mean that it removed what it had connected.
        EXPECT_EQ(account.changed.size(), accountListeners) << "a signed-out spell left listeners on the account";
        EXPECT_EQ(BrandAppearance::shared().changed.size(), appearanceListeners)
            << "a signed-out spell left listeners on the appearance";
        co_await account.signOut();
    });
}

TEST_F(SignInScreenTest, BrowserStepWaitsAndCancelReturns)
{
    ASSERT_TRUE(keyboard.ready());
    runProgram([&](AppDelegate& app) -> Task<void> {
        AccountController& account = *app.account;
        auto screen = co_await openScreen(account);
        SignInView& view = *screen->view;
        view.model().signInWithBrowser();
        co_await waitFor([&] { return view.model().card() == SignInViewModel::Card::waiting; }, "the waiting panel");
        // Fatal, because the next line reads the first entry of the list.
        CO_ASSERT_TRUE(browserOpened.size() == 1u);
        // Compares the origin and path alone; the query that follows is left open.
        EXPECT_EQ(browserOpened[0].rfind(standin.webOrigin() + "/auth/app?", 0), 0u) << browserOpened[0];
        co_await sleepFor(300ms);
        co_await shoot(screen->window, "01-waiting-light");

        // Escape ends the wait from anywhere in the screen.
        keyboard.key(XK_Escape);
        co_await waitFor([&] { return !account.waitingForBrowser(); }, "the cancelled wait");
        EXPECT_EQ(view.model().card(), SignInViewModel::Card::ways);

        // Dark, as the desktop asks for it live (GNOME's setting here).
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        // This is the desktop's stored setting, not a value of this program, so it outlives the
        // window and is set back at the end of the flow.
        g_settings_set_string(settings, "color-scheme", "prefer-dark");
        co_await waitFor([] { return BrandAppearance::shared().current() == Appearance::dark; }, "the dark appearance");
        co_await sleepFor(300ms);
        co_await shoot(screen->window, "02-ways-wide-dark");
        view.model().signInWithBrowser();
        co_await sleepFor(400ms);
        co_await shoot(screen->window, "03-waiting-dark");
        // Ends the wait through the model this time; Escape was tried above.
        view.model().cancelBrowserSignIn();
        view.model().chooseEmail();
        co_await waitFor([&] { return SignInView::containsFocus(view.emailEntry()); }, "the e-mail field's focus");
        keyboard.type("dark@school.example");
        co_await sleepFor(300ms);
        co_await shoot(screen->window, "04-email-wide-dark");
        // A slow service: the button spins, the mascot thinks, Escape waits.
        standin.script({{"origin", "api"}, {"path", "/university/api/auth/email/code"}, {"delay", 1.5}, {"times", 1},
                        {"json", {{"ok", true}}}});
        // The scripted reply has to be in place before Return sends the request. The busy checks,
        // the picture and the ignored Escape below all have to happen before that delayed reply
        // arrives.
        keyboard.key(XK_Return);
        co_await waitFor([&] { return account.busy(); }, "the send to start");
        EXPECT_EQ(view.model().taviLooks(), SignInArt::taviThinking);
        co_await shoot(screen->window, "05-email-sending-dark");
        keyboard.key(XK_Escape);
        co_await sleepFor(200ms);
        EXPECT_EQ(view.model().panel(), SignInViewModel::Panel::email) << "no going back while busy";
        // The delayed reply still leads to the code step, so the Escape pressed meanwhile neither
        // cancelled the send nor took effect afterwards.
        co_await waitFor([&] { return SignInView::containsFocus(view.codeEntry()); }, "the code field's focus");
        // Two digits leave the code incomplete, so nothing is sent and the step stays up for the
        // picture and the next Escape.
        keyboard.type("12");
        co_await sleepFor(300ms);
        co_await shoot(screen->window, "06-code-wide-dark");

        // Escape on the code step goes back to the e-mail step, address kept.
        keyboard.key(XK_Escape);
        co_await waitFor([&] { return view.model().panel() == SignInViewModel::Panel::email; }, "the e-mail step");
        EXPECT_EQ(std::string(view.emailEntry().get_text()), "dark@school.example");
        // Going back also ends the countdown that sending the code had started, so the step does
        // not carry an old wait with it.
        EXPECT_EQ(view.model().resendIn(), 0);
        // And once more to the ways; there Escape does nothing.
        keyboard.key(XK_Escape);
        co_await waitFor([&] { return view.model().panel() == SignInViewModel::Panel::ways; }, "the ways");
        keyboard.key(XK_Escape);
        // That nothing happens can be checked only after a pause; a wait for the condition would
        // pass at once, before the key had arrived.
        co_await sleepFor(200ms);
        EXPECT_EQ(view.model().panel(), SignInViewModel::Panel::ways);

        // Resizes the screen that is already open, so the arrangement has to change live. The
        // other test opens its narrow screen at that size from the start.
        screen->window.set_default_size(820, 900);
        co_await waitFor([&] { return !view.layout().wide; }, "the narrow arrangement");
        co_await sleepFor(400ms);
        co_await shoot(screen->window, "07-ways-narrow-dark");
        g_settings_set_string(settings, "color-scheme", "default");
        co_await waitFor([] { return BrandAppearance::shared().current() == Appearance::light; }, "the light appearance");
        g_object_unref(settings);
        screen->window.unset_child();
        screen->view.reset();
        screen->window.close();
    });
}

TEST_F(SignInScreenTest, ReduceMotionFollowedLive)
{
    runProgram([&](AppDelegate& app) -> Task<void> {
        // GTK is up once the program runs.
        GtkSettings* settings = gtk_settings_get_default();
        CO_ASSERT_TRUE(settings != nullptr);
        // Set before the screen is made and not left to the desktop's default, so the first checks
        // start from motion being on.
        g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
        auto screen = co_await openScreen(*app.account, 1180, 820, false);
        SignInView& view = *screen->view;
        EXPECT_TRUE(view.crewMoving());
        EXPECT_FALSE(view.marqueeStill());
        view.model().chooseEmail();
        // The mascot moves on the e-mail step and the crew on the ways, so the test changes panels
        // to see both.
        co_await waitFor([&] { return view.taviMoving(); }, "the mascot's bob");

        // Reduce motion on: everything stands still at once.
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
        // Checked with no wait in between: setting the property notifies its listeners before the
        // call returns, so the motion must already have stopped.
        EXPECT_FALSE(view.taviMoving());
        EXPECT_TRUE(view.marqueeStill());
        // Returning to the ways shows the crew again while animations are off. The pause leaves
        // time for a wrongly restarted motion to show itself.
        view.model().back();
        co_await sleepFor(300ms);
        EXPECT_FALSE(view.crewMoving()) << "a picture shown again stays at rest";

        // And off again: the motion resumes.
        g_object_set(settings, "gtk-enable-animations", TRUE, nullptr);
        // The ways are on screen now, so it is the crew that has to move again, without the panel
        // being shown anew.
        EXPECT_TRUE(view.crewMoving());
        EXPECT_FALSE(view.marqueeStill());
        g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
        screen->window.unset_child();
        screen->view.reset();
        screen->window.close();
    });
}

// Needs GTK but neither the program nor a window, so it does without the fixture and skips where
// there is no display.
TEST(SignInStyleSheet, ParsesInBothAppearances)
{
    if (!gtk_init_check())
        GTEST_SKIP() << "no display";
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        // A fresh provider and list for each appearance keep the errors of one style sheet out of
        // the other's result.
        GtkCssProvider* provider = gtk_css_provider_new();
        std::vector<std::string> errors;
        // Loading returns no result; GTK reports faults in the CSS through this signal alone. The
        // handler is connected before the load and runs during it, while the list is still in
        // scope.
        g_signal_connect(provider, "parsing-error",
                         G_CALLBACK(+[](GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data) {
                             // The position text is newly allocated and freed below. The error
                             // belongs to GTK, so its message is copied into the list.
                             char* where = gtk_css_section_to_string(section);
                             static_cast<std::vector<std::string>*>(data)->push_back(std::string(where) + ": "
                                                                                     + error->message);
                             g_free(where);
                         }),
                         &errors);
        std::string css = SignInStyle::css(appearance);
        gtk_css_provider_load_from_data(provider, css.c_str(), gssize(css.size()));
        EXPECT_TRUE(errors.empty()) << testing::PrintToString(errors);
        g_object_unref(provider);
    }
}
