/*
 * Runs the program as a single-instance GTK application and hands out the platform's services,
 * many of them built at the first request and then kept. run() connects the application's signals
 * to a delegate, which must live until the main loop ends. Requests to quit from the menu bar, the
 * quit action, a Unix signal or the ending session meet in requestQuit(); quit() then ends the
 * loop, at once or later through replyToTerminate(). Web views and cookies share one web
 * environment, and posted input and student input share one ledger.
 */
#include "OrvelCore/Platform/Linux/LinuxPlatform.h"

#include "OrvelCore/Platform/Linux/GtkCanvasWindowFrame.h"
#include "OrvelCore/Platform/Linux/GtkMainWindowFrame.h"
#include "OrvelCore/Platform/Linux/GtkWindowSignals.h"
#include "OrvelCore/Platform/Linux/LinuxDialogs.h"
#include "OrvelCore/Platform/Linux/LinuxSystemEvents.h"
#include "OrvelCore/Platform/Linux/LinuxScreenServices.h"
#include "OrvelCore/Platform/Linux/X11Input.h"
#include "OrvelCore/Platform/Linux/LinuxBrowserSurface.h"
#include "OrvelCore/Platform/Linux/X11ComputerDesktop.h"

#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Platform/Linux/WebKitCookieStore.h"
#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/LinuxPanels.h"
#include "OrvelCore/Platform/Linux/LinuxPopupWindow.h"
#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"

#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"

#include <gdk/x11/gdkx.h>
#include <glib-unix.h>

#include <csignal>

namespace orvel {

namespace {

// Deriving from GtkBackedWindow as well as Window is what lets gtkWindowOf() find the GTK window,
// so that panels can be modal to it.
class GtkWindowAdapter final : public Window, public GtkBackedWindow {
public:
    explicit GtkWindowAdapter(const WindowOptions& options, const Glib::RefPtr<Gtk::Application>& app)
    {
        setUpApplicationWindow(window_.gobj(), options, app->gobj());
    }
    ~GtkWindowAdapter() override
    {
        // Handlers go first, so that taking the window apart does not call back into an owner that
        // is letting go of it.
        signals_.disconnect();
        // The web view belongs to its controller, not to the window.
        gtk_window_set_child(GTK_WINDOW(window_.gobj()), nullptr);
        destroyApplicationWindow(window_);
    }

    void present() override { window_.present(); }
    void hide() override { window_.hide(); }
    bool isVisible() const override { return window_.get_visible(); }
    void setTitle(const std::string& title) override { window_.set_title(title); }
    void onClosed(std::function<void()> handler) override { signals_.onClosed(std::move(handler)); }

    void setContent(WebView& webView) override
    {
        // A web view of another class is ignored, and the window keeps the content it had.
        if (auto* view = dynamic_cast<LinuxWebView*>(&webView))
            gtk_window_set_child(GTK_WINDOW(window_.gobj()), view->widget());
    }

    void orderFront() override { orderWindowFront(GTK_WINDOW(window_.gobj())); }

    bool isMinimized() const override
    {
        // The const overload of gobj() gives a const pointer, which the GTK cast does not take.
        return isWindowMinimized(GTK_WINDOW(const_cast<GtkApplicationWindow*>(window_.gobj())));
    }

    void close() override { window_.close(); }
    bool isActive() const override { return window_.is_active(); }
    std::optional<std::string> snapshot() override { return pictureOfWidget(GTK_WIDGET(window_.gobj())); }
    GtkWindow* gtkWindow() override { return GTK_WINDOW(window_.gobj()); }

    void onBecameKey(std::function<void()> handler) override { signals_.onBecameKey(std::move(handler)); }

private:
    // An application window, so that it shows the application's menu bar.
    Gtk::ApplicationWindow window_;
    // Declared after window_ because it is built from it; members are destroyed in reverse, so it
    // also goes before the window.
    GtkWindowSignals signals_{window_};
};

// Hands a URL to the desktop's default application for its scheme. Whether
// that works is not looked at: a link nobody can open is dropped.
class LinuxUriOpener final : public UriOpener {
protected:
    void launchDefault(const std::string& uri) override
    {
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer) {
                GError* error = nullptr;
                // Finishing the call collects its outcome. An error it sets belongs to this
                // callback, which has to free it even though nobody reads it.
                g_app_info_launch_default_for_uri_finish(result, &error);
                g_clear_error(&error);
            },
            nullptr);
    }
};

} // namespace

// The application id is read from settings_, not from the parameter, which has been moved from by
// then. This relies on settings_ being declared before app_. HANDLES_OPEN makes GApplication
// deliver URLs on the command line through "open".
LinuxPlatform::LinuxPlatform(Settings settings)
    : settings_(std::move(settings))
    , app_(Gtk::Application::create(settings_.applicationID, Gio::Application::Flags::HANDLES_OPEN))
{
}

// Services are let go in a chosen order, while app_ still exists, instead of in reverse order of
// declaration. A new service that uses another one has to be reset before it.
LinuxPlatform::~LinuxPlatform()
{
    dialogs_.reset();
    notifications_.reset();
    wakeWatcher_.reset();
    // These sources carry a raw pointer to this object, so they must not outlive it.
    for (guint id : signalSources_)
        g_source_remove(id);
    launcherEntry_.reset();
    statusItem_.reset();
    menuBar_.reset();
    http_.reset();
    // The cookie store and the view factory are both built on the web environment, so they go
    // before it.
    cookieStore_.reset();
    webViews_.reset();
    webEnvironment_.reset();
}

// Returns the first problem found, or nothing when both folders are ready. If the data folder
// fails, the cache folder is not tried. It has to run before webViews() builds the web
// environment. Mode 0700 gives access to the user alone.
std::optional<std::string> LinuxPlatform::prepare()
{
    // WebKit aborts the whole program when it cannot make its folders: they
    // are made, and checked, before it is asked to.
    for (const auto& folder : {settings_.webDirectories.data, settings_.webDirectories.cache})
        if (auto problem = files::prepareDirectory(folder, 0700))
            return problem;
    return std::nullopt;
}

std::shared_ptr<SecretStore> LinuxPlatform::secretStore()
{
    if (!secrets_)
        secrets_ = std::make_shared<LibsecretStore>(settings_.secretSchema, settings_.secretLabel);
    return secrets_;
}

CookieStore& LinuxPlatform::cookieStore()
{
    if (!cookieStore_) {
        // Called for its side effect: webEnvironment_ is created there and nowhere else, and the
        // next line dereferences it.
        webViews();
        cookieStore_ = std::make_unique<WebKitCookieStore>(
            webkit_network_session_get_cookie_manager(webEnvironment_->networkSession()));
    }
    return *cookieStore_;
}

DialogHost* LinuxPlatform::dialogs()
{
    if (!dialogs_)
        dialogs_ = std::make_unique<GtkDialogHost>();
    return dialogs_.get();
}

WakeWatcher* LinuxPlatform::wakeWatcher()
{
    if (!wakeWatcher_)
        wakeWatcher_ = std::make_unique<LogindWakeWatcher>();
    return wakeWatcher_.get();
}

Notifications* LinuxPlatform::notifications()
{
    if (!notifications_)
        notifications_ = std::make_unique<GioNotifications>();
    return notifications_.get();
}

ScreenServices* LinuxPlatform::screenServices()
{
    if (!screen_)
        screen_ = std::make_unique<LinuxScreenServices>();
    return &screen_->services();
}

std::shared_ptr<InputPoster> LinuxPlatform::inputPoster()
{
    // When no poster could be opened the pointer stays null, so the next call tries again. The
    // poster and studentInput() are given the same ledger object, and must go on sharing it.
    if (!inputPoster_)
        inputPoster_ = XTestInputPoster::open(inputLedger_);
    return inputPoster_;
}

std::shared_ptr<StudentInputSource> LinuxPlatform::studentInput()
{
    if (!studentInput_)
        studentInput_ = std::make_shared<X11StudentInputSource>(inputLedger_);
    return studentInput_;
}

// Makes a new surface at each call, around the one shared poster. The result is null when there is
// no poster, or when it is not an XTest one.
std::shared_ptr<BrowserSurface> LinuxPlatform::browserSurface(std::function<WebView*()> find)
{
    auto poster = std::dynamic_pointer_cast<XTestInputPoster>(inputPoster());
    if (!poster)
        return nullptr;
    return std::make_shared<LinuxBrowserSurface>(std::move(find), std::move(poster));
}

std::shared_ptr<ComputerDesktop> LinuxPlatform::computerDesktop()
{
    // A desktop needs a working poster, so without one the result is null and a later call tries
    // again.
    if (!computerDesktop_ && inputPoster()) {
        ScreenServices* services = screenServices();
        if (!services)
            return nullptr;
        // The callback keeps this raw pointer into uriOpener_, so it must not be called once the
        // platform is gone. A URL that does not parse is dropped.
        UriOpener* opener = &uriOpener();
        computerDesktop_ = X11ComputerDesktop::open(services->accessibility, &services->applications,
                                                    [opener](const std::string& url) {
                                                        if (auto parsed = Url::parse(url))
                                                            opener->openInBrowser(*parsed);
                                                    });
    }
    return computerDesktop_;
}

HttpClient& LinuxPlatform::http()
{
    // The certificate file is read from the settings at the first call; the same client serves the
    // later ones.
    if (!http_)
        http_ = std::make_unique<SoupHttpClient>(settings_.developmentTrust.certificateFile);
    return *http_;
}

MenuBarHost* LinuxPlatform::menuBar()
{
    // The menu's quit goes through requestQuit(), so the delegate is asked there too.
    if (!menuBar_)
        menuBar_ = std::make_unique<LinuxMenuBar>(app_, [this] { requestQuit(); });
    return menuBar_.get();
}

StatusItemHost* LinuxPlatform::statusItem()
{
    if (!statusItem_)
        statusItem_ = std::make_unique<LinuxStatusItem>(app_->get_id());
    return statusItem_.get();
}

DockTileHost* LinuxPlatform::dockTile()
{
    if (!launcherEntry_)
        launcherEntry_ = std::make_unique<LinuxLauncherEntry>(app_->get_id());
    return launcherEntry_.get();
}

WebViewFactory& LinuxPlatform::webViews()
{
    if (!webViews_) {
        // The factory holds on to the environment it is given, so the environment is made first
        // and kept in a member.
        webEnvironment_ = std::make_unique<WebEnvironment>(settings_.webDirectories, settings_.developmentTrust);
        webViews_ = std::make_unique<LinuxWebViewFactory>(*webEnvironment_);
    }
    return *webViews_;
}

Panels& LinuxPlatform::panels()
{
    if (!panels_)
        panels_ = std::make_unique<LinuxPanels>();
    return *panels_;
}

std::unique_ptr<PopupWindow> LinuxPlatform::makePopupWindow(int width, int height)
{
    return std::make_unique<LinuxPopupWindow>(app_->gobj(), width, height);
}

void LinuxPlatform::revealFile(const std::filesystem::path& file)
{
    // The desktop's file manager shows the file selected in its folder.
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_->gobj()));
    // Without a session bus connection nothing is shown and the caller is not told. The call below
    // has no callback either, so its failure goes unnoticed.
    if (!bus)
        return;
    GFile* location = g_file_new_for_path(file.c_str());
    char* uri = g_file_get_uri(location);
    g_object_unref(location);
    const char* uris[] = {uri, nullptr};
    // "^as" copies the null-terminated array into the variant, which is why `uri` can be freed
    // right after the call.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    g_free(uri);
}

UriOpener& LinuxPlatform::uriOpener()
{
    if (!uriOpener_)
        uriOpener_ = std::make_unique<LinuxUriOpener>();
    return *uriOpener_;
}

int LinuxPlatform::run(ApplicationDelegate& delegate, const std::vector<std::string>& arguments)
{
    // Set before the main loop starts, because the handlers below use it without a check.
    delegate_ = &delegate;

    // Only the primary instance gets "startup"; a second launch forwards
    // its URLs through "open" (or asks for "activate") and exits.
    app_->signal_startup().connect([this] {
        // Remembers that the hold is ours to release; quit() clears it, so that a second quit does
        // not release twice.
        held_ = true;
        app_->hold(); // closing the last window does not quit

        auto quitAction = Gio::SimpleAction::create("quit");
        quitAction->signal_activate().connect([this](const Glib::VariantBase&) { requestQuit(); });
        app_->add_action(quitAction);
        app_->set_accel_for_action("app.quit", "<Control>q");

        for (int sig : {SIGINT, SIGTERM}) {
            // GLib runs this callback from the main loop and not inside the signal handler, so the
            // delegate may do ordinary work in it. Keeping the source lets a second Ctrl+C ask
            // again after a postponed quit, and keeps its id valid for the destructor.
            signalSources_.push_back(g_unix_signal_add(
                sig,
                [](gpointer data) -> gboolean {
                    static_cast<LinuxPlatform*>(data)->requestQuit();
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
        // Comes last in startup, when the quit action and signals are in place. GApplication emits
        // "activate" or "open" after "startup", so a first launch also goes on to
        // applicationShouldHandleReopen(), or to applicationOpen() when it brings URLs.
        delegate_->applicationDidFinishLaunching();
    });
    // A second plain launch, or the desktop's "open the program", is a reopen.
    app_->signal_activate().connect([this] { delegate_->applicationShouldHandleReopen(hasVisibleWindows()); });
    // Files whose URI does not parse are skipped, so the delegate can receive fewer URLs than were
    // opened, even an empty list.
    app_->signal_open().connect([this](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
        std::vector<Url> urls;
        for (const auto& file : files)
            if (auto url = Url::parse(file->get_uri()))
                urls.push_back(*url);
        delegate_->applicationOpen(urls);
    });
    // The session is about to end: the delegate is asked just as for the quit action.
    app_->signal_query_end().connect([this] { requestQuit(); });

    // GApplication sees only the program name and the URLs: options are the
    // program's own and were read before.
    std::vector<std::string> kept{arguments.empty() ? std::string("orvel") : arguments[0]};
    for (size_t i = 1; i < arguments.size(); ++i)
        if (!arguments[i].empty() && arguments[i][0] != '-')
            kept.push_back(arguments[i]);
    // The pointers lead into the strings of `kept`, so they are taken once it is complete: another
    // push_back could move the strings. For a program name, one option and one URL, `kept` has two
    // entries, argc is 2 and argv holds two pointers and the closing null.
    std::vector<char*> argv;
    for (auto& a : kept)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = app_->run(static_cast<int>(kept.size()), argv.data());
    // From here on a quit request finds no delegate to ask and goes straight to quit().
    delegate_ = nullptr;
    return status;
}

// Any reply other than `now` leaves the program running; the delegate then decides later through
// replyToTerminate().
void LinuxPlatform::requestQuit()
{
    if (!delegate_)
        return quit();
    if (delegate_->applicationShouldTerminate() == ApplicationDelegate::TerminateReply::now)
        quit();
}

std::unique_ptr<Window> LinuxPlatform::makeWindow(const WindowOptions& options)
{
    return std::make_unique<GtkWindowAdapter>(options, app_);
}

std::unique_ptr<MainWindowFrame> LinuxPlatform::makeMainWindowFrame(const MainWindowFrameOptions& options)
{
    return std::make_unique<GtkMainWindowFrame>(options, app_);
}

std::unique_ptr<CanvasWindowFrame> LinuxPlatform::makeCanvasWindowFrame(const CanvasWindowFrameOptions& options)
{
    return std::make_unique<GtkCanvasWindowFrame>(options, app_);
}

// True when one of the application's own windows has the focus. An alert counts too, since
// runAlert() adds its window to the application.
bool LinuxPlatform::isActive() const
{
    for (auto* window : app_->get_windows())
        if (window->is_active())
            return true;
    return false;
}
std::vector<WindowDescription> LinuxPlatform::visibleWindows() const { return visibleToplevels(); }

bool LinuxPlatform::hasVisibleWindows() const
{
    for (auto* window : app_->get_windows())
        if (window->get_visible())
            return true;
    return false;
}

void LinuxPlatform::quit()
{
    // Gives back the hold taken at startup, once. A quit before startup, or a second one, skips
    // this and just ends the loop.
    if (held_) {
        held_ = false;
        app_->release();
    }
    app_->quit();
}

// The late answer to a postponed quit. A refusal needs no work, because nothing was stopped while
// the delegate was deciding.
void LinuxPlatform::replyToTerminate(bool terminate)
{
    if (terminate)
        quit();
}

void LinuxPlatform::activate()
{
    if (auto* window = app_->get_active_window())
        window->present();
}

uint32_t LinuxPlatform::inhibit(const std::string& reason)
{
    // GTK answers 0 when it cannot inhibit. That 0 is returned as the token, and uninhibit()
    // ignores it, so callers may pass back what they got without checking.
    guint cookie = gtk_application_inhibit(app_->gobj(), nullptr, GTK_APPLICATION_INHIBIT_SUSPEND, reason.c_str());
    if (cookie == 0)
        Log::write("info", "The desktop did not let Orvel hold off sleep while it syncs.");
    return cookie;
}

void LinuxPlatform::uninhibit(uint32_t token)
{
    if (token != 0)
        gtk_application_uninhibit(app_->gobj(), token);
}

// Returns at once; `done` runs later from the main loop, once, when the alert is closed by its
// button, Escape or the window manager. The window is not owned by the platform: its close handler
// arranges the deletion.
void LinuxPlatform::runAlert(const std::string& message, const std::string& detail, std::function<void()> done)
{
    // A window of our own rather than a message dialog: an alert at start-up
    // has no window to belong to, and a dialog without one is refused by GTK
    // with a warning.
    auto* window = new Gtk::Window;
    window->set_title(message);
    window->set_modal(true);
    window->set_resizable(false);
    window->set_default_size(380, -1);
    if (auto* parent = app_->get_active_window())
        window->set_transient_for(*parent);
    // Makes the alert one of the application's windows, so it counts in hasVisibleWindows() until
    // it is hidden. It is taken out again before it is deleted.
    app_->add_window(*window);

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    box->set_margin(20);
    auto* heading = Gtk::make_managed<Gtk::Label>();
    // The heading is markup, so the message is escaped: a bare & or < in it would not parse.
    heading->set_markup("<b>" + Glib::Markup::escape_text(message) + "</b>");
    heading->set_xalign(0);
    heading->set_wrap(true);
    auto* text = Gtk::make_managed<Gtk::Label>(detail);
    text->set_xalign(0);
    text->set_wrap(true);
    text->set_max_width_chars(52);
    auto* ok = Gtk::make_managed<Gtk::Button>("OK");
    ok->set_halign(Gtk::Align::END);
    ok->add_css_class("suggested-action");
    box->append(*heading);
    box->append(*text);
    box->append(*ok);
    window->set_child(*box);

    // Shared with the close handler so that a second close, arriving before the idle deletion,
    // does not run `done` again.
    auto answered = std::make_shared<bool>(false);
    // The button and Escape just close the window, so that every way out passes through the one
    // handler below.
    ok->signal_clicked().connect([window] { window->close(); });
    window->signal_close_request().connect(
        [this, window, answered, done = std::move(done)] {
            if (*answered)
                return false;
            *answered = true;
            // The alert leaves the screen before `done` runs, as `done` may go on to show
            // something else.
            window->hide();
            if (done)
                done();
            // This handler runs inside the window's own signal and is stored with it, so deleting
            // the window here would pull both from under the running code. The deletion waits for
            // the loop to be idle.
            Glib::signal_idle().connect_once([this, window] {
                app_->remove_window(*window);
                delete window;
            });
            // Returning true stops GTK's default handling, which would destroy the window. That
            // works because the handler is connected to run before the default one.
            return true;
        },
        false);
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [window](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Escape)
                return false;
            window->close();
            return true;
        },
        false);
    window->add_controller(keys);
    window->set_default_widget(*ok);
    window->present();
    ok->grab_focus();
}

void LinuxPlatform::runQuestion(const std::string& message, const std::string& detail, const std::string& confirm,
                                const std::string& cancel, std::function<void(bool)> done)
{
    // The first false has the message taken as plain text, so it needs no escaping here; the last
    // true makes the dialog modal.
    auto* dialog = new Gtk::MessageDialog(message, false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
    dialog->set_secondary_text(detail);
    dialog->add_button(confirm, Gtk::ResponseType::OK);
    dialog->add_button(cancel, Gtk::ResponseType::CANCEL);
    // Enter confirms the question unless another button has the focus.
    dialog->set_default_response(Gtk::ResponseType::OK);
    if (auto* window = app_->get_active_window())
        dialog->set_transient_for(*window);
    // Closing hides the dialog instead of destroying it, which leaves its deletion to the response
    // handler.
    dialog->set_hide_on_close(true);
    dialog->signal_response().connect([dialog, done = std::move(done)](int response) {
        dialog->hide();
        // True stands for the confirm button alone; cancel, Escape and closing the window give
        // false.
        if (done)
            done(response == Gtk::ResponseType::OK);
        // Deleted when idle for the same reason as the alert: the dialog is still emitting the
        // response.
        Glib::signal_idle().connect_once([dialog] { delete dialog; });
    });
    dialog->present();
}

} // namespace orvel
