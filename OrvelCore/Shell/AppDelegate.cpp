#include "OrvelCore/Shell/AppDelegate.h"

#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/MainWindow/BackgroundSync.h"
#include "OrvelCore/Settings/UpdatePrompter.h"
#include "OrvelCore/Settings/Updates.h"
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Settings/DebugProbe.h"
#include "OrvelCore/Settings/SettingsWindow.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Shell/AppResources.h"
#include "OrvelCore/Shell/DockBadge.h"
#include "OrvelCore/Shell/Keychain.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Foundation/Log.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace orvel {

AppDelegate::AppDelegate(Platform& platform, Settings& defaults)
    : platform_(platform), defaults_(defaults), alive_(std::make_shared<bool>(true))
{
}

AppDelegate::~AppDelegate() { *alive_ = false; }

namespace {

void writeTo(FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::string usage()
{
    return "Usage:\n"
           "  orvel [OPTION…] [URL…]\n"
           "\n"
           "Orvel, the study assistant. A URL of the " + std::string(AppConfig::callbackScheme) +
           " scheme is handed to the Orvel that is running.\n"
           "\n"
           "Options:\n"
           "  -h, --help                 Show these options and exit\n"
           "  --version                  Show the version and exit\n"
           "  --render-iconset FOLDER    Draw the application's icon set into FOLDER and exit\n";
}

} // namespace

std::optional<int> AppDelegate::handleCommandLine(const std::vector<std::string>& arguments,
                                                  const IconsetWriter& writer)
{
    // Options are read in order, as GTK programs read theirs; the first one
    // that ends the program decides. Other arguments are URLs for the
    // application, and "--" ends the options.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            break;
        if (argument.size() < 2 || argument[0] != '-')
            continue;
        if (argument == "--help" || argument == "-h" || argument == "-?") {
            writeTo(stdout, usage());
            return 0;
        }
        if (argument == "--version") {
            writeTo(stdout, std::string(AppConfig::appName) + " " + AppConfig::version() + "\n");
            return 0;
        }
        std::optional<std::string> folder;
        if (argument == "--render-iconset") {
            // As the last argument it is ignored, and the program starts.
            if (i + 1 >= arguments.size())
                continue;
            folder = arguments[i + 1];
        } else if (argument.rfind("--render-iconset=", 0) == 0) {
            folder = argument.substr(std::string("--render-iconset=").size());
        }
        if (folder) {
            if (!writer) {
                writeTo(stderr, "Could not draw the icon: this build of Orvel has no icon writer.\n");
                return 1;
            }
            try {
                writer(std::filesystem::absolute(*folder));
                return 0;
            } catch (const std::exception& e) {
                writeTo(stderr, std::string("Could not draw the icon: ") + e.what() + "\n");
                return 1;
            }
        }
        writeTo(stderr, "orvel: unknown option " + argument + "\nRun “orvel --help” to see the options.\n");
        return 2;
    }
    return std::nullopt;
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (launchStarted_)
        return;
    launchStarted_ = true;

    // A folder the web engine cannot use would end the program before any
    // window: say which, and quit, before anything is built.
    if (auto problem = platform_.prepare()) {
        Log::write("error", "Orvel couldn't start: " + *problem);
        platform_.application().runAlert("Orvel couldn't start", *problem, [this] { terminate(); });
        return;
    }

    installMainMenu();
    keychain_ = std::make_unique<Keychain>(AppConfig::bundleID, platform_.secretStore());
    // The items the launch reads from the keychain (the extension's secrets,
    // the kept Canvas cookies) are read in the background while the web
    // engine's network side starts: its first process spawns here.
    std::vector<std::string> launchItems(ExtensionStorage::secretKeys().begin(), ExtensionStorage::secretKeys().end());
    launchItems.push_back(CookieJar::keychainAccount);
    keychain_->readAhead(launchItems);
    CookieStore& cookieStore = platform_.cookieStore();
    storage = std::make_unique<ExtensionStorage>(AppConfig::supportDirectory(), *keychain_);
    cookies = std::make_unique<CookieJar>(cookieStore);
    proxy = std::make_unique<NetProxy>(*cookies);
    proxy->adjust = &ExtensionRuntime::adjustRequest;

    try {
        runtime = std::make_unique<ExtensionRuntime>(
            *storage, defaults_, platform_.webViews(),
            ExtensionRuntime::Resources{AppResources::extensionFolder(), AppResources::hostFolder()}, nullptr,
            proxy.get());
    } catch (const std::exception& e) {
        Log::write("error", std::string("The extension runtime could not be built: ") + e.what());
        platform_.application().runAlert("Orvel couldn't start", e.what(), [this] { terminate(); });
        return;
    }
    runtime->delegate = this;
    runtime->urlOpener = &platform_.uriOpener();
    runtime->activateApp = [this] { platform_.application().activate(); };
    // Proxied requests carry and keep cookies only for the student's Canvas
    // site and the hosts the extension may reach.
    cookies->sites = [rt = runtime.get()](const Url& url) { return rt->isCanvasRelated(url); };
    // The background page's web process is the slowest part of starting:
    // it starts now and gets ready while everything else is built. The page
    // itself runs only when the start-up task starts the runtime.
    runtime->prepareBackground();

    account = std::make_unique<AccountController>(*runtime, platform_.http());
    account->openInBrowser = [this](const Url& url) { platform_.uriOpener().openInBrowser(url); };
    account->activateApp = [this] { platform_.application().activate(); };
    if (!callbackHandler)
        callbackHandler = [this](const Url& url) { return account->handleCallback(url); };

    buildMainWindow();
    popup = std::make_unique<PopupController>(*runtime, this, platform_);
    registerPopupDebugHooks();
    // "Ask About My Screen" takes Ctrl+Alt+L before "Let Orvel Do It" takes
    // Ctrl+Alt+K.
    startScreenContext();
    buildComputerUse();
    installStatusItem();
    account->onStateChange = [this](const AccountController::State& from, const AccountController::State& to) {
        accountChanged(from, to);
    };
    // The account's first state reaches no hook: Sign Out follows it now.
    updateSignOutItem();
    buildBackgroundSync();

    std::weak_ptr<bool> alive = alive_;
    storage->addObserver([this, alive](const StorageChanges& changes, ExtensionStorage::Area area) {
        if (auto a = alive.lock(); a && *a)
            syncStateChanged(changes, ExtensionStorage::name(area));
    });

    mainWindow->showWindow();
    mainWindow->refreshForAccount(std::nullopt);
    registerDebugHooks();
    registerSettingsHooks();
    probe = DebugProbe::fromEnvironment(debug, alive_);
    buildUpdates();

    spawn(startUp());
    spawn(keepCookiesEvery(alive_, cookieInterval));
}

Task<void> AppDelegate::startUp()
{
    // The extension's requests go out with the same User-Agent as Canvas tabs.
    std::string agent = platform_.webViews().userAgent(runtime->canvasConfiguration());
    if (!agent.empty())
        proxy->userAgent = agent;
    co_await cookies->restoreSessionCookies(*keychain_);
    runtime->start();
    dockBadge = std::make_unique<DockBadge>(*runtime, *account, platform_.dockTile());
    backgroundSync->start(platform_.wakeWatcher());
    launched = true;
    auto queued = std::exchange(pendingURLs, {});
    for (auto& url : queued) {
        if (url.scheme() == AppConfig::callbackScheme)
            co_await handle(url);
    }
}

Task<void> AppDelegate::keepCookiesEvery(std::weak_ptr<bool> alive, std::chrono::milliseconds interval)
{
    // The task starts on a later turn of the main loop, when the delegate
    // may be gone: nothing of it is read before the check.
    for (;;) {
        co_await sleepFor(interval);
        auto a = alive.lock();
        if (!a || !*a || terminationAnswered_)
            co_return;
        // Until the start-up task has restored the kept cookies, keeping
        // would write an incomplete set over them.
        if (!launched)
            continue;
        co_await cookies->keepSessionCookies(*keychain_);
    }
}

void AppDelegate::accountChanged(const AccountController::State& from, const AccountController::State& to)
{
    if (to.kind == AccountController::State::Kind::signedOut) {
        if (from.isSignedIn())
            forgetWebSession();
        closePopup();
    }
    mainWindowAccountChanged(from, to);
    updateSignOutItem();
}

void AppDelegate::forgetWebSession()
{
    platform_.webViews().removeWebsiteData(AppConfig::serviceDomain(), nullptr);
}

void AppDelegate::terminate()
{
    if (applicationShouldTerminate() == TerminateReply::now)
        platform_.application().quit();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows)
        showMainWindow();
    return true;
}

void AppDelegate::showMainWindow()
{
    if (!mainWindow)
        return;
    mainWindow->showWindow();
    platform_.application().activate();
}

void AppDelegate::applicationOpen(const std::vector<Url>& urls)
{
    for (const auto& url : urls) {
        if (!launched) {
            pendingURLs.push_back(url);
            continue;
        }
        spawn(handle(url));
    }
}

Task<void> AppDelegate::handle(Url url)
{
    if (url.scheme() != AppConfig::callbackScheme || !callbackHandler)
        co_return;
    co_await callbackHandler(url);
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate()
{
    if (terminationAnswered_)
        return TerminateReply::later;
    terminationAnswered_ = true;
    // What the extension changed last reaches the disk before anything else.
    if (storage && storage->saveScheduled())
        storage->save();
    if (!cookies)
        return TerminateReply::now;
    spawn(quitSequence());
    // However the saves go, the program ends within the time limit: a locked
    // keyring must not keep it from quitting.
    std::weak_ptr<bool> alive = alive_;
    auto limit = [](AppDelegate* self, std::weak_ptr<bool> alive, std::chrono::milliseconds wait) -> Task<void> {
        co_await sleepFor(wait);
        if (auto a = alive.lock(); a && *a) {
            Log::write("warn", "Quitting before the session was saved: the save took too long.");
            self->finishTermination();
        }
    };
    spawn(limit(this, alive, quitTimeLimit));
    return TerminateReply::later;
}

Task<void> AppDelegate::quitSequence()
{
    std::weak_ptr<bool> alive = alive_;
    co_await cookies->keepSessionCookies(*keychain_);
    if (auto a = alive.lock(); a && *a)
        finishTermination();
}

void AppDelegate::finishTermination()
{
    if (terminationReplied_)
        return;
    terminationReplied_ = true;
    platform_.application().replyToTerminate(true);
}

void AppDelegate::syncStateChanged(const StorageChanges& changes, const std::string& area)
{
    if (area == "session" || changes.empty())
        return;
    auto it = changes.find("orvelSyncState");
    if (it == changes.end())
        return;
    std::string status;
    if (const auto& value = it->second.newValue; value && value->is_object())
        status = json::stringOr(*value, "status");

    if (status == "running") {
        if (!syncActivity)
            syncActivity = platform_.application().inhibit("Syncing Canvas");
    } else if (syncActivity) {
        platform_.application().uninhibit(*syncActivity);
        syncActivity.reset();
    }
    // A finished sync means the student is signed in to Canvas again.
    if (status == "done" && backgroundSync && backgroundSync->needsCanvasSignIn())
        backgroundSync->setNeedsCanvasSignIn(false);
}

// ---------------------------------------------------------------------------
// Window and URL routing.

void AppDelegate::open(const Url& url, ExtensionRuntime& from)
{
    switch (from.destination(url)) {
    case ExtensionRuntime::Destination::extensionPage:
        openPage(url);
        break;
    case ExtensionRuntime::Destination::webApp:
        runtimeOpenInMainWindow(url);
        break;
    case ExtensionRuntime::Destination::canvas:
        openCanvasTab(url, std::nullopt, true);
        break;
    case ExtensionRuntime::Destination::browser:
        platform_.uriOpener().openInBrowser(url);
        break;
    }
}

void AppDelegate::openCanvas()
{
    if (!canvasWindows.empty()) {
        bringForward(*canvasWindows.back());
        return;
    }
    if (runtime)
        if (auto origin = runtime->canvasOrigin()) {
            openCanvasTab(*origin, std::nullopt, true);
            return;
        }
    connectCanvas();
}

void AppDelegate::connectCanvas()
{
    if (!runtime)
        return;
    bool knowsUser = storage && storage->value("orvelCanvasUser").has_value();
    auto origin = runtime->canvasOrigin();
    if (knowsUser && origin) {
        if (!canvasWindows.empty())
            bringForward(*canvasWindows.back());
        else
            openCanvasTab(*origin, std::nullopt, true);
        return;
    }
    openPage(ExtensionRuntime::welcomeURL());
}

WebView* AppDelegate::computerBrowser()
{
    if (!runtime)
        return nullptr;
    CanvasWindowController* taken = nullptr;
    if (runtime->activeTabID)
        for (auto& controller : canvasWindows)
            if (controller->tabID == *runtime->activeTabID) {
                taken = controller.get();
                break;
            }
    if (!taken) {
        if (canvasWindows.empty()) {
            // A new active tab is made key and brought forward as it opens.
            auto origin = runtime->canvasOrigin();
            openCanvasTab(origin ? *origin : *Url::parse(searchHomePage), std::nullopt, true);
            return canvasWindows.empty() ? nullptr : &canvasWindows.back()->webView();
        }
        taken = canvasWindows.back().get();
    }
    bringForward(*taken);
    return &taken->webView();
}

void AppDelegate::runtimeSetBadge(const std::string& text)
{
    extensionBadge = text;
    refreshBadge();
}

Task<std::string> AppDelegate::runtimeSignInWithBrowser()
{
    if (!account)
        throw RuntimeError("Orvel isn't ready to sign in yet.");
    co_return co_await account->signInWithBrowserAndWait();
}

} // namespace orvel
