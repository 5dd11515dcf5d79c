/*
 * Runs the main window, which shows the Orvel web app in one web view beside a native sidebar. The
 * account state picks the screen: signed out, a sign-in overlay covers a blanked page; signed in,
 * open() waits for a signed-in address and loads it. Moves within the web app first ask the loaded
 * page through callPage and load an address only when it does not answer. Links are sorted by pure
 * rule functions, at the action and again at the response, so that other sites' pages leave for
 * the browser or a Canvas tab. Work that finishes later reaches the window through a weak guard on
 * self_, which the destructor empties first.
 */
#include "OrvelCore/MainWindow/MainWindowController.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/DownloadController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/LoadErrorPage.h"
#include "OrvelCore/ExtensionHost/OrvelWebView.h"
#include "OrvelCore/ExtensionHost/WebPanels.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/WindowSize.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/AppResources.h"

#include <glib.h>

#include <algorithm>

namespace orvel {

// self_ is made before build() runs, because build hands it to the bridge and to the panel
// callbacks. Both app and views may be null; each use checks for that, and the window then works
// without those actions or native views.
MainWindowController::MainWindowController(Platform& platform, ExtensionRuntime& runtime, AccountController& account,
                                           AppDelegate* app, Settings& defaults, MainWindowViews* views)
    : platform_(platform), runtime_(runtime), account_(account), app_(app), defaults_(defaults), views_(views),
      self_(std::make_shared<MainWindowController*>(this))
{
    build();
}

// The order matters. Emptying self_ first makes posted tasks and suspended coroutines find no
// window. The callbacks go next, since most capture this and could still fire during teardown. The
// window is released before the backdrop, sign-in, sidebar and web views, because it was given
// plain pointers or references to them.
MainWindowController::~MainWindowController()
{
    *self_ = nullptr;
    if (webView_) {
        webView_->onScriptMessage = nullptr;
        webView_->decideNavigationAction = nullptr;
        webView_->decideResponse = nullptr;
        webView_->onLoadFailure = nullptr;
        webView_->onURLChanged = nullptr;
        webView_->onTitleChanged = nullptr;
        webView_->onWebProcessTerminated = nullptr;
        webView_->allowMediaCapture = nullptr;
        webView_->onScriptDialog = nullptr;
        webView_->onFileChooser = nullptr;
        webView_->downloads.reset();
    }
    if (window_) {
        window_->onClosed(nullptr);
        window_->onBecameKey(nullptr);
        window_->onResized = nullptr;
        window_->onSidebarResized = nullptr;
        window_->setOverlay(nullptr);
        window_->setSidebar(nullptr);
        window_->setBackdrop(nullptr);
    }
    window_.reset();
    backdropView_.reset();
    signInView_.reset();
    sidebarView_.reset();
    webView_.reset();
}

// ---------------------------------------------------------------------------
// Building the window

std::string MainWindowController::configScript() const
{
    // Each value is serialized as JSON, so quotes or backslashes in it cannot end the script's
    // string literal early. The object is frozen, so page scripts cannot change its fields.
    return "window.__orvelMacConfig = Object.freeze({ extensionId: " + json::serialize(ExtensionRuntime::extensionID)
           + ", version: " + json::serialize(AppConfig::version()) + ", build: " + json::serialize(AppConfig::build())
           + " });";
}

// The steps build on one another: the sidebar model must exist before layOut makes its view and
// wireSidebar fills its callbacks, and the web view and window must both exist before layOut joins
// them and observe attaches handlers.
void MainWindowController::build()
{
    sidebar_ = std::make_unique<SidebarModel>(defaults_, platform_.http());
    // The bridge shares the cell that the destructor sets to null, so it can tell when its owner
    // is gone.
    bridge_.owner = self_;

    WebViewConfiguration configuration;
    configuration.context = WebViewConfiguration::Context::web;
    configuration.applicationName = "OrvelMac/" + AppConfig::version();
    configuration.fullScreenEnabled = true;
    configuration.userScripts.push_back({configScript(), ContentWorld::page, false, false});
    configuration.userScripts.push_back(
        {bridge_.shimScript(AppResources::hostScript("web-shim.js")), ContentWorld::page, false, false});
    // The handler is registered in the page's own world, the same one the shim runs in, so that
    // the shim can reach it.
    configuration.messageHandler = WebBridge::handlerName;
    configuration.messageHandlerWorld = ContentWorld::page;
    // No size of its own: a web view's size is a minimum under GTK, and it
    // would hold the window above its own minimum size.
    webView_ = platform_.webViews().makeWebView(configuration);
    // No browser commands in its context menu.
    OrvelWebView::install(*webView_);
    // What the web app downloads goes to the Downloads folder.
    Platform& platform = platform_;
    // The callback captures the platform and not this, because the download controller is shared
    // and may be held elsewhere after the window is gone.
    downloads_ = std::make_shared<DownloadController>(
        [&platform](const std::filesystem::path& file) { platform.revealFile(file); });
    webView_->downloads = downloads_;

    MainWindowFrameOptions options;
    options.window.title = AppConfig::appName;
    options.window.width = width;
    options.window.height = height;
    options.window.minWidth = 820;
    options.window.minHeight = 540;
    // Closing only hides the window, so the page keeps its state and showWindow can present the
    // same window again.
    options.window.hideOnClose = true;
    options.sidebarMinWidth = 210;
    options.sidebarMaxWidth = 320;
    // A saved size the window can take replaces the default one.
    if (auto saved = savedWindowSize(defaults_, windowAutosave, options.window.minWidth, options.window.minHeight)) {
        options.window.width = saved->width;
        options.window.height = saved->height;
    }
    // A saved width is brought into the allowed range: 400 becomes 320 and 150 becomes 210. A
    // missing value or one that is not an integer leaves the option's default width.
    if (auto saved = defaults_.value(splitAutosave); saved && saved->is_number_integer())
        options.sidebarWidth = std::clamp(saved->get<int>(), options.sidebarMinWidth, options.sidebarMaxWidth);
    window_ = platform_.makeMainWindowFrame(options);

    layOut();
    installToolbar();
    wireSidebar();
    observe();
    answerPanels();
}

// Both handlers pass ownership of the reply into the panel task. If the window is already gone
// they return at once, and the reply is destroyed unanswered.
void MainWindowController::answerPanels()
{
    // The page's alert, confirm and prompt become the desktop's panels,
    // titled "This page ..." (the web app is the only page here), on the
    // window while it is on screen. They start at once, so the window is
    // read while it surely exists; the panel ends with the window, and a
    // window that goes first takes its panel along and the wait ends.
    WeakGuard guard(self_);
    webView_->onScriptDialog = [guard](const ScriptDialog& dialog, std::unique_ptr<ScriptDialogReply> reply) {
        auto* self = guard.get();
        if (!self)
            return;
        spawnNow(WebPanels::answer(self->platform_.panels(), dialog, std::move(reply), "", self->window_.get()));
    };
    webView_->onFileChooser = [guard](const FileChooserRequest& request, std::unique_ptr<FileChooserReply> reply) {
        auto* self = guard.get();
        if (!self)
            return;
        spawnNow(WebPanels::answer(self->platform_.panels(), request, std::move(reply), self->window_.get()));
    };
}

// Without a view factory the backdrop and sidebar pointers stay null and are passed on as null, so
// the window shows the web view alone. The views stay owned here; the window gets only plain
// pointers.
void MainWindowController::layOut()
{
    window_->setContent(*webView_);
    // The page's own background, or the brand tile where it paints none.
    webView_->setDrawsBackground(false);
    if (views_)
        backdropView_ = views_->makeBackdrop();
    window_->setBackdrop(backdropView_.get());
    if (views_)
        sidebarView_ = views_->makeSidebar(*sidebar_);
    window_->setSidebar(sidebarView_.get());
    // Stored under the same key that build reads, so the next start opens with this width.
    window_->onSidebarResized = [this](int w) { defaults_.set(splitAutosave, w); };
    window_->onResized = [this](int w, int h) { keepWindowSize(w, h); };
    window_->onClosed([this] { /* closing hides the window; the page and its state stay */ });
    window_->onBecameKey([this] { windowDidBecomeKey(); });
}

void MainWindowController::keepWindowSize(int w, int h) { orvel::keepWindowSize(defaults_, windowAutosave, w, h); }

// Toolbar actions capture this directly. The window that holds them is destroyed inside this
// class's destructor, so they do not outlive the controller.
void MainWindowController::installToolbar()
{
    std::vector<ToolbarItem> items;
    items.push_back({"newChat", "document-edit-symbolic", "New Chat", [this] { newChat(); }});
    items.push_back({"", "", "", nullptr}); // flexible space
    items.push_back({"screen", "edit-find-symbolic", "Ask About My Screen (Ctrl+Alt+L)", [this] { askAboutScreen(); }});
    items.push_back({"doIt", "starred-symbolic", "Let Orvel Do It (Ctrl+Alt+K)", [this] { letOrvelDoIt(); }});
    items.push_back({"canvas", "accessories-dictionary-symbolic", "Canvas", [this] { openCanvas(); }});
    window_->setToolbar(std::move(items));
}

// The model asks for the token, user and activity through closures at the moment it needs them. It
// therefore sees the current account after a sign-in or sign-out, with no copy here to keep up to
// date.
void MainWindowController::wireSidebar()
{
    SidebarModel& model = *sidebar_;
    model.token = [this] { return account_.token(); };
    // An id is given only while the state is signed in; a state that is starting or signed out
    // yields none.
    model.userID = [this]() -> std::optional<std::string> {
        if (account_.state().isSignedIn())
            return account_.state().userID;
        return std::nullopt;
    };
    model.isAppActive = [this] { return platform_.isActive(); };
    model.onNavigate = [this](const std::string& path) { navigate(path); };
    model.onNewChat = [this] { newChat(); };
    model.onOpenChat = [this](const std::string& id) { openChat(id); };
    model.onOpenChats = [this] { showAllChats(); };
    model.onSettings = [this] {
        if (app_)
            app_->showSettings();
    };
    model.onSignOut = [this] {
        if (app_ && app_->account)
            spawn(app_->account->signOut());
    };
}

// Connects the web view's events to the rules below. These handlers capture this, so a handler
// added here must also be cleared in the destructor.
void MainWindowController::observe()
{
    WebView& view = *webView_;
    // The bridge gets the address shown when the message arrives, read from the web view and not
    // from the message body.
    view.onScriptMessage = [this](const Json& body, ContentWorld, std::unique_ptr<ScriptReply> reply) {
        bridge_.didReceive(body, std::move(reply), webView_->url());
    };
    view.decideNavigationAction = [this](const NavigationAction& action) { return decideAction(action); };
    view.decideResponse = [this](const NavigationResponse& response) { return decideResponse(response); };
    view.onLoadFailure = [this](const LoadFailure& failure) { loadFailed(failure); };
    view.onWebProcessTerminated = [this] {
        Log::write("warn", "The main window's web content stopped; reloading the page.");
        // Once the engine has finished with the old process.
        WeakGuard guard(self_);
        detail::postToMainContext([guard] {
            if (auto* self = guard.get())
                self->webView_->reload();
        });
    };
    view.allowMediaCapture = [this] {
        // Camera and microphone only for the web app's own pages; the
        // request carries no origin, so the page shown decides.
        auto url = webView_->url();
        return AppConfig::isOrvelWeb(url ? Url::parse(*url) : std::nullopt);
    };
    // The web app can change its address by script without a load, and then no response is ever
    // decided. A sign-in page reached that way is caught here. The sidebar follows each change,
    // also one with no readable address.
    view.onURLChanged = [this] {
        auto text = webView_->url();
        std::optional<Url> url = text ? Url::parse(*text) : std::nullopt;
        if (url && isSignInPage(url))
            handleSignInPage(*url);
        sidebar_->follow(url);
    };
    view.onTitleChanged = [this] { window_->setTitle(windowTitle(webView_->title())); };
}

// ---------------------------------------------------------------------------
// Window

void MainWindowController::showWindow() { window_->present(); }
void MainWindowController::hideWindow() { window_->hide(); }
bool MainWindowController::isVisible() const { return window_->isVisible(); }

// Removes every occurrence of the suffix, so "Algebra | Orvel" becomes "Algebra". The search
// resumes at the erased position, where the following text has moved up. A title left empty, as
// before a page has named itself, falls back to the app's name.
std::string MainWindowController::windowTitle(const std::string& pageTitle)
{
    static const std::string suffix = " | Orvel";
    std::string title = pageTitle;
    for (size_t at = title.find(suffix); at != std::string::npos; at = title.find(suffix, at))
        title.erase(at, suffix.size());
    return title.empty() ? AppConfig::appName : title;
}

// Coming to the front is the moment to catch up on chats, facts and unread counts. Signed out
// there is no account to ask for, so nothing is requested.
void MainWindowController::windowDidBecomeKey()
{
    if (!signedIn())
        return;
    sidebar_->refreshChatsSoon();
    sidebar_->refreshFacts(false);
    sidebar_->refreshUnread(false);
}

bool MainWindowController::signedIn() const { return account_.state().isSignedIn(); }

bool MainWindowController::isCanvasRelated(const Url& url) const { return runtime_.isCanvasRelated(url); }

// ---------------------------------------------------------------------------
// Account states and the sign-in screen

void MainWindowController::refreshForAccount(const std::optional<std::string>& path)
{
    // Brings the whole window in line with the account. While the account is still starting, the
    // window is left as it is, so neither the sign-in screen nor a page flashes up before the
    // answer is known.
    const auto& state = account_.state();
    switch (state.kind) {
    case AccountController::State::Kind::starting:
        return;
    case AccountController::State::Kind::signedOut:
        // The sidebar is emptied before the sign-in screen appears, so the next account does not
        // start with the former one's rows.
        sidebar_->clear();
        showSignIn();
        return;
    case AccountController::State::Kind::signedIn:
        break;
    }
    sidebar_->account(state.name, state.email);
    hideSignIn();
    // An explicit path wins, then the page already shown, then /home. A sign-in page or another
    // site's page counts as no page, because currentPath returns nothing for it.
    std::string target = path ? *path : currentPath().value_or("/home");
    open(target);
    sidebar_->startChatsLoad();
    sidebar_->refreshFacts(true);
    sidebar_->refreshUnread(true);
    sidebar_->startPolling();
}

// May be called repeatedly. The sidebar and toolbar are hidden each time, but the overlay is made
// and the page blanked only on the first call; hideSignIn clears the flag and so allows the next
// one.
void MainWindowController::showSignIn()
{
    window_->setSidebarCollapsed(true);
    window_->setToolbarVisible(false);
    if (signInShown_)
        return;
    signInShown_ = true;
    if (views_) {
        signInView_ = views_->makeSignIn(account_);
        window_->setOverlay(signInView_.get());
    }
    // Replaces the page with an empty one, so the signed-out account's content does not stay
    // loaded under the overlay.
    webView_->loadHTML("", "");
}

// The overlay is detached before its view is destroyed, since the window holds only a plain
// pointer to it. The sidebar and toolbar come back even when no sign-in screen was up.
void MainWindowController::hideSignIn()
{
    if (signInShown_) {
        window_->setOverlay(nullptr);
        signInView_.reset();
        signInShown_ = false;
    }
    window_->setSidebarCollapsed(false);
    window_->setToolbarVisible(true);
}

// Needs https, one of the app's web hosts in any letter case, and the path /login or something
// below it. "/login/reset" matches; "/loginhelp" does not, because the prefix test includes the
// slash.
bool MainWindowController::isSignInPage(const std::optional<Url>& url)
{
    if (!url || url->scheme() != "https" || !AppConfig::webHosts().count(toLower(url->host())))
        return false;
    const std::string& path = url->path();
    return path == "/login" || path.rfind("/login/", 0) == 0;
}

// Replaces the web app's own sign-in page: a signed-in user gets a fresh hand-off to the page
// asked for, anyone else the native screen. One visit can be reported both by the response and by
// the address change, so calls are ignored while a hand-off is pending; otherwise each would start
// another.
void MainWindowController::handleSignInPage(const Url& url)
{
    if (handingOff())
        return;
    // Decoded as the address gives it: a "+" stays a "+", as the web app
    // reads it in the query of the page it returns to.
    auto returnTo = url.queryValue("returnTo");
    if (signedIn())
        open(AccountController::sitePath(returnTo));
    else
        showSignIn();
}

// Gives the part of the address that open() can take again later: "/chat?chatId=7" for a chat,
// "/home" for the bare site. A fragment is dropped. Nothing is returned for other sites or the
// sign-in page, so a hand-off never leads back to /login from here.
std::optional<std::string> MainWindowController::currentPath() const
{
    auto text = webView_->url();
    std::optional<Url> url = text ? Url::parse(*text) : std::nullopt;
    if (!AppConfig::isOrvelWeb(url) || isSignInPage(url))
        return std::nullopt;
    std::string path = url->path().empty() ? "/home" : url->path();
    if (url->query() && !url->query()->empty())
        path += "?" + *url->query();
    return path;
}

// ---------------------------------------------------------------------------
// Opening pages

Url MainWindowController::webURL(const std::string& pathAndQuery) const
{
    // The parse result is used without a check, so the argument must begin with a slash and
    // already be escaped where needed.
    return *Url::parse(AppConfig::webOrigin().origin() + pathAndQuery);
}

// Clears the retry mark, so a page loaded on purpose gets its own single retry even if the same
// address was retried before.
void MainWindowController::loadInView(const Url& url)
{
    retried_.reset();
    webView_->load(url.text());
}

// Opens a path with the account's session: the address comes from the account controller, so the
// load happens later and not before this returns. Signed out, the path is dropped and the sign-in
// screen shown.
void MainWindowController::open(const std::string& path)
{
    if (!signedIn()) {
        showSignIn();
        return;
    }
    // Counted before the task starts, so a sign-in page that shows up in between is already held
    // back. It is a count and not a flag because two opens may overlap; the first to finish must
    // not end the wait for the second.
    ++handingOff_;
    // The task starts on a later turn of the main loop, when the window may
    // be gone: it holds the window weakly from its first step.
    auto task = [](WeakGuard guard, std::string path) -> Task<void> {
        MainWindowController* start = guard.get();
        if (!start)
            co_return;
        co_await start->openThroughHandoff(std::move(path), guard);
    };
    spawn(task(WeakGuard(self_), path));
}

// The window may be destroyed while the address is awaited. After the wait, members are reached
// only through the pointer the guard gives back, never through this.
Task<void> MainWindowController::openThroughHandoff(std::string path, WeakGuard guard)
{
    AccountController& account = account_;
    Url url = co_await account.signedInWebURL(path);
    MainWindowController* self = guard.get();
    if (!self)
        co_return;
    // Lowered before the account check, so an answer that is then dropped still ends its hand-off
    // and sign-in pages are handled again.
    --self->handingOff_;
    // An answer for an account that has since signed out is dropped.
    if (!self->signedIn())
        co_return;
    self->loadInView(url);
}

// The way in for an address that may belong to anyone: the web app's pages load here, its sign-in
// page goes to the handler, and the rest opens in the browser.
void MainWindowController::load(const Url& url)
{
    if (AppConfig::isOrvelWeb(url)) {
        if (isSignInPage(url))
            handleSignInPage(url);
        else
            loadInView(url);
        return;
    }
    platform_.uriOpener().openInBrowser(url);
}

// Calls a method of the page's orvelMacPage object. With call "openChat(id)" and arguments {"id":
// "7"}, the script runs page.openChat(id) with id bound to "7". Values must travel in arguments,
// since call is pasted into the script as it stands and has to be fixed text. Signed out, neither
// the call nor the fallback runs.
void MainWindowController::callPage(const std::string& call, const Json& arguments, std::function<void()> otherwise)
{
    if (!signedIn())
        return;
    std::string body = "const page = window.orvelMacPage; if (!page) return false; page." + call + "; return true;";
    WeakGuard guard(self_);
    webView_->callAsyncFunction(body, arguments.is_object() ? arguments : Json::object(), ContentWorld::page,
                                [guard, otherwise = std::move(otherwise)](ScriptResult result) {
                                    // The fallbacks passed in capture the window directly, so this
                                    // check has to come before any of them runs.
                                    if (!guard.get())
                                        return;
                                    // Only a returned true counts as an answer. A script error, a
                                    // missing page object or a value of another type leads to the
                                    // fallback, which loads the address instead.
                                    bool answered = !result.error && result.value && result.value->is_boolean()
                                                    && result.value->get<bool>();
                                    if (!answered && otherwise)
                                        otherwise();
                                });
}

// The path goes through sitePath first, and both the page call and the fallback use that one
// result, so they lead to the same place.
void MainWindowController::navigate(const std::string& path)
{
    std::string site = AccountController::sitePath(path);
    callPage("navigate(path)", Json{{"path", site}}, [this, site] { loadInView(webURL(site)); });
}

void MainWindowController::openChat(const std::string& chatID)
{
    callPage("openChat(id)", Json{{"id", chatID}}, [this, chatID] {
        // The id becomes one query value, so reserved characters are escaped: "a&b" turns into
        // "a%26b" and cannot start a second parameter. GLib allocates the result, which has to be
        // released with g_free.
        char* escaped = g_uri_escape_string(chatID.c_str(), nullptr, FALSE);
        std::string value = escaped ? escaped : "";
        g_free(escaped);
        loadInView(webURL("/chat?chatId=" + value));
    });
}

void MainWindowController::showAllChats()
{
    callPage("openChats()", Json::object(), [this] { loadInView(webURL("/home")); });
}

void MainWindowController::newChat()
{
    // The sidebar switches to home at once, without waiting for the page to answer or load.
    sidebar_->showingHome();
    callPage("newChat()", Json::object(), [this] { loadInView(webURL("/home")); });
}

void MainWindowController::goBack() { webView_->goBack(); }
void MainWindowController::goForward() { webView_->goForward(); }
void MainWindowController::reloadPage() { webView_->reload(); }

void MainWindowController::openCanvas()
{
    if (app_)
        app_->openCanvas();
}

void MainWindowController::askAboutScreen()
{
    if (app_)
        app_->askAboutScreen();
}

void MainWindowController::letOrvelDoIt()
{
    if (app_)
        app_->showComputerPrompt(std::nullopt);
}

// ---------------------------------------------------------------------------
// Navigation rules

MainWindowController::ActionRule MainWindowController::actionRule(const NavigationAction& action,
                                                                  const std::function<bool(const Url&)>& canvas)
{
    // An address that does not parse, or has no scheme, is refused. Every other result therefore
    // means a parsed address, which decideAction relies on when it uses the URL without checking
    // again.
    auto url = Url::parse(action.url);
    if (!url || url->scheme().empty())
        return ActionRule::cancel;
    const std::string& scheme = url->scheme();
    bool web = scheme == "http" || scheme == "https";
    // These schemes may load in place, but a pop-up to one is cancelled, as no pop-up rule below
    // covers them.
    bool local = scheme == "about" || scheme == "data" || scheme == "blob";
    // The order decides where an address fits several rules: the web app's own pages first, then
    // Canvas, then Google's account host, and the default browser for the remaining web addresses.
    if (action.newWindow) {
        if (AppConfig::isOrvelWeb(url))
            return ActionRule::popupHere;
        if (web && canvas && canvas(*url))
            return ActionRule::popupCanvas;
        if (web && toLower(url->host()) == googleAccountsHost)
            return ActionRule::popupGoogle;
        if (web)
            return ActionRule::popupBrowser;
        // Mail and phone links may leave, after a click; nothing else does.
        if ((scheme == "mailto" || scheme == "tel") && action.userGesture)
            return ActionRule::openExternal;
        return ActionRule::cancel;
    }
    // A mail link opened by a click goes to the desktop's handler; the same link opened by a
    // script without a click is cancelled.
    if (!web && !local) {
        if ((scheme == "mailto" || scheme == "tel") && action.userGesture)
            return ActionRule::openExternal;
        return ActionRule::cancel;
    }
    // Whether a web navigation targets the main frame is known only at its
    // response; the main-frame rules are applied there.
    return ActionRule::allow;
}

MainWindowController::ResponseRule MainWindowController::responseRule(const NavigationResponse& response,
                                                                      const std::function<bool(const Url&)>& canvas)
{
    auto url = Url::parse(response.url);
    ResponseRule shown = response.canShow ? ResponseRule::allow : ResponseRule::download;
    // A frame inside a page is judged only by whether the engine can show its content, so embedded
    // content of other sites stays in the page.
    if (!response.mainFrame || !url)
        return shown;
    if (url->scheme() != "http" && url->scheme() != "https")
        return shown;
    // Whether the engine can show the content matters only for the web app's own pages from here
    // on. A file from another site in the main frame goes to the browser or a Canvas tab and is
    // not downloaded here.
    if (AppConfig::isOrvelWeb(url))
        return isSignInPage(url) ? ResponseRule::signIn : shown;
    if (canvas && canvas(*url))
        return ResponseRule::canvas;
    return ResponseRule::browser;
}

bool MainWindowController::showsErrorPage(const LoadFailure& failure)
{
    // Only a load that failed before its page appeared gets the error page. A later failure keeps
    // what is already shown, and a cancelled or interrupted load is not reported.
    return failure.provisional && !failure.cancelled && !failure.interrupted;
}

// Carries out the rule's side effect and tells the engine whether to go on. Only allow returns
// true; each pop-up rule opens its target elsewhere and refuses the new window.
bool MainWindowController::decideAction(const NavigationAction& action)
{
    auto canvas = [this](const Url& url) { return isCanvasRelated(url); };
    auto url = Url::parse(action.url);
    switch (actionRule(action, canvas)) {
    case ActionRule::cancel:
        // Only the scheme is logged, not the address.
        if (url && !action.newWindow && url->scheme() != "http" && url->scheme() != "https")
            Log::write("info", "The main window did not open a " + url->scheme() + " link.");
        return false;
    case ActionRule::allow:
        return true;
    case ActionRule::openExternal:
        platform_.uriOpener().openInBrowser(*url);
        return false;
    case ActionRule::popupHere:
        load(*url);
        return false;
    case ActionRule::popupCanvas:
        if (app_)
            app_->openCanvasTab(*url, std::nullopt, true);
        return false;
    case ActionRule::popupGoogle:
        // The browser is given the page shown here, or /home, and not the pop-up's own address.
        if (app_)
            app_->openInBrowserForGoogle(currentPath().value_or("/home"));
        return false;
    case ActionRule::popupBrowser:
        platform_.uriOpener().openInBrowser(*url);
        return false;
    }
    return false;
}

// Turns the rule into the engine's answer. Each redirected page is cancelled here, so it does not
// also load in the main window.
ResponsePolicy MainWindowController::decideResponse(const NavigationResponse& response)
{
    auto canvas = [this](const Url& url) { return isCanvasRelated(url); };
    switch (responseRule(response, canvas)) {
    case ResponseRule::allow:
        return ResponsePolicy::allow;
    case ResponseRule::download:
        return ResponsePolicy::download;
    case ResponseRule::signIn:
        // After the decision: the handler may load another page.
        if (auto url = Url::parse(response.url)) {
            WeakGuard guard(self_);
            detail::postToMainContext([guard, url = *url] {
                if (auto* self = guard.get())
                    self->handleSignInPage(url);
            });
        }
        return ResponsePolicy::cancel;
    case ResponseRule::canvas:
        if (auto url = Url::parse(response.url); url && app_) {
            AppDelegate* app = app_;
            WeakGuard guard(self_);
            // The app pointer is copied, but it is used only if the window still exists when the
            // posted call runs.
            detail::postToMainContext([guard, app, url = *url] {
                if (guard.get())
                    app->openCanvasTab(url, std::nullopt, true);
            });
        }
        return ResponsePolicy::cancel;
    case ResponseRule::browser:
        // A top-level page of another site never loads in the main window.
        if (auto url = Url::parse(response.url))
            platform_.uriOpener().openInBrowser(*url);
        return ResponsePolicy::cancel;
    }
    return ResponsePolicy::cancel;
}

void MainWindowController::loadFailed(const LoadFailure& failure)
{
    // A load cancelled before it began may need a retry. It never passes the next check as well,
    // so a retry and an error page cannot come from the same failure.
    if (failure.provisional && failure.cancelled && !failure.interrupted)
        retryIfAbandoned(failure.url);
    if (!showsErrorPage(failure))
        return;
    // A page of another site that failed before its response (no such host,
    // a certificate the engine refuses) was never going to show here: it
    // goes where its response would have sent it.
    if (auto url = Url::parse(failure.url); url && (url->scheme() == "http" || url->scheme() == "https")
                                            && !AppConfig::isOrvelWeb(url)) {
        if (isCanvasRelated(*url)) {
            if (app_)
                app_->openCanvasTab(*url, std::nullopt, true);
        } else {
            platform_.uriOpener().openInBrowser(*url);
        }
        return;
    }
    // The address is not logged: a hand-off address carries a sign-in code.
    Log::write("warn", "The main window's page didn't load: " + failure.message);
    webView_->loadHTML(LoadErrorPage::html(failure.message, webURL("/home").text()), "");
}

void MainWindowController::retryIfAbandoned(const std::string& url)
{
    // The engine now and then cancels a page of the web app before it
    // starts, with nothing in its place: the window would stay blank. When
    // no other load follows, the page is asked for once more.
    auto page = Url::parse(url);
    // An address already retried is not tried again, so an engine that keeps cancelling it cannot
    // cause an endless loop.
    if (!AppConfig::isOrvelWeb(page) || retried_ == url)
        return;
    WeakGuard guard(self_);
    auto check = [](WeakGuard guard, std::string url) -> Task<void> {
        // Gives a replacing load 300 ms to begin. If something is loading by then, or another page
        // is shown, the cancellation was an ordinary change of page and nothing is done.
        co_await sleepFor(std::chrono::milliseconds(300));
        auto* self = guard.get();
        if (!self || self->webView_->isLoading())
            co_return;
        auto shown = self->webView_->url();
        if (shown && *shown != "about:blank" && *shown != url)
            co_return;
        // Marked before loading, and loaded directly: loadInView would clear the mark and let the
        // same address be retried without end.
        self->retried_ = url;
        self->webView_->load(url);
    };
    spawn(check(guard, url));
}

// ---------------------------------------------------------------------------
// The page bridge

Task<std::optional<std::string>> MainWindowController::handleBridge(std::string type, Json payload, BridgeFrame frame)
{
    // Answers one request from the page by its type. Known commands reply ok even when there is no
    // app delegate to act on them, so ok means received and not done.
    static const std::string ok = R"({"ok":true})";
    // Only the main frame counts, over https and on one of the app's web hosts. A request from an
    // embedded frame or another site gets no answer and has no effect.
    bool trusted = frame.mainFrame && frame.url && frame.url->rawScheme() == "https"
                   && AppConfig::webHosts().count(toLower(frame.url->host()));
    if (!trusted)
        co_return std::nullopt;

    if (type == "extension.external") {
        auto message = payload.find("message");
        // The extension is told the address the web view shows, not one the payload claims.
        // Without a message or a readable address nothing is delivered.
        auto pageText = webView_->url();
        auto page = pageText ? Url::parse(*pageText) : std::nullopt;
        if (message == payload.end() || !page)
            co_return std::nullopt;
        ExtensionRuntime& runtime = runtime_;
        co_return co_await runtime.deliverExternal(json::serialize(*message), *page);
    }
    if (type == "canvas.connect") {
        if (app_)
            app_->connectCanvas();
        co_return ok;
    }
    if (type == "canvas.open") {
        // A missing, non-string or unparsable address, or one that is not Canvas, opens Canvas in
        // general instead of a given tab.
        std::optional<Url> url;
        if (auto it = payload.find("url"); it != payload.end() && it->is_string())
            url = Url::parse(it->get<std::string>());
        if (app_) {
            if (url && isCanvasRelated(*url))
                app_->openCanvasTab(*url, std::nullopt, true);
            else
                app_->openCanvas();
        }
        co_return ok;
    }
    if (type == "canvas.status") {
        ExtensionRuntime& runtime = runtime_;
        // A failure in the runtime becomes an empty answer, so the exception does not leave the
        // coroutine.
        try {
            co_return co_await runtime.host("canvasState", {});
        } catch (...) {
            co_return std::nullopt;
        }
    }
    if (type == "screen.ask") {
        if (app_)
            app_->askAboutScreen();
        co_return ok;
    }
    if (type == "computer.prompt") {
        // The task stays empty unless the page sent a string, and the prompt then opens without
        // one.
        std::optional<std::string> task;
        if (auto it = payload.find("task"); it != payload.end() && it->is_string())
            task = it->get<std::string>();
        if (app_)
            app_->showComputerPrompt(task);
        co_return ok;
    }
    if (type == "nav.hide") {
        // The facts are fetched again only when hide reports true.
        if (sidebar_->hide(WebBridge::hiddenPaths(payload)))
            sidebar_->refreshFacts(true);
        co_return ok;
    }
    if (type == "web.signedOut") {
        // Started without waiting, so the page gets its empty answer at once and sign-out
        // continues separately.
        spawn(account_.signOut());
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

// ---------------------------------------------------------------------------
// Probe

bool MainWindowController::showAccountMenu(bool shown) { return sidebarView_ && sidebarView_->showMenu(shown); }

bool MainWindowController::accountMenuShown() const { return sidebarView_ && sidebarView_->menuShown(); }

// A snapshot of the sidebar as JSON, read from the model and the window without changing either.
Json MainWindowController::debugSidebar() const
{
    const SidebarModel& model = *sidebar_;
    Json groups = Json::array();
    for (const auto& group : model.shownGroups()) {
        Json rows = Json::array();
        for (const auto& item : group.items)
            rows.push_back(item.id);
        groups.push_back({{"id", group.id}, {"rows", rows}});
    }
    Json you = Json::array();
    for (const auto& item : model.shownYou())
        you.push_back(item.id);
    Json chats = Json::array();
    for (const auto& chat : model.chats())
        chats.push_back({{"id", chat.id}, {"title", chat.title}});
    Json hidden = Json::array();
    for (const auto& key : model.hidden()) // sorted
        hidden.push_back(key);
    // Special values stand in for what is absent: width 0 while collapsed, rows -1 when there is
    // no sidebar view, and an empty selection when nothing is selected.
    return Json{{"collapsed", window_->sidebarCollapsed()},
                {"width", window_->sidebarCollapsed() ? 0 : window_->sidebarWidth()},
                {"rows", sidebarView_ ? sidebarView_->listRows() : -1},
                {"selection", model.selection().value_or("")},
                {"hidden", hidden},
                {"facts", model.facts().toJSON()},
                {"groups", groups},
                {"you", you},
                {"unread", model.unread()},
                {"chats", chats}};
}

} // namespace orvel
