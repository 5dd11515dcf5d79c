/*
 * Runs the extension's background page, builds the web view configurations for its contexts, and
 * keeps the records of pages and Canvas tabs by which views are found again. The constructor
 * checks the resources, reads the manifest and puts a document gate between the web views and the
 * scheme handler. `prepareBackground` may then load the page with its document held; `start`
 * releases it or loads the page itself, and `backgroundDidLoad` runs queued scripts, resumes
 * waiters and fires the launch events. After `start`, a crash or failed load clears
 * `backgroundReady_` and leads to another load. Storage, alarm and background-view callbacks check
 * `alive_` first.
 */
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Foundation/Log.h"

#include <utility>

namespace orvel {

namespace {
const Url& extensionURL(const char* path)
{
    // Leaked on purpose: static URLs used until the process ends.
    auto* url = new Url(*Url::parse(std::string(ExtensionRuntime::schemeBase) + path));
    return *url;
}
} // namespace

// While the background page is only prepared, its document waits here: the
// page's web process starts, but no script of the extension runs before the
// runtime is started (the program may not have restored the student's
// cookies yet). Every other request goes straight to the handler.
class ExtensionRuntime::DocumentGate final : public SchemeRequestHandler {
public:
    // Keeps a reference, so the handler must outlive the gate; the runtime declares
    // `schemeHandler_` before `gate_`, which destroys them in the right order.
    explicit DocumentGate(const ExtensionSchemeHandler& handler) : handler_(handler) {}

    // Holds the request for `url` that the view `view` makes.
    void hold(WebView::Id view, std::string url)
    {
        view_ = view;
        url_ = std::move(url);
    }
    // Passes on a held request, and lets the next one through.
    void open()
    {
        // Disarmed before the held task moves on, so a later load of the same URL is not caught.
        // With nothing held, disarming is all that happens.
        view_.reset();
        if (auto task = std::move(held_))
            handler_.start(std::move(task));
    }
    // Forgets a held request (it fails as cancelled).
    void drop() { held_.reset(); }
    bool holding() const { return held_ != nullptr; }

    void start(std::unique_ptr<SchemeTask> task) const override
    {
        const SchemeRequest& request = task->request();
        // View and URL must both match: other files for the held view, and the same document asked
        // for by another view, pass straight through.
        if (view_ && request.extensionView == *view_ && request.url == url_) {
            held_ = std::move(task);
            return;
        }
        handler_.start(std::move(task));
    }
    void stopRequestsOf(uint64_t extensionView) const override
    {
        // The handler has not seen a held task, so it has to be dropped here. The call is still
        // forwarded, as the same view may have other requests running there.
        if (view_ && *view_ == extensionView)
            held_.reset();
        handler_.stopRequestsOf(extensionView);
    }

private:
    const ExtensionSchemeHandler& handler_;
    std::optional<WebView::Id> view_;
    std::string url_;
    // Mutable because the handler interface makes `start` and `stopRequestsOf` const.
    mutable std::unique_ptr<SchemeTask> held_;
};

const Url& ExtensionRuntime::backgroundURL()
{
    static const Url& url = extensionURL("__host/background.html");
    return url;
}
const Url& ExtensionRuntime::popupURL()
{
    static const Url& url = extensionURL("src/popup/popup.html");
    return url;
}
const Url& ExtensionRuntime::welcomeURL()
{
    static const Url& url = extensionURL("src/welcome/welcome.html");
    return url;
}
const Url& ExtensionRuntime::optionsURL()
{
    static const Url& url = extensionURL("src/options/options.html");
    return url;
}

ExtensionRuntime::ExtensionRuntime(ExtensionStorage& storage, Settings& defaults, WebViewFactory& webViews,
                                   Resources resources, std::shared_ptr<AlarmScheduler::Timers> alarmTimers,
                                   NetHandoff* proxy)
    : storage_(storage), defaults_(defaults), webViews_(webViews), resources_(std::move(resources)),
      alive_(std::make_shared<bool>(true)), alarms_(std::make_unique<AlarmScheduler>(std::move(alarmTimers))),
      proxy_(proxy), bridgeKey_(crypto::hex(crypto::secureRandomBytes(16)))
{
    // These checks throw before the gate is registered with `webViews_`. The destructor does not
    // run for a constructor that throws, so nothing would unregister the gate afterwards.
    if (!std::filesystem::is_directory(resources_.extensionRoot))
        throw RuntimeError("The extension's files are missing from the program's resources.");
    if (!std::filesystem::is_directory(resources_.hostRoot))
        throw RuntimeError("The host files are missing from the program's resources.");

    auto text = files::readText(resources_.extensionRoot / "manifest.json");
    if (!text)
        throw RuntimeError("The extension's manifest.json could not be read.");
    Json parsed;
    try {
        parsed = Json::parse(*text);
    } catch (const Json::parse_error& e) {
        // Turned into a RuntimeError so that callers meet one exception type for every manifest
        // problem found here.
        throw RuntimeError(std::string("The extension's manifest.json is not valid JSON: ") + e.what());
    }
    if (!parsed.is_object())
        throw RuntimeError("The extension's manifest.json is unreadable.");
    manifest_ = std::move(parsed);
    // `fireLaunchEvents` compares this text with the stored version to tell an install, an update
    // and a plain start apart.
    extensionVersion_ = json::stringOr(manifest_, "version", "0");
    // Serialized once, because `configScript` puts the whole manifest into every configuration it
    // writes.
    manifestJSON_ = json::serialize(manifest_);
    shimSource_ = files::readText(resources_.hostRoot / "chrome-shim.js").value_or("");

    // Has to come before the scheme handler is built, which takes the policy as an argument. A
    // policy that is not an object leaves `pagePolicy_` empty.
    if (auto csp = manifest_.find("content_security_policy"); csp != manifest_.end() && csp->is_object())
        pagePolicy_ = json::optionalString(*csp, "extension_pages");

    schemeHandler_ = std::make_unique<ExtensionSchemeHandler>(resources_.extensionRoot, resources_.hostRoot, proxy_,
                                                              pagePolicy_);
    gate_ = std::make_unique<DocumentGate>(*schemeHandler_);
    // The gate is registered in place of the handler, so that the background document can be
    // stopped on its way.
    webViews_.setSchemeHandler(gate_.get());
    manifestRules_ = ContentScriptRule::fromManifest(manifest_);
    // The first two sources are functions, so each call reads the storage and the script rules as
    // they are then, including scripts registered after start-up.
    classifier_ = std::make_unique<UrlClassifier>(UrlClassifier::Sources{
        [this](const std::string& key) { return storage_.value(key); },
        [this] { return contentScriptRules(); },
        manifest_.contains("host_permissions") ? manifest_["host_permissions"] : Json::array(),
        *Url::parse(schemeBase),
    });

    std::weak_ptr<bool> alive = alive_;
    alarms_->onAlarm = [this, alive](const AlarmScheduler::Alarm& alarm) {
        if (auto a = alive.lock(); a && *a)
            run(eventScript("window.__orvelExt.alarm", {json::serialize(alarm.json())}), background_.get(),
                ContentWorld::page);
    };
    // The destructor does not remove this observer; the `alive` check is what keeps a later
    // storage change from reaching a destroyed runtime.
    storage_.addObserver([this, alive](const StorageChanges& changes, ExtensionStorage::Area area) {
        if (auto a = alive.lock(); a && *a)
            broadcastStorage(changes, area);
    });
}

// The flag is cleared as well as released: `alive_` is declared before the background views and so
// is destroyed after them. A callback fired while a view is torn down can still lock the pointer,
// and it is the false value that stops it.
ExtensionRuntime::~ExtensionRuntime()
{
    *alive_ = false;
    readyWaiters_.stop();
    // Done in the body, while `gate_` still exists, so the factory is not left with a pointer to a
    // destroyed gate.
    webViews_.setSchemeHandler(nullptr);
}

std::string ExtensionRuntime::configScript(const std::string& kind) const
{
    // The service's origins travel with the configuration so that the
    // extension talks to the same service as the program (a stand-in one in
    // development).
    return "window.__orvelConfig = Object.freeze({ kind: " + json::literal(kind) + ", id: " + json::literal(extensionID)
           + ", base: " + json::literal(schemeBase) + ", apiOrigin: " + json::literal(AppConfig::apiOrigin().origin())
           + ", webOrigin: " + json::literal(AppConfig::webOrigin().origin()) + ", manifest: " + manifestJSON_ + " });";
}

namespace {
// Read and removed by the shim before any script of the page runs.
std::string keyScript(const std::string& key)
{
    // Being configurable is what lets the shim delete the property; being non-enumerable keeps it
    // out of listings of the window's keys.
    return "Object.defineProperty(window, \"__orvelBridgeKey\", { value: " + json::literal(key)
           + ", configurable: true, enumerable: false });";
}
} // namespace

WebViewConfiguration ExtensionRuntime::extensionConfiguration(const std::string& kind) const
{
    WebViewConfiguration configuration;
    configuration.context = WebViewConfiguration::Context::extension;
    configuration.messageHandler = "orvelExt";
    configuration.messageHandlerWorld = ContentWorld::page;
    // Only the extension's own documents get the extension's powers: a web
    // page that ends up in an extension view gets neither configuration
    // nor shim.
    const std::vector<std::string> own = {std::string(schemeBase) + "*"};
    // Key and configuration come before the shim, which reads them from the window.
    configuration.userScripts = {
        UserScript{keyScript(bridgeKey_), ContentWorld::page, false, false, own},
        UserScript{configScript(kind), ContentWorld::page, false, false, own},
        UserScript{shimSource_, ContentWorld::page, false, false, own},
    };
    return configuration;
}

WebViewConfiguration ExtensionRuntime::canvasConfiguration() const
{
    WebViewConfiguration configuration;
    configuration.context = WebViewConfiguration::Context::web;
    configuration.applicationName = std::string("Orvel/") + AppConfig::version();
    configuration.fullScreenEnabled = true;
    // The handler lives in the named world only, so the Canvas site's own
    // scripts cannot reach it.
    configuration.messageHandler = "orvelExt";
    configuration.messageHandlerWorld = ContentWorld::extension;
    // No address list here, unlike `extensionConfiguration`: Canvas documents do not live under
    // `schemeBase`, and the separate world keeps the key and the configuration from the page's
    // scripts.
    configuration.userScripts = {
        UserScript{keyScript(bridgeKey_), ContentWorld::extension, false, false},
        UserScript{configScript("content"), ContentWorld::extension, false, false},
        UserScript{shimSource_, ContentWorld::extension, false, false},
    };
    return configuration;
}

std::unique_ptr<WebView> ExtensionRuntime::makeBackgroundView()
{
    WebViewConfiguration configuration = extensionConfiguration("background");
    configuration.hiddenBackground = true;
    configuration.width = 480;
    configuration.height = 320;
    std::unique_ptr<WebView> made = webViews_.makeWebView(configuration);

    WebView& view = *made;
    std::weak_ptr<bool> alive = alive_;
    auto live = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    // Before `start` the page is only prepared: a document lost then is
    // loaded afresh when the runtime starts.
    auto lostBeforeStart = [this] {
        // Whether `background_` is set tells the two phases apart. Once it is, the result is false
        // and the caller's own recovery runs; before that, the loss is noted for `start` and the
        // held request is dropped.
        if (background_)
            return false;
        preparedBackgroundLost_ = true;
        gate_->drop();
        return true;
    };
    attachBridge(view);
    view.onWebProcessTerminated = [this, live, lostBeforeStart] {
        // `live()` must come first, since `lostBeforeStart` touches members of the runtime.
        if (live() && !lostBeforeStart())
            backgroundProcessTerminated();
    };
    view.onLoadFailed = [this, live, lostBeforeStart](const std::string& error) {
        if (live() && !lostBeforeStart())
            backgroundLoadFailed(error);
    };
    // The background page may move only to addresses of the extension's scheme; one that does not
    // parse is refused.
    view.decideNavigation = [](const std::string& url, bool) {
        auto parsed = Url::parse(url);
        return parsed && parsed->scheme() == "orvel-ext";
    };
    return made;
}

void ExtensionRuntime::prepareBackground()
{
    // Does nothing when called twice or after `start`, so there is one background view at most.
    if (background_ || preparedBackground_)
        return;
    preparedBackground_ = makeBackgroundView();
    // The gate is armed before the load begins; otherwise the document request could pass through
    // unheld.
    gate_->hold(preparedBackground_->id(), backgroundURL().text());
    preparedBackground_->load(backgroundURL().text());
}

bool ExtensionRuntime::backgroundDocumentHeld() const { return gate_->holding(); }

void ExtensionRuntime::start()
{
    if (background_)
        return;
    // Without preparation the gate was never armed, so this load goes straight to the handler.
    if (!preparedBackground_) {
        background_ = makeBackgroundView();
        background_->load(backgroundURL().text());
        return;
    }
    // Set before the gate opens, so that a failure caused by the released document counts as one
    // after `start` and is retried.
    background_ = std::move(preparedBackground_);
    gate_->open();
    // A lost document left nothing to release, so the page is loaded again. The gate is already
    // disarmed and lets this new request through. The exchange also resets the flag.
    if (std::exchange(preparedBackgroundLost_, false))
        background_->load(backgroundURL().text());
}

// Resolved at once while the page is ready. Otherwise the caller waits for the next
// `backgroundDidLoad`, across as many failed loads as it takes.
Completion<> ExtensionRuntime::waitForBackground()
{
    if (backgroundReady_) {
        Completion<> done;
        done.resolve();
        return done;
    }
    return readyWaiters_.wait();
}

void ExtensionRuntime::backgroundDidLoad()
{
    backgroundReady_ = true;
    // The next failure starts again from the shortest delay.
    backgroundRetries_ = 0;
    // The queue is taken out first: a script that queues another adds to a fresh vector, not to
    // the one being walked.
    auto pending = std::exchange(pendingForBackground_, {});
    for (auto& script : pending)
        script();
    readyWaiters_.resumeAll();
    Log::write("info", "Extension " + extensionVersion_ + " is running");
    fireLaunchEvents();
}

void ExtensionRuntime::fireLaunchEvents()
{
    // Once per runtime, so a background page reloaded after a crash does not see a second install
    // or start-up.
    if (launchEventsFired_)
        return;
    launchEventsFired_ = true;
    auto installed = defaults_.string("extensionVersionInstalled");
    if (!installed) {
        // Set before the event goes out, so that it already holds when the extension reacts.
        suppressWelcomeOnInstall = true;
        runtimeEvent("onInstalled", Json::array({Json{{"reason", "install"}}}));
    } else if (*installed != extensionVersion_) {
        runtimeEvent("onInstalled", Json::array({Json{{"reason", "update"}, {"previousVersion", *installed}}}));
        runtimeEvent("onStartup", Json::array());
    } else {
        runtimeEvent("onStartup", Json::array());
    }
    defaults_.set("extensionVersionInstalled", extensionVersion_);
}

// Reloads at once, without the growing delay that `backgroundLoadFailed` uses.
void ExtensionRuntime::backgroundProcessTerminated()
{
    Log::write("warn", "The extension's background page stopped; starting it again");
    endBackgroundPorts();
    if (background_)
        background_->load(backgroundURL().text());
}

void ExtensionRuntime::endBackgroundPorts()
{
    backgroundReady_ = false;
    // The map is emptied before the openers are told, so a port opened meanwhile goes into the new
    // map and is kept.
    auto ports = std::exchange(ports_, {});
    for (const auto& [id, port] : ports)
        run(eventScript("window.__orvelExt.portDisconnected", {id}), port.opener.webView, port.opener.world);
}

void ExtensionRuntime::backgroundLoadFailed(const std::string& error)
{
    // Callers wait for the page without a time-out, so a failed load must
    // be seen and tried again, as after a crash of its web process. Tries
    // come further apart each time, up to a minute.
    Log::write("error", "The extension's background page did not load: " + logText(error));
    backgroundReady_ = false;
    // Half a second doubled per earlier failure: 0.5, 1, 2 and so on to 32 for the seventh, then
    // 64 cut to 60. The exponent stops at 7, so the shift stays in range however long failures go
    // on.
    double delay = std::min(60.0, 0.5 * double(1u << std::min(backgroundRetries_, 7u)));
    ++backgroundRetries_;
    spawn(reloadBackgroundLater(delay, alive_));
}

// `alive` is taken by value, so the coroutine keeps its own copy through the sleep.
Task<void> ExtensionRuntime::reloadBackgroundLater(double delay, std::weak_ptr<bool> alive)
{
    co_await sleepFor(std::chrono::milliseconds(static_cast<long long>(delay * 1000)));
    auto a = alive.lock();
    // The runtime may be gone after the sleep, so `alive` is tested before any member. A page that
    // became ready meanwhile is left alone.
    if (!a || !*a || !background_ || backgroundReady_)
        co_return;
    Log::write("warn", "Loading the extension's background page again");
    endBackgroundPorts();
    background_->load(backgroundURL().text());
}

// Gives nothing for a path that does not resolve, a missing file or a directory. The slash is
// added because the scheme handler expects a request path: "a/b.js" is looked up as "/a/b.js".
std::optional<std::string> ExtensionRuntime::extensionFileSource(const std::string& path) const
{
    // Resolved exactly as the scheme resolves a request path.
    auto file = ExtensionSchemeHandler::file("/" + path, resources_.extensionRoot, resources_.hostRoot);
    if (!file)
        return std::nullopt;
    std::error_code ec;
    // The overload with an error code makes a file system error count as "not a file" instead of
    // throwing.
    if (!std::filesystem::is_regular_file(*file, ec))
        return std::nullopt;
    return files::readText(*file);
}

bool ExtensionRuntime::isExtensionDocument(const std::string& url)
{
    auto parsed = Url::parse(url);
    return parsed && parsed->rawScheme() == "orvel-ext" && parsed->hasHost() && parsed->host() == "extension"
           && parsed->port() < 0;
}

bool ExtensionRuntime::pageMayNavigate(const std::string& url)
{
    // The blank page is compared as whole text, so "about:blank#x" does not pass.
    return isExtensionDocument(url) || url == "about:blank";
}

void ExtensionRuntime::addPage(WebView& page, std::function<void(const Url&)> elsewhere)
{
    // The bare pointer is paired with the view's lifetime, which `liveView` checks before handing
    // the pointer out.
    pages_[page.id()] = Page{&page, page.lifetime()};
    page.decideNavigation = [elsewhere = std::move(elsewhere)](const std::string& url, bool newWindow) {
        // A request for a new window goes to `elsewhere` even for the extension's own pages. An
        // address that does not parse goes nowhere.
        if (!newWindow && pageMayNavigate(url))
            return true;
        if (elsewhere)
            if (auto parsed = Url::parse(url))
                elsewhere(*parsed);
        return false;
    };
}

void ExtensionRuntime::removePage(WebView& page)
{
    // Erased first, so `liveView` no longer finds the page while its context is being ended.
    pages_.erase(page.id());
    contextEnded(page);
}

int ExtensionRuntime::registerTab(ExtensionTab& tab)
{
    // Numbers only go up and are not reused, so an id kept by the extension cannot come to mean a
    // different tab.
    int id = nextTabID_++;
    auto record = std::make_shared<TabRecord>();
    record->id = id;
    record->tab = &tab;
    tabs_[id] = record;
    // A tab id names one window for good: a view that was a tab before is
    // this one's now.
    if (auto old = tabByWebView_.find(tab.webView().id()); old != tabByWebView_.end())
        if (auto previous = tabs_.find(old->second); previous != tabs_.end() && previous->first != id)
            previous->second->tab = nullptr;
    tabByWebView_[tab.webView().id()] = id;
    return id;
}

// Null for an unknown id. A record that is found may still have a null `tab`, which callers must
// check before using the window.
std::shared_ptr<ExtensionRuntime::TabRecord> ExtensionRuntime::tabRecord(int id) const
{
    auto it = tabs_.find(id);
    return it == tabs_.end() ? nullptr : it->second;
}

// Finds a view by id so that late calls need not keep an address. Null means it is gone or
// unregistered; a background view that is only prepared is not found until `start`.
WebView* ExtensionRuntime::liveView(WebView::Id id) const
{
    if (background_ && background_->id() == id)
        return background_.get();
    if (auto it = pages_.find(id); it != pages_.end())
        return it->second.lifetime.expired() ? nullptr : it->second.view;
    if (auto it = tabByWebView_.find(id); it != tabByWebView_.end())
        if (auto tab = tabs_.find(it->second); tab != tabs_.end() && tab->second->tab)
            return &tab->second->tab->webView();
    return nullptr;
}

void ExtensionRuntime::adjustRequest(const std::string& method, const std::string& url, std::optional<std::string>& body)
{
    // The address is compared as whole text, so a query string is enough to leave the request
    // unchanged.
    if (method != "POST" || url != AppConfig::appSessionURL().text() || !body)
        return;
    auto parsed = json::tryParse(*body);
    // A body that is not a JSON object is sent as it was. Otherwise the three fields are added,
    // replacing any of the same name, and the other fields are kept.
    if (!parsed || !parsed->is_object())
        return;
    (*parsed)["platform"] = AppConfig::platformName;
    (*parsed)["appBuild"] = AppConfig::build();
    (*parsed)["deviceName"] = AppConfig::deviceName;
    body = json::serialize(*parsed);
}

} // namespace orvel
