#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/MainWindow/MainWindowViews.h"
#include "OrvelCore/MainWindow/SidebarModel.h"
#include "OrvelCore/MainWindow/WebBridge.h"
#include "OrvelCore/Platform/Platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

class AppDelegate;
class AccountController;
class MainWindowController;

// A weak hold on a main window controller, for callbacks and tasks that may
// outlive it.
class WeakGuard {
public:
    explicit WeakGuard(const std::shared_ptr<MainWindowController*>& box) : box_(box) {}
    MainWindowController* get() const
    {
        auto box = box_.lock();
        return box ? *box : nullptr;
    }

private:
    std::weak_ptr<MainWindowController*> box_;
};


class DownloadController;
class ExtensionRuntime;

// The program's main window: the service's web app in a web view beside the
// native sidebar, a toolbar, and the sign-in screen covering the window
// while no account is signed in. It turns account changes into what the
// window shows, opens web-app pages through the signed-in hand-off, asks the
// page to navigate itself before falling back to loads, and decides where
// every navigation, pop-up, download and permission request of the web app
// goes. Closing the window only hides it.
class MainWindowController {
public:
    static constexpr const char* windowAutosave = "OrvelMainWindow";
    static constexpr const char* splitAutosave = "OrvelMainSplit";
    static constexpr int width = 1280;
    static constexpr int height = 860;

    // `views`: nothing on desktops without a display (tests).
    MainWindowController(Platform& platform, ExtensionRuntime& runtime, AccountController& account, AppDelegate* app,
                         Settings& defaults, MainWindowViews* views);
    ~MainWindowController();
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    void showWindow();
    void hideWindow();
    bool isVisible() const;
    MainWindowFrame& window() { return *window_; }
    WebView& webView() { return *webView_; }
    SidebarModel& sidebar() { return *sidebar_; }
    WebBridge& bridge() { return bridge_; }

    void refreshForAccount(const std::optional<std::string>& path);
    void open(const std::string& path);
    void load(const Url& url);
    void navigate(const std::string& path);
    void openChat(const std::string& chatID);
    void showAllChats();
    void newChat();
    void callPage(const std::string& call, const Json& arguments, std::function<void()> otherwise);
    std::optional<std::string> currentPath() const;
    static bool isSignInPage(const std::optional<Url>& url);
    void handleSignInPage(const Url& url);
    void showSignIn();
    void hideSignIn();
    bool signInShown() const { return signInShown_; }
    // The sign-in screen while it covers the window (none without views).
    NativeView* signInScreen() const { return signInView_.get(); }
    bool handingOff() const { return handingOff_ > 0; }

    // View actions of the menus.
    void goBack();
    void goForward();
    void reloadPage();

    // Toolbar actions.
    void openCanvas();
    void askAboutScreen();
    void letOrvelDoIt();

    void windowDidBecomeKey();

    Task<std::optional<std::string>> handleBridge(std::string type, Json payload, BridgeFrame frame);

    // The probe's report of the sidebar.
    Json debugSidebar() const;
    // Opens or closes the sidebar's account menu (the probe's pictures of
    // it); false when the window draws no sidebar.
    bool showAccountMenu(bool shown);
    bool accountMenuShown() const;

    // The window title for a page title: " | Orvel" removed, "Orvel" if empty.
    static std::string windowTitle(const std::string& pageTitle);

    // The navigation rules, as pure tables. `canvas` says whether the
    // extension counts a URL as Canvas.
    enum class ActionRule {
        cancel,       // nothing happens
        allow,
        openExternal, // a mail or phone link, handed to the desktop
        popupHere,    // a pop-up of the web app: loaded in this window
        popupCanvas,  // a pop-up to Canvas: a Canvas tab
        popupGoogle,  // Google's sign-in: the browser, signed in
        popupBrowser, // any other web pop-up: the default browser
    };
    static ActionRule actionRule(const NavigationAction& action, const std::function<bool(const Url&)>& canvas);
    enum class ResponseRule {
        allow,
        download,
        signIn,  // cancelled; the native sign-in takes over
        canvas,  // cancelled; opens in a Canvas tab
        browser, // cancelled; opens in the default browser
    };
    static ResponseRule responseRule(const NavigationResponse& response, const std::function<bool(const Url&)>& canvas);
    // Whether a failed load shows the error page.
    static bool showsErrorPage(const LoadFailure& failure);

    static constexpr const char* googleAccountsHost = "accounts.google.com";

private:
    void build();
    std::string configScript() const;
    void loadInView(const Url& url);
    void layOut();
    void installToolbar();
    void wireSidebar();
    void observe();
    bool decideAction(const NavigationAction& action);
    ResponsePolicy decideResponse(const NavigationResponse& response);
    void loadFailed(const LoadFailure& failure);
    void retryIfAbandoned(const std::string& url);
    bool signedIn() const;
    bool isCanvasRelated(const Url& url) const;
    Task<void> openThroughHandoff(std::string path, WeakGuard guard);
    Url webURL(const std::string& pathAndQuery) const;
    void keepWindowSize(int width, int height);
    void answerPanels();

    Platform& platform_;
    ExtensionRuntime& runtime_;
    AccountController& account_;
    AppDelegate* app_;
    Settings& defaults_;
    MainWindowViews* views_;
    std::shared_ptr<MainWindowController*> self_;
    std::unique_ptr<SidebarModel> sidebar_;
    WebBridge bridge_;
    std::unique_ptr<WebView> webView_;
    // Shared with the view, which holds it weakly: a download that outlives
    // the window finishes without being shown.
    std::shared_ptr<DownloadController> downloads_;
    std::unique_ptr<MainWindowFrame> window_;
    std::unique_ptr<NativeView> sidebarView_;
    std::unique_ptr<NativeView> signInView_;
    std::unique_ptr<NativeView> backdropView_;
    bool signInShown_ = false;
    // Overlapping opens each count: the sign-in page is left alone until
    // the last hand-off has its URL.
    int handingOff_ = 0;
    // The page last asked for again after the engine dropped it.
    std::optional<std::string> retried_;
};

} // namespace orvel
