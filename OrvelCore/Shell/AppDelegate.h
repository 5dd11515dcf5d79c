#pragma once

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntimeDelegate.h"
#include "OrvelCore/ExtensionHost/StorageChange.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/Platform.h"
#include "OrvelCore/Settings/DebugRegistry.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class MainWindowController;
class MainWindowViews;
class ScreenContextController;
class ComputerUseController;
class UpdateChecker;
class BackgroundSync;
class UpdatePrompter;
class CanvasWindow;
class CanvasWindowController;
class CookieJar;
class NetProxy;
class Keychain;
class ExtensionStorage;
class ExtensionRuntime;
class DockBadge;
class PopupController;
class ExtensionPageWindowController;
class DebugProbe;
class SettingsWindowController;

// The application's delegate: builds every long-lived component when
// launching finishes, owns them for the life of the process, receives the
// URLs sent to the program and runs the quit sequence. It also decides
// where every window and URL goes: extension pages, the service's web app
// in the main window, Canvas pages in Canvas windows (the extension's tabs)
// and everything else in the default browser.
class AppDelegate : public ExtensionRuntimeDelegate, public ApplicationDelegate {
public:
    using TerminateReply = ApplicationDelegate::TerminateReply;

    // Writes the application icon set into a folder; throws on failure.
    using IconsetWriter = std::function<void(const std::filesystem::path&)>;

    AppDelegate(Platform& platform, Settings& defaults);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Reads the options among the arguments: "--help" and "--version" print
    // and give 0; "--render-iconset FOLDER" writes the icon set and gives 0,
    // or 1 after printing "Could not draw the icon: ..." (also when there is
    // no writer); an unknown option is reported and gives 2. Returns nothing
    // when the program is to start (a trailing "--render-iconset" is
    // ignored); the remaining arguments are URLs for the application.
    static std::optional<int> handleCommandLine(const std::vector<std::string>& arguments,
                                                const IconsetWriter& writer);

    // ApplicationDelegate
    void applicationDidFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    TerminateReply applicationShouldTerminate() override;
    void applicationOpen(const std::vector<Url>& urls) override;

    void showMainWindow();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    Task<void> handle(Url url);

    // Extension storage observer: holds an inhibitor while a Canvas sync runs.
    void syncStateChanged(const StorageChanges& changes, const std::string& area);

    // The longest the quit sequence waits for its saves before it quits anyway.
    std::chrono::milliseconds quitTimeLimit{5000};

    // Handles "orvel-mac" callback URLs; set by the account component.
    std::function<Task<void>(const Url&)> callbackHandler;

    // Routing.
    // Opens a URL that a popup or an extension page asked for, where the
    // runtime says it belongs.
    void open(const Url& url, ExtensionRuntime& from);
    // Brings the last Canvas window forward, or opens Canvas at the
    // student's Canvas site, or else asks to connect Canvas.
    void openCanvas();
    // Opens Canvas when the extension knows the student's Canvas account,
    // otherwise the extension's welcome page.
    void connectCanvas();
    // The web view in which the computer-use agent works in the browser: the
    // active Canvas tab, else the last Canvas window, else a new tab.
    WebView* computerBrowser();
    // A Canvas tab is closing: it leaves `canvasWindows`.
    void canvasWindowClosed(CanvasWindowController& controller);
    // A Canvas page's pop-up: a new shown tab in a view related to the
    // configuration's opener; its web view, or nullptr when none was made
    // (AppDelegateCanvas.cpp).
    WebView* openCanvasPopup(const WebViewConfiguration& configuration);
    // An extension-page window is closing: it leaves `pageWindows`.
    void pageWindowClosed(ExtensionPageWindowController& controller);

    // The action popup. `anchor`: where the status item was activated, in
    // screen coordinates; without one the popup goes where it was last
    // anchored, else to the top right of the screen.
    void showPopup(std::optional<ScreenPoint> anchor = std::nullopt);
    void closePopup();
    // The status item's click: closes the popup when it is shown (or was
    // closed by that very click taking its focus), else shows it.
    void togglePopup(std::optional<ScreenPoint> anchor = std::nullopt);

    // ExtensionRuntimeDelegate
    void runtimeShowPopup() override;
    void openPage(const Url& url) override;
    void openCanvasTab(const std::optional<Url>& url, const std::optional<WebViewConfiguration>& configuration,
                       bool active) override;
    void runtimeOpenInMainWindow(const Url& url) override;
    void runtimeSetBadge(const std::string& text) override;
    Task<std::string> runtimeSignInWithBrowser() override;

    // The main window (AppDelegateMainWindow.cpp).
    // Explains that Google's sign-in needs the browser and, when the student
    // agrees, opens the page signed in there.
    void openInBrowserForGoogle(const std::string& path);
    void showComputerPrompt(const std::optional<std::string>& prefill);
    // Menu actions that target the main window.
    void goHome();
    void newChat();
    void reloadPage();
    void goBack();
    void goForward();
    void zoomIn();
    void zoomOut();
    void actualSize();
    void signOut();
    void openHelp();
    void openPrivacy();
    void openTerms();
    // The web view the zoom actions change: the page of the focused Canvas
    // or extension-page window, else the main window's.
    WebView* activeWebView();
    // The Canvas tab shown in the focused Canvas window, if that window has
    // the focus; the history actions go to it rather than the main window.
    CanvasWindowController* keyCanvasTab();
    // Menus, the tray item and its badge (AppDelegateMenus.cpp).
    void installMainMenu();
    void installStatusItem();
    // A left click on the tray item, at the screen point the tray gave.
    void statusItemClicked(std::optional<ScreenPoint> at);
    // Recomputes the tray item's title and tooltip.
    void refreshBadge();
    // Runs a menu action by its name ("showSettings", "syncNow", ...).
    void performMenuAction(const std::string& action);
    // False for the actions whose component is not built yet.
    void toggleOpenAtLogin();
    void syncNow();
    // Shows "Sign Out" only while a student is signed in.
    void updateSignOutItem();
    std::unique_ptr<DockBadge> dockBadge;
    // The tray item's title as last set.
    std::string statusItemTitle_;

    // Where the computer-use agent starts when the student's Canvas site is
    // not known yet.
    static constexpr const char* searchHomePage = "https://duckduckgo.com/";

    // Fields
    std::unique_ptr<ExtensionStorage> storage;
    std::unique_ptr<CookieJar> cookies;
    std::unique_ptr<NetProxy> proxy;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<AccountController> account;
    // The main window's native views (nothing without a display).
    std::unique_ptr<MainWindowViews> mainWindowViews;
    std::unique_ptr<MainWindowController> mainWindow;
    // "Ask About My Screen"; absent where the desktop has no way to read
    // other programs' windows. Built at launch by `startScreenContext`
    // (declared after the account and the main window, which it uses).
    std::unique_ptr<ScreenContextController> screen;
    void startScreenContext();
    // The menus', the toolbar's and the web app's "Ask About My Screen".
    void askAboutScreen();
    std::unique_ptr<ComputerUseController> computer;
    std::unique_ptr<UpdateChecker> updates;
    std::unique_ptr<BackgroundSync> backgroundSync;
    // Told when the Canvas sign-in flag changes (the status item's mark).
    std::function<void()> onCanvasSignInChanged;
    std::unique_ptr<UpdatePrompter> updatePrompt;
    // The settings window with its model; made by the first `showSettings`
    // (AppDelegateSettings.cpp), kept for the life of the process.
    std::unique_ptr<SettingsWindowController> settings;
    void showSettings();
    // The one window that holds the Canvas tabs; made with the first tab.
    std::unique_ptr<CanvasWindow> canvasWindow;
    // The open Canvas tabs, in opening order (declared after the runtime and
    // their window, so they go before both).
    std::vector<std::unique_ptr<CanvasWindowController>> canvasWindows;
    std::unique_ptr<PopupController> popup;
    // The open extension-page windows, in opening order.
    std::vector<std::unique_ptr<ExtensionPageWindowController>> pageWindows;
    // The badge text the extension set for the status item.
    std::string extensionBadge;
    // The last page of the service's site asked for in the main window.
    std::optional<Url> mainWindowURL;
    std::vector<Url> pendingURLs;
    bool launched = false;
    std::optional<uint32_t> syncActivity;

    // The account's state hook.
    void accountChanged(const AccountController::State& from, const AccountController::State& to);
    // Removes the website data of the service's own domain.
    void forgetWebSession();
    // How often the Canvas session cookies are kept in the keychain.
    std::chrono::milliseconds cookieInterval{300000};

    // Developer probe (AppDelegateDebug.cpp). Each component adds its state
    // rows, actions and named views to `debug` at its launch step.
    DebugRegistry debug;
    std::shared_ptr<DebugProbe> probe; // absent unless ORVEL_DEBUG_DIR is set
    Json debugState() { return debug.debugState(); }
    Task<Json> debugAction(std::string name, std::optional<std::string> argument)
    {
        return debug.debugAction(std::move(name), std::move(argument));
    }
    std::vector<DebugWebView> debugWebViews() { return debug.debugWebViews(); }
    WebView* debugWebView(const std::string& name) { return debug.debugWebView(name); }
    std::vector<DebugWindow> debugWindows() { return debug.debugWindows(); }
    std::vector<DebugNativeView> debugNativeViews() { return debug.debugNativeViews(); }

private:
    void buildMainWindow();
    void registerMainWindowDebug();
    void mainWindowAccountChanged(const AccountController::State& from, const AccountController::State& to);
    // The shell's own rows and actions (account, runtime, Canvas windows).
    void registerDebugHooks();
    void registerSettingsHooks();
    void registerPopupDebugHooks();
    void buildComputerUse();
    void buildUpdates();
    void buildBackgroundSync();
    Task<void> startUp();
    Task<void> keepCookiesEvery(std::weak_ptr<bool> alive, std::chrono::milliseconds interval);
    std::unique_ptr<Keychain> keychain_;
    void bringForward(CanvasWindowController& controller);
    void terminate();
    Task<void> quitSequence();
    void finishTermination();

    Platform& platform_;
    Settings& defaults_;
    bool launchStarted_ = false;
    bool terminationAnswered_ = false;
    bool terminationReplied_ = false;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
