#pragma once

#include "OrvelCore/ExtensionHost/AlarmScheduler.h"
#include "OrvelCore/ExtensionHost/ContentScriptRule.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntimeDelegate.h"
#include "OrvelCore/ExtensionHost/ExtensionSchemeHandler.h"
#include "OrvelCore/ExtensionHost/UrlClassifier.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/ExtensionHost/ExtensionTab.h"
#include "OrvelCore/ExtensionHost/StorageChange.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Settings.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/UriOpener.h"
#include "OrvelCore/Platform/WebView.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvel {

// Hosts the extension inside the program: reads its manifest, runs its
// background page in a hidden web view, gives every extension context its
// configuration, and answers the browser-API calls that the host shim sends
// to the "orvelExt" handler. Everything runs on the main thread.
class ExtensionRuntime {
public:
    static constexpr const char* extensionID = "nbbggnkalgpinopndkcfodlpkfepakdj";
    static constexpr const char* schemeBase = "orvel-ext://extension/";
    static constexpr const char* extensionOrigin = "orvel-ext://extension";
    static const Url& backgroundURL();
    static const Url& popupURL();
    static const Url& welcomeURL();
    static const Url& optionsURL();

    // The calling context of a bridge message.
    struct TabRecord {
        int id = 0;
        ExtensionTab* tab = nullptr; // cleared when the tab closes or its window goes away
        std::string url;
        std::string title;
        std::string status = "loading";
        bool injected = false;
        bool failed = false; // the current load failed: the document is an error page
    };
    // It names its view by id, never by address: a call may outlive the
    // view that made it.
    struct Context {
        enum class Kind { page, content, background } kind;
        WebView::Id webView = 0;              // the calling view
        std::shared_ptr<TabRecord> tab;       // content
        std::string url;                      // page: its document's URL when it called
        std::weak_ptr<const void> lifetime;   // expires with the calling view
    };

    // One end of a port.
    struct Endpoint {
        WebView::Id webView = 0;
        ContentWorld world = ContentWorld::page;
    };
    struct Port {
        std::string id;
        Endpoint opener;
        Endpoint receiver;
    };

    // The paths the runtime reads the extension and host files from.
    struct Resources {
        std::filesystem::path extensionRoot;
        std::filesystem::path hostRoot;
    };

    // Throws when the manifest cannot be read.
    // `proxy` answers the extension's network requests ("/__net/"); without
    // one they fail.
    ExtensionRuntime(ExtensionStorage& storage, Settings& defaults, WebViewFactory& webViews, Resources resources,
                     std::shared_ptr<AlarmScheduler::Timers> alarmTimers = nullptr, NetHandoff* proxy = nullptr);
    ~ExtensionRuntime();
    ExtensionRuntime(const ExtensionRuntime&) = delete;
    ExtensionRuntime& operator=(const ExtensionRuntime&) = delete;

    ExtensionRuntimeDelegate* delegate = nullptr;

    // Set-up and the background page.
    // Makes the background page's view and starts loading it, so that its
    // web process starts up while the rest of the program is built; the
    // page's document is held back until `start`, so nothing of the
    // extension runs before then. Optional: `start` alone does both.
    void prepareBackground();
    // Lets the background page run: hands it its document (or loads it).
    void start();
    WebViewConfiguration extensionConfiguration(const std::string& kind) const;
    WebViewConfiguration canvasConfiguration() const;
    std::string configScript(const std::string& kind) const;
    Completion<> waitForBackground();
    void backgroundDidLoad();
    void fireLaunchEvents();
    void backgroundProcessTerminated();
    std::optional<std::string> extensionFileSource(const std::string& path) const;

    // Where URLs belong.
    using Destination = UrlClassifier::Destination;
    std::optional<Url> canvasOrigin() const { return classifier_->canvasOrigin(); }
    bool isCanvasURL(const Url& url) const { return classifier_->isCanvasURL(url); }
    std::set<std::string> canvasHosts() const { return classifier_->canvasHosts(); }
    bool isCanvasRelated(const Url& url) const { return classifier_->isCanvasRelated(url); }
    Destination destination(const Url& url) const { return classifier_->destination(url); }

    // Extension pages (popup, page windows): messages from them are accepted
    // only while they are registered. A page stays inside the extension: it
    // may load the extension's own pages and about:blank; any other address
    // goes to `elsewhere` (its opener's routing), or nowhere without one.
    void addPage(WebView& page, std::function<void(const Url&)> elsewhere = nullptr);
    void removePage(WebView& page);
    static bool isExtensionDocument(const std::string& url);
    static bool pageMayNavigate(const std::string& url);

    // Canvas tabs.
    int registerTab(ExtensionTab& tab);
    std::shared_ptr<TabRecord> tabRecord(int id) const;
    Json tabJSON(const TabRecord& record) const;
    bool isActive(const TabRecord& record) const;
    std::optional<int> activeTabID;
    // Pushes the active tab's badge text (or the text for every tab) to the shell.
    void refreshBadge();

    // What the Canvas windows report about their web views. Each does nothing
    // for a web view that is not a registered tab.
    void tabURLChanged(WebView& webView);
    void tabTitleChanged(WebView& webView);
    void tabActivated(WebView& webView);
    void tabClosed(WebView& webView);
    void tabCommitted(WebView& webView);
    void tabFinished(WebView& webView);
    // A failed main-frame load: the tab is complete, but no content script
    // runs in the error page and no completed load of the URL is reported.
    void tabFailed(WebView& webView);
    // The tab's window object is going away without having closed: its record
    // stays, without a tab, and every call that needs the window skips it.
    void tabDestroyed(ExtensionTab& tab);

    // The tab under `id`, or the active tab when no id is given.
    std::shared_ptr<TabRecord> record(std::optional<int> id) const;
    const std::map<int, std::shared_ptr<TabRecord>>& tabs() const { return tabs_; }
    // Stands for a URL that opened somewhere other than a Canvas tab.
    static Json placeholderTab(const Url& url);
    Json queryTabs(const Json& query) const;
    Json createTab(const Json& properties);
    std::shared_ptr<TabRecord> updateTab(const Json& arguments);
    void tabEvent(const std::string& name, const Json& arguments);
    // The tabs.*, windows.* and scripting.* calls of the call table; nothing
    // when `op` is none of them.
    std::optional<Task<std::optional<std::string>>> tabCall(const std::string& op, const Json& args);

    // Opens URLs that belong to neither the extension, the service nor
    // Canvas in the default browser; set by the shell.
    UriOpener* urlOpener = nullptr;

    // Content scripts and scripting.
    struct RegisteredScript {
        ContentScriptRule rule;
        Json json; // the registration exactly as the extension sent it
    };
    std::map<std::string, RegisteredScript> registeredScripts;
    // The manifest's rules in manifest order, then the registered ones.
    std::vector<ContentScriptRule> contentScriptRules() const;
    void injectContentScripts(TabRecord& record, const Url& url, WebView& webView);
    Task<std::optional<std::string>> executeScript(Json args);
    // The web view of a tab that scripts may run in; throws "No tab with id"
    // (showing `shownID`) when the tab or its window is gone.
    WebView& scriptTarget(int tabID, const std::string& shownID) const;
    void registerScripts(const Json& args);
    void unregisterScripts(const Json& args);
    Json registeredScriptsJSON(const Json& args) const;

    // The script bridge: every "orvelExt" message of every extension context.
    // Routes a view's "orvelExt" messages into the bridge.
    void attachBridge(WebView& webView);
    void didReceiveScriptMessage(WebView& webView, ContentWorld world, const Json& body,
                                 std::unique_ptr<ScriptReply> reply);
    std::optional<Context> context(WebView& webView, ContentWorld world) const;
    // Deeper bridge arguments are refused before they are parsed.
    static constexpr size_t maxArgumentDepth = 1000;
    // A "log" message is cut to this many bytes.
    static constexpr size_t maxLogBytes = 16 * 1024;
    // Text from the extension or its pages as one log line: control
    // characters, line separators and invalid UTF-8 are escaped.
    static std::string logText(std::string_view text);
    // The secret that the host scripts send with every bridge message. Only
    // the top frame of the extension's own documents gets it, so a frame of
    // another origin inside an extension page cannot use the bridge.
    const std::string& bridgeKey() const { return bridgeKey_; }
    std::optional<std::string> handleSync(const std::string& op, const Json& args, const Context& from);
    // Answers in text that may still be the engine's (a background's answer
    // to a page's message), so that it crosses back unconverted.
    Task<std::optional<ScriptText>> handle(std::string op, Json args, Context from);
    static ExtensionStorage::Area area(const Json& args);

    // Messaging.
    Task<std::optional<ScriptText>> sendMessage(std::string message, Context from);
    Task<std::optional<std::string>> answerInApp(std::string message);
    // `sender` is the sender record's JSON text.
    Task<std::optional<ScriptText>> deliver(std::string which, std::string message, std::string sender,
                                            WebView* target, ContentWorld world);
    Task<Json> sendAsPage(Json message);
    Task<std::string> host(std::string name, std::vector<Json> arguments);
    Task<std::optional<std::string>> deliverExternal(std::string message, Url pageURL);
    Json sender(const Context& context) const;
    void run(const std::string& script, WebView* target, ContentWorld world);
    void run(const std::string& script, WebView::Id target, ContentWorld world);
    Task<std::string> callString(std::string body, Json arguments, WebView* target, ContentWorld world);
    // The same, leaving the text unread. `constants` are further arguments
    // that repeat from call to call and are not secret (see
    // `WebView::callTextFunction`).
    Task<ScriptText> callText(std::string body, Json arguments, WebView* target, ContentWorld world,
                              Json constants = Json::object());

    // Ports and event broadcasts.
    void connectPort(const std::string& id, const Context& from, const std::string& name);
    void postPort(const std::string& id, const std::string& message, const Context& from);
    void disconnectPort(const std::string& id, const Context& from);
    void contextEnded(WebView& webView);
    void runtimeEvent(const std::string& name, const Json& arguments);
    void broadcastStorage(const StorageChanges& changes, ExtensionStorage::Area area);
    static std::string eventScript(const std::string& callback, const std::vector<std::string>& arguments);

    // The request hook of the network proxy: extends the app-session POST.
    static void adjustRequest(const std::string& method, const std::string& url, std::optional<std::string>& body);

    // Read by other components and tests.
    ExtensionStorage& storage() { return storage_; }
    NetHandoff* proxy() const { return proxy_; }
    // The world that content scripts run in ("orvel-extension").
    static const char* world() { return contentWorldName(ContentWorld::extension); }
    // Brings the program to the front (set by the shell).
    std::function<void()> activateApp;
    AlarmScheduler& alarms() { return *alarms_; }
    const std::vector<ContentScriptRule>& manifestRules() const { return manifestRules_; }
    WebView* background() const { return background_.get(); }
    bool backgroundReady() const { return backgroundReady_; }
    // The prepared background page has asked for its document, which waits
    // for `start`.
    bool backgroundDocumentHeld() const;
    const Json& manifest() const { return manifest_; }
    const std::string& extensionVersion() const { return extensionVersion_; }
    const std::string& manifestJSON() const { return manifestJSON_; }
    const std::map<std::string, Port>& ports() const { return ports_; }
    const std::optional<std::string>& pagePolicy() const { return pagePolicy_; }
    const ExtensionSchemeHandler& schemeHandler() const { return *schemeHandler_; }
    bool suppressWelcomeOnInstall = false;
    std::map<int, std::string> badges;
    std::string badgeEverywhere;

private:
    WebView* liveView(WebView::Id id) const;
    std::unique_ptr<WebView> makeBackgroundView();
    void backgroundLoadFailed(const std::string& error);
    Task<void> reloadBackgroundLater(double delay, std::weak_ptr<bool> alive);
    void endBackgroundPorts();
    void presentTab(TabRecord& record);
    Json storageGet(const Json& args);

    ExtensionStorage& storage_;
    Settings& defaults_;
    WebViewFactory& webViews_;
    Resources resources_;
    std::shared_ptr<bool> alive_;

    Json manifest_;
    std::string extensionVersion_;
    std::string manifestJSON_;
    std::string shimSource_;
    std::optional<std::string> pagePolicy_;
    std::vector<ContentScriptRule> manifestRules_;
    std::unique_ptr<AlarmScheduler> alarms_;
    std::unique_ptr<UrlClassifier> classifier_;
    std::unique_ptr<ExtensionSchemeHandler> schemeHandler_;
    NetHandoff* proxy_ = nullptr;

    // The view made by `prepareBackground`, until `start` makes it the
    // background page.
    std::unique_ptr<WebView> preparedBackground_;
    // Its document was lost before `start` (its web process ended).
    bool preparedBackgroundLost_ = false;
    class DocumentGate;
    std::unique_ptr<DocumentGate> gate_;
    std::unique_ptr<WebView> background_;
    bool backgroundReady_ = false;
    std::vector<std::function<void()>> pendingForBackground_;
    WaitList<> readyWaiters_;
    bool launchEventsFired_ = false;

    // What the bridge last worked out about a view's document: whether it
    // is one of the extension's own, and the sender record of its messages.
    // Both follow from the document's address alone, so they are kept for
    // that exact address and worked out again for any other.
    struct CallerDocument {
        std::string url;
        bool own = false;
        std::string sender; // JSON text, made on first use
    };
    bool ownDocument(CallerDocument& document, const std::string& url) const;
    std::string senderText(const Context& context) const;

    struct Page {
        WebView* view;
        std::weak_ptr<const void> lifetime;
        mutable CallerDocument document;
    };
    std::map<WebView::Id, Page> pages_;
    mutable CallerDocument backgroundDocument_;
    std::string bridgeKey_;
    unsigned backgroundRetries_ = 0;
    std::map<int, std::shared_ptr<TabRecord>> tabs_;
    std::map<WebView::Id, int> tabByWebView_;
    int nextTabID_ = 10;
    std::map<std::string, Port> ports_;
};

} // namespace orvel
