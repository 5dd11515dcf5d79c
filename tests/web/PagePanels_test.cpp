// ctest: RESOURCE_LOCK x-input
// (x-input: its windows take the focus; no other test's window may lose it meanwhile.)
// A page's alert, confirmation and prompt in a real web view, answered
// through real GTK dialogs, and the same requests without a handler.
#include "OrvelCore/ExtensionHost/WebPanels.h"
#include "OrvelCore/Platform/Linux/LinuxPanels.h"
#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Platform/Linux/LinuxDialogs.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

namespace {

// A plain GTK window that panels can attach to.
struct TestWindow final : Window, GtkBackedWindow {
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    TestWindow()
    {
        // Holds a reference of its own, so the pointer stays valid through gtk_window_destroy() in
        // the destructor, until the unref that ends it.
        g_object_ref_sink(window);
        gtk_window_set_default_size(window, 400, 300);
    }
    ~TestWindow() override
    {
        // The child is taken out before the window is destroyed, because a view can outlive its
        // window: the last test resets the window and then still reads the view's title.
        gtk_window_set_child(window, nullptr);
        gtk_window_destroy(window);
        g_object_unref(window);
    }
    void present() override { gtk_window_present(window); }
    void hide() override { gtk_widget_set_visible(GTK_WIDGET(window), FALSE); }
    bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window)); }
    void setTitle(const std::string& title) override { gtk_window_set_title(window, title.c_str()); }
    // The handler is dropped, so whoever is given this window can't learn of its end through this
    // callback.
    void onClosed(std::function<void()>) override {}
    GtkWindow* gtkWindow() override { return window; }
};

// The message dialog on screen now, if any.
GtkMessageDialog* shownDialog()
{
    GtkMessageDialog* found = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        // Toplevels are listed for the whole process, hidden ones included, so both type and
        // visibility are checked. With several matches the last one wins.
        if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(window))
            found = GTK_MESSAGE_DIALOG(window);
        // g_list_model_get_item() hands over a reference, which is released here. The returned
        // dialog is therefore only borrowed and is valid until GTK destroys it.
        g_object_unref(window);
    }
    return found;
}

std::string property(GtkMessageDialog* dialog, const char* name)
{
    char* text = nullptr;
    // g_object_get() gives a copy of the string that the caller must free. An unset property comes
    // back as null and is returned as an empty string.
    g_object_get(dialog, name, &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Looks only at the direct children of the message area and returns the first entry, or null for a
// dialog without a text field.
GtkEditable* fieldOf(GtkMessageDialog* dialog)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
    G_GNUC_END_IGNORE_DEPRECATIONS
    for (GtkWidget* child = gtk_widget_get_first_child(area); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_ENTRY(child))
            return GTK_EDITABLE(child);
    return nullptr;
}

class PagePanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "data", dir / "cache"});
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        view = factory->makeWebView(WebViewConfiguration{});
        window = std::make_unique<TestWindow>();
        gtk_window_set_child(window->window, static_cast<LinuxWebView&>(*view).widget());
        window->present();
        bool loaded = false;
        // Set before loadHTML() so that the end of the load can't be missed, and cleared
        // afterwards because it refers to a local variable of this function.
        view->onLoadFinished = [&] { loaded = true; };
        view->loadHTML("<!doctype html><title>t</title><p>page</p>", "https://school.canvas.test/page");
        ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
        view->onLoadFinished = nullptr;
    }
    void TearDown() override
    {
        view.reset();
        window.reset();
        // A dialog left open by a failed test would be found by the next test's shownDialog().
        // Destroying it takes it off the toplevel list, which is what ends the loop.
        while (GtkMessageDialog* dialog = shownDialog())
            gtk_window_destroy(GTK_WINDOW(dialog));
    }
    // Starts `expression` on the page without waiting for it: a dialog
    // holds the page's script until it is answered, so the answer comes back
    // through the page's title, which the view reports by itself.
    void start(const std::string& expression)
    {
        // The timer lets evaluate() finish before the dialog blocks the script. An undefined
        // result is turned into text because JSON.stringify would drop the key, and answer() would
        // then report "missing".
        view->evaluate("document.title = 'pending'; setTimeout(() => { const a = " + expression
                           + "; document.title = JSON.stringify({answer: a === undefined ? 'undefined' : a}); }, 0); 0",
                       ContentWorld::page, nullptr);
        // Seeing "pending" proves that the previous answer's title is gone, so answer() can't read
        // a stale one. The title can't move on too early, as the dialog holds the script until the
        // test responds.
        ASSERT_TRUE(test::pumpUntil([&] { return view->title() == "pending"; }, 10000));
    }
    // Waits for a title that begins with "{" and unpacks it: {"answer":"Grace"} gives "Grace", and
    // a cancelled prompt's {"answer":null} gives null. A timeout, a missing view or a title that
    // isn't a JSON object gives "no answer".
    Json answer()
    {
        test::pumpUntil([&] { return view && view->title().rfind("{", 0) == 0; }, 10000);
        auto parsed = json::tryParse(view ? view->title() : "");
        return parsed && parsed->is_object() ? parsed->value("answer", Json("missing")) : Json("no answer");
    }
    void answerWithPanels(const std::string& host)
    {
        // Belongs to the current view, so a replacement view needs it installed again. The window
        // is looked up at each request, while the host is a copy kept by the handler.
        view->onScriptDialog = [this, host](const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) {
            spawn(WebPanels::answer(panels, dialog, std::move(reply), host, window.get()));
        };
    }

    // Members are destroyed in reverse order, so the directory outlasts the environment that was
    // given paths inside it.
    test::TempDir dir;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    std::unique_ptr<WebView> view;
    std::unique_ptr<TestWindow> window;
    LinuxPanels panels;
};

} // namespace

TEST_F(PagePanelsTest, AlertConfirmAndPromptAreAnsweredThroughDialogs)
{
    answerWithPanels("");
    struct Case {
        const char* expression;
        const char* title;
        const char* message;
        // Passed to gtk_dialog_response(): 0 accepts, while 1 and GTK_RESPONSE_DELETE_EVENT, the
        // dialog being closed, both dismiss.
        int response;
        // No value leaves the field as it was, so accepting returns the page's default "Ada". An
        // empty string clears it, and accepting returns "", which differs from the null of a
        // cancelled prompt.
        std::optional<std::string> typed; // into the prompt's field
        Json expected;
    } cases[] = {
        {"String(alert('Saved.'))", "This page says", "Saved.", 0, std::nullopt, "undefined"},
        {"confirm('Disconnect Canvas?')", "This page says", "Disconnect Canvas?", 0, std::nullopt, true},
        {"confirm('Disconnect Canvas?')", "This page says", "Disconnect Canvas?", 1, std::nullopt, false},
        {"confirm('Disconnect Canvas?')", "This page says", "Disconnect Canvas?", GTK_RESPONSE_DELETE_EVENT,
         std::nullopt, false},
        {"prompt('Your name?', 'Ada')", "This page asks", "Your name?", 0, std::string("Grace"), "Grace"},
        {"prompt('Your name?', 'Ada')", "This page asks", "Your name?", 0, std::nullopt, "Ada"},
        {"prompt('Your name?')", "This page asks", "Your name?", 0, std::string(""), ""},
        {"prompt('Your name?', 'Ada')", "This page asks", "Your name?", 1, std::string("typed"), nullptr},
    };
    for (const auto& c : cases) {
        start(c.expression);
        GtkMessageDialog* dialog = nullptr;
        ASSERT_TRUE(test::pumpUntil([&] { return (dialog = shownDialog()) != nullptr; }, 10000)) << c.expression;
        EXPECT_EQ(property(dialog, "text"), c.title) << c.expression;
        EXPECT_EQ(property(dialog, "secondary-text"), c.message) << c.expression;
        // Attached to the visible window, and modal.
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window->window) << c.expression;
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog))) << c.expression;
        GtkEditable* field = fieldOf(dialog);
        // Checks both directions: a prompt must have a field, and an alert or confirmation must
        // not.
        EXPECT_EQ(field != nullptr, std::string(c.title) == "This page asks") << c.expression;
        if (field && c.typed)
            gtk_editable_set_text(field, c.typed->c_str());
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        G_GNUC_END_IGNORE_DEPRECATIONS
        EXPECT_EQ(answer(), c.expected) << c.expression;
        // The cases share one page and one window, so this dialog must be gone before the next
        // case looks for its own.
        EXPECT_TRUE(test::pumpUntil([] { return shownDialog() == nullptr; })) << c.expression;
    }
}

TEST_F(PagePanelsTest, AHostNamesThePanelAndAHiddenWindowGetsAFreePanel)
{
    answerWithPanels("school.canvas.test");
    // The handler still passes this window, so the panel code itself has to notice that it is
    // hidden and leave the dialog without a parent.
    window->hide();
    start("confirm('Submit?')");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (dialog = shownDialog()) != nullptr; }, 10000));
    EXPECT_EQ(property(dialog, "text"), "school.canvas.test says");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_EQ(answer(), true);
}

TEST_F(PagePanelsTest, WithoutAHandlerThePageGetsTheDismissedAnswerAndNoDialogShows)
{
    // Neither ours nor the engine's own dialogs.
    ScriptResult r = test::callInView(*view, "alert('x'); return [confirm('y'), prompt('z', 'default')];");
    ASSERT_FALSE(r.error) << *r.error;
    // The prompt yields null and not its default text, just as if the user had cancelled it.
    EXPECT_EQ(r.value, Json::parse("[false, null]"));
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(PagePanelsTest, AViewThatGoesAwayWhileItsPanelWaitsIsLeftAlone)
{
    answerWithPanels("");
    start("confirm('Still there?')");
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(test::pumpUntil([&] { return (dialog = shownDialog()) != nullptr; }, 10000));
    // The dialog is still open and holds a reply for this view. The response below arrives after
    // the view is gone, and pumping the loop gives that late answer time to run.
    view.reset();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(dialog), 0);
    G_GNUC_END_IGNORE_DEPRECATIONS
    test::pumpFor(100);

    // The window going away takes its panel with it; the wait ends.
    view = factory->makeWebView(WebViewConfiguration{});
    gtk_window_set_child(window->window, static_cast<LinuxWebView&>(*view).widget());
    bool loaded = false;
    view->onLoadFinished = [&] { loaded = true; };
    view->loadHTML("<p>again</p>", "https://school.canvas.test/again");
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
    answerWithPanels("");
    start("confirm('And now?')");
    ASSERT_TRUE(test::pumpUntil([&] { return shownDialog() != nullptr; }, 10000));
    // Nobody responds to this dialog; only its parent window is destroyed, while the view stays
    // alive to receive the reply.
    window.reset();
    EXPECT_TRUE(test::pumpUntil([] { return shownDialog() == nullptr; }));
    // The value false means the page's script was released as if dismissed. A script still held
    // would leave the title at "pending" and give "no answer".
    EXPECT_EQ(answer(), false);
}
