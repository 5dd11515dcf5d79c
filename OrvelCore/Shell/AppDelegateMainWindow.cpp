// The shell's side of the main window: building it, the account's changes,
// the pages the extension sends there and the menu actions that target it.

#include "OrvelCore/Shell/AppDelegate.h"

#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Shell/AppConfig.h"

#include <algorithm>

namespace orvel {

// Builds the main window with its debug hooks, and carries out what the account, the extension and
// the menus ask of it. Requests for a page show the window first and then load into it, while
// account changes refresh it without showing it. Reload, back and forward go to the Canvas tab in
// front if there is one, otherwise to the main window; zoom also considers extension page windows.
// The window needs the runtime and the account to exist before it is built, since it takes both by
// reference.
void AppDelegate::buildMainWindow()
{
    // The native views are made once and kept by the delegate; views already present are reused.
    // The window gets only a raw pointer, which is null when there are none.
    if (platform_.drawsNativeViews() && !mainWindowViews)
        mainWindowViews = makeGtkMainWindowViews();
    mainWindow = std::make_unique<MainWindowController>(platform_, *runtime, *account, this, defaults_,
                                                        mainWindowViews.get());
    // This must follow the window's creation, since the hooks use `mainWindow` without checking
    // it.
    registerMainWindowDebug();
}

void AppDelegate::registerMainWindowDebug()
{
    debug.addRow("main", [this] { return Json(mainWindow->webView().url().value_or("")); });
    debug.addRow("mainSignInShown", [this] { return Json(mainWindow->signInShown()); });
    // The screen's card, arrangement, focus and note, while it is up.
    debug.addRow("mainSignIn", [this] {
        NativeView* screen = mainWindow->signInScreen();
        // With no sign-in screen up, the row is JSON null instead of a description.
        return screen ? Json(screen->describe()) : Json();
    });
    debug.addRow("sidebar", [this] { return mainWindow->debugSidebar(); });
    debug.addRow("accountMenuShown", [this] { return Json(mainWindow->accountMenuShown()); });
    // A "pages" row that is already registered wins, so this empty list is only a fallback.
    if (!debug.hasRow("pages"))
        // Extension-page windows are not built yet; their component
        // replaces this row with their addresses.
        debug.addRow("pages", [] { return Json::array(); });
    debug.addWebViews(DebugRegistry::mainViews, [this](std::vector<DebugWebView>& out) {
        out.push_back({"main", &mainWindow->webView(), &mainWindow->window(), false});
    });
    debug.addNativeViews(DebugRegistry::signInView, [this](std::vector<DebugNativeView>& out) {
        // The view is listed only while sign-in shows, but its snapshot is taken when the probe
        // asks for it.
        if (mainWindow->signInShown())
            out.push_back({"signin", [this] { return mainWindow->window().overlaySnapshot(); }});
    });

    debug.addSimpleAction("openWeb", [this](const std::optional<std::string>& argument) {
        // A missing or empty argument opens "/home".
        mainWindow->open(argument && !argument->empty() ? *argument : std::string("/home"));
    });
    debug.addSimpleAction("sidebar", [this](const std::optional<std::string>& argument) {
        mainWindow->sidebar().choose(argument);
    });
    debug.addSimpleAction("newChat", [this](const auto&) { mainWindow->newChat(); });
    // Ends the main view's web content process, as a crash would.
    debug.addSimpleAction("killMainWebProcess", [this](const auto&) { mainWindow->webView().terminateWebProcess(); });
    // "close" closes the account menu; anything else opens it.
    debug.addSimpleAction("accountMenu", [this](const std::optional<std::string>& argument) {
        // A missing argument compares as different from "close", so it opens the menu too.
        mainWindow->showAccountMenu(argument != "close");
    });
    debug.addSimpleAction("load", [this](const std::optional<std::string>& argument) {
        if (!argument)
            return;
        // Text that does not parse as an address is ignored, and the page stays.
        if (auto url = Url::parse(*argument))
            mainWindow->load(*url);
    });
}

// Compares the account's state before and after a change to decide whether the page must be
// replaced. Before the window exists there is nothing to update.
void AppDelegate::mainWindowAccountChanged(const AccountController::State& from, const AccountController::State& to)
{
    if (!mainWindow)
        return;
    // The same account learning its e-mail or name has not signed in again:
    // the page the student is on stays.
    if (from.isSignedIn() && to.isSignedIn() && from.userID == to.userID) {
        // Only the sidebar's labels change. Going on to the switch would send the student back to
        // "/home" merely because, say, a name arrived.
        mainWindow->sidebar().account(to.name, to.email);
        return;
    }
    switch (to.kind) {
    case AccountController::State::Kind::signedOut:
        mainWindow->refreshForAccount(std::nullopt);
        break;
    case AccountController::State::Kind::signedIn:
        mainWindow->refreshForAccount(std::string("/home"));
        break;
    // While the account is still starting, the outcome is unknown, so the window is left as it is.
    case AccountController::State::Kind::starting:
        break;
    }
}

void AppDelegate::runtimeOpenInMainWindow(const Url& url)
{
    showMainWindow();
    // The address is recorded even if there is still no window to load it into.
    mainWindowURL = url;
    if (mainWindow)
        mainWindow->load(url);
}

void AppDelegate::openInBrowserForGoogle(const std::string& path)
{
    // The answer may come long after this method has returned, so the callback carries the flag
    // along and checks it before touching `this`.
    std::weak_ptr<bool> alive = alive_;
    platform_.application().runQuestion(
        "Google needs your browser for this",
        "Google doesn't allow its sign-in inside apps. Orvel will open this page in your browser, already signed in, "
        "so you can connect there. It shows up here too once it's done.",
        "Open in browser", "Cancel", [this, alive, path](bool open) {
            auto a = alive.lock();
            if (!open || !a || !*a || !account)
                return;
            // The coroutine takes its values as parameters and captures nothing. Parameters are
            // copied into its frame, while captures would stay in the lambda object, which is
            // destroyed when the callback returns, possibly while the coroutine is still waiting.
            auto task = [](AppDelegate* self, std::weak_ptr<bool> alive, std::string path) -> Task<void> {
                Url url = co_await self->account->signedInWebURL(path);
                // Fetching the signed-in address suspends, and the delegate may go away meanwhile,
                // so the flag is checked a second time.
                if (auto a = alive.lock(); a && *a)
                    self->platform_.uriOpener().openInBrowser(url);
            };
            spawn(task(this, alive, path));
        });
}

void AppDelegate::showComputerPrompt(const std::optional<std::string>& prefill)
{
    if (computer)
        computer->showPrompt(prefill);
    else
        Log::write("info", "Let Orvel Do It is not available yet.");
}

// ---------------------------------------------------------------------------
// Menu actions

void AppDelegate::goHome()
{
    showMainWindow();
    if (mainWindow)
        mainWindow->open("/home");
}

void AppDelegate::newChat()
{
    showMainWindow();
    if (mainWindow)
        mainWindow->newChat();
}

void AppDelegate::reloadPage()
{
    if (auto* tab = keyCanvasTab())
        tab->reloadPage();
    else if (mainWindow)
        mainWindow->reloadPage();
}

void AppDelegate::goBack()
{
    if (auto* tab = keyCanvasTab())
        tab->goBack();
    else if (mainWindow)
        mainWindow->goBack();
}

void AppDelegate::goForward()
{
    if (auto* tab = keyCanvasTab())
        tab->goForward();
    else if (mainWindow)
        mainWindow->goForward();
}

// Gives null when there is no Canvas window or it lacks the focus; callers then fall back to
// another window.
CanvasWindowController* AppDelegate::keyCanvasTab()
{
    // The Canvas window's shown tab is the page in front while that window
    // has the focus.
    return canvasWindow && canvasWindow->frame().isActive() ? canvasWindow->selected() : nullptr;
}

// Picks the view that zooming applies to: the Canvas tab in front, then a focused extension page
// window, then the main window, which is used even without the focus.
WebView* AppDelegate::activeWebView()
{
    if (auto* tab = keyCanvasTab())
        return &tab->webView();
    for (const auto& page : pageWindows)
        if (page->window()->isActive())
            return &page->webView();
    return mainWindow ? &mainWindow->webView() : nullptr;
}

void AppDelegate::zoomIn()
{
    if (auto* view = activeWebView())
        view->setZoom(view->zoom() + 0.1);
}

void AppDelegate::zoomOut()
{
    // Zoom stops at one half: from 0.55 a step down gives 0.5, not 0.45.
    if (auto* view = activeWebView())
        view->setZoom(std::max(0.5, view->zoom() - 0.1));
}

void AppDelegate::actualSize()
{
    if (auto* view = activeWebView())
        view->setZoom(1.0);
}

void AppDelegate::signOut()
{
    // Sign-out runs on its own, so this returns before it has necessarily finished.
    if (account)
        spawn(account->signOut());
}

namespace {
void openSitePage(UriOpener& opener, const char* path)
{
    // The path is joined straight onto the origin, so it must begin with a slash, as "/faq" does.
    if (auto url = Url::parse(AppConfig::webOrigin().origin() + path))
        opener.openInBrowser(*url);
}
} // namespace

void AppDelegate::openHelp() { openSitePage(platform_.uriOpener(), "/faq"); }
void AppDelegate::openPrivacy() { openSitePage(platform_.uriOpener(), "/privacy"); }
void AppDelegate::openTerms() { openSitePage(platform_.uriOpener(), "/terms"); }

} // namespace orvel
