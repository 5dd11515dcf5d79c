// Canvas windows as the extension's browser tabs: one tab alone in its own
// browser window each, numbered from 10, with the tab events, the tabs and
// windows calls and the badge per tab.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

#include "OrvelCore/ExtensionHost/MatchPattern.h"

#include <algorithm>
#include <limits>

namespace orvel {

namespace {

std::optional<int> integerArg(const Json& args, const char* key)
{
    if (!args.is_object())
        return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<unsigned long long>();
        if (value > static_cast<unsigned long long>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int>(value);
    }
    auto value = it->get<long long>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

bool isTrue(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

Json objectArg(const Json& args, const char* key)
{
    if (args.is_object())
        if (auto it = args.find(key); it != args.end() && it->is_object())
            return *it;
    return Json::object();
}

} // namespace

bool ExtensionRuntime::isActive(const TabRecord& record) const
{
    if (!record.tab)
        return false;
    Window* window = record.tab->window();
    // Several tabs can share one Canvas window; a tab's window answers
    // visible only while that tab is the page the window shows, so a tab
    // behind another in its window is not active. Key state does not count:
    // several Canvas windows can be active at once.
    return window && window->isVisible() && !window->isMinimized();
}

Json ExtensionRuntime::tabJSON(const TabRecord& record) const
{
    bool active = isActive(record);
    return {
        {"id", record.id},          {"index", 0},           {"windowId", record.id},     {"url", record.url},
        {"title", record.title},    {"status", record.status}, {"active", active},    {"highlighted", active},
        {"selected", active},       {"pinned", false},      {"incognito", false},       {"discarded", false},
        {"autoDiscardable", true},  {"groupId", -1},
    };
}

Json ExtensionRuntime::placeholderTab(const Url& url)
{
    return {{"id", -1},        {"index", 0},         {"windowId", -1}, {"url", url.text()},
            {"title", ""},     {"status", "complete"}, {"active", true}};
}

std::shared_ptr<ExtensionRuntime::TabRecord> ExtensionRuntime::record(std::optional<int> id) const
{
    if (!id)
        id = activeTabID;
    if (!id)
        return nullptr;
    return tabRecord(*id);
}

void ExtensionRuntime::tabEvent(const std::string& name, const Json& arguments)
{
    run(eventScript("window.__orvelExt.tabEvent", {name, json::serialize(arguments)}), background_.get(),
        ContentWorld::page);
}

// ---------------------------------------------------------------------------
// Notifications from the Canvas windows.

namespace {
template <typename Tabs, typename ByView>
std::shared_ptr<ExtensionRuntime::TabRecord> recordOf(const Tabs& tabs, const ByView& byView, const WebView& view)
{
    auto it = byView.find(view.id());
    if (it == byView.end())
        return nullptr;
    auto tab = tabs.find(it->second);
    return tab == tabs.end() ? nullptr : tab->second;
}
} // namespace

void ExtensionRuntime::tabURLChanged(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec)
        return;
    auto url = webView.url();
    if (!url || *url == rec->url)
        return;
    rec->url = *url;
    tabEvent("onUpdated", Json::array({rec->id, Json{{"url", rec->url}}, tabJSON(*rec)}));
}

void ExtensionRuntime::tabTitleChanged(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec)
        return;
    std::string title = webView.title();
    if (title == rec->title)
        return;
    rec->title = title;
    tabEvent("onUpdated", Json::array({rec->id, Json{{"title", rec->title}}, tabJSON(*rec)}));
}

void ExtensionRuntime::tabActivated(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec)
        return;
    activeTabID = rec->id;
    tabEvent("onActivated", Json::array({Json{{"tabId", rec->id}, {"windowId", rec->id}}}));
    refreshBadge();
}

void ExtensionRuntime::tabClosed(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec)
        return;
    int id = rec->id;
    // Calls still running for this tab hold its record: they must find no
    // window behind it from now on.
    rec->tab = nullptr;
    tabByWebView_.erase(webView.id());
    contextEnded(webView);
    tabs_.erase(id);
    badges.erase(id);
    if (activeTabID == id)
        activeTabID.reset();
    tabEvent("onRemoved", Json::array({id, Json{{"windowId", id}, {"isWindowClosing", true}}}));
    refreshBadge();
}

void ExtensionRuntime::tabCommitted(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec)
        return;
    // A new document: the old one's ports end with it, and the new one has
    // not had its content scripts yet.
    contextEnded(webView);
    if (webView.showsErrorPage()) {
        // The engine's page for a failed load: complete as it is, with no
        // content script and no event claiming the address loaded.
        rec->injected = true;
        rec->failed = true;
        rec->status = "complete";
        return;
    }
    rec->injected = false;
    rec->failed = false;
    rec->status = "loading";
    if (auto url = webView.url())
        rec->url = *url;
    tabEvent("onUpdated", Json::array({rec->id, Json{{"status", "loading"}, {"url", rec->url}}, tabJSON(*rec)}));
}

void ExtensionRuntime::tabFinished(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec || rec->failed)
        return;
    rec->status = "complete";
    auto url = webView.url();
    if (url)
        rec->url = *url;
    if (std::string title = webView.title(); !title.empty())
        rec->title = title;
    tabEvent("onUpdated", Json::array({rec->id, Json{{"status", "complete"}}, tabJSON(*rec)}));
    if (url)
        if (auto parsed = Url::parse(*url))
            injectContentScripts(*rec, *parsed, webView);
}

void ExtensionRuntime::tabFailed(WebView& webView)
{
    auto rec = recordOf(tabs_, tabByWebView_, webView);
    if (!rec)
        return;
    // The engine reports a failed load as finished too; the document is an
    // error page, so nothing is injected into it until a new one commits.
    rec->status = "complete";
    rec->injected = true;
    rec->failed = true;
}

void ExtensionRuntime::tabDestroyed(ExtensionTab& tab)
{
    for (auto& [id, rec] : tabs_)
        if (rec->tab == &tab)
            rec->tab = nullptr;
}

// ---------------------------------------------------------------------------
// The extension's tabs calls.

Json ExtensionRuntime::queryTabs(const Json& query) const
{
    std::vector<std::shared_ptr<TabRecord>> kept;
    for (const auto& [id, rec] : tabs_)
        if (rec->tab)
            kept.push_back(rec);
    auto keep = [&kept](auto predicate) {
        kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& rec) { return !predicate(*rec); }),
                   kept.end());
    };
    const Json q = query.is_object() ? query : Json::object();

    if (auto it = q.find("active"); it != q.end() && it->is_boolean()) {
        bool wanted = it->get<bool>();
        keep([&](const TabRecord& rec) { return isActive(rec) == wanted; });
    }
    if (isTrue(q, "currentWindow") || isTrue(q, "lastFocusedWindow"))
        keep([&](const TabRecord& rec) { return activeTabID && rec.id == *activeTabID; });
    if (auto it = q.find("status"); it != q.end() && it->is_string()) {
        std::string status = it->get<std::string>();
        keep([&](const TabRecord& rec) { return rec.status == status; });
    }
    if (auto windowId = integerArg(q, "windowId"); windowId && *windowId >= 0)
        keep([&](const TabRecord& rec) { return rec.id == *windowId; });
    if (auto it = q.find("url"); it != q.end()) {
        std::vector<std::string> texts;
        if (it->is_string())
            texts.push_back(it->get<std::string>());
        else if (it->is_array())
            texts = ContentScriptRule::stringList(*it);
        std::vector<MatchPattern> patterns;
        for (const auto& text : texts)
            if (auto pattern = MatchPattern::parse(text))
                patterns.push_back(*pattern);
        // A filter that names no valid pattern matches nothing.
        keep([&](const TabRecord& rec) {
            auto url = Url::parse(rec.url);
            return url && std::any_of(patterns.begin(), patterns.end(),
                                      [&](const MatchPattern& p) { return p.matches(*url); });
        });
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    Json out = Json::array();
    for (const auto& rec : kept)
        out.push_back(tabJSON(*rec));
    return out;
}

Json ExtensionRuntime::createTab(const Json& properties)
{
    const Url base = *Url::parse(schemeBase);
    std::string text = json::stringOr(properties.is_object() ? properties : Json::object(), "url");
    // A relative path names a file of the extension.
    auto url = base.resolve(text);
    if (!url)
        return placeholderTab(base);

    switch (destination(*url)) {
    case Destination::extensionPage: {
        // The welcome page that the extension opens right after its first
        // install is skipped once: the program shows its own first screen.
        const std::string suffix = "/welcome/welcome.html";
        const std::string& path = url->path();
        if (suppressWelcomeOnInstall && path.size() >= suffix.size()
            && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            suppressWelcomeOnInstall = false;
            return placeholderTab(*url);
        }
        if (delegate)
            delegate->openPage(*url);
        return placeholderTab(*url);
    }
    case Destination::webApp:
        if (delegate)
            delegate->runtimeOpenInMainWindow(*url);
        return placeholderTab(*url);
    case Destination::canvas: {
        bool active = true;
        if (auto it = properties.find("active"); it != properties.end() && it->is_boolean())
            active = it->get<bool>();
        if (!delegate)
            return placeholderTab(*url);
        // The new window registers itself as a tab before the delegate
        // returns; the first id handed out during the call is its tab.
        int firstNewID = nextTabID_;
        delegate->openCanvasTab(*url, std::nullopt, active);
        if (nextTabID_ > firstNewID)
            if (auto rec = tabRecord(firstNewID))
                return tabJSON(*rec);
        return placeholderTab(*url);
    }
    case Destination::browser:
        if (urlOpener)
            urlOpener->openInBrowser(*url);
        return placeholderTab(*url);
    }
    return placeholderTab(*url);
}

std::shared_ptr<ExtensionRuntime::TabRecord> ExtensionRuntime::updateTab(const Json& arguments)
{
    auto rec = record(integerArg(arguments, "id"));
    if (!rec)
        return nullptr;
    const Json props = objectArg(arguments, "props");
    if (auto it = props.find("url"); it != props.end() && it->is_string()) {
        if (auto url = Url::parse(it->get<std::string>())) {
            if (destination(*url) == Destination::canvas) {
                if (rec->tab)
                    rec->tab->webView().load(url->text());
            } else if (urlOpener) {
                urlOpener->openInBrowser(*url);
            }
        }
    }
    if (isTrue(props, "active") || isTrue(props, "highlighted"))
        presentTab(*rec);
    return rec;
}

void ExtensionRuntime::presentTab(TabRecord& record)
{
    if (!record.tab)
        return;
    Window* window = record.tab->window();
    if (!window)
        return;
    // The window comes forward with the program, not behind the window the
    // student is in.
    if (activateApp)
        activateApp();
    window->present();
}

std::optional<Task<std::optional<std::string>>> ExtensionRuntime::tabCall(const std::string& op, const Json& args)
{
    auto now = [](std::optional<std::string> answer) -> Task<std::optional<std::string>> { co_return answer; };
    if (op == "tabs.query")
        return now(json::serialize(queryTabs(args)));
    if (op == "tabs.get") {
        if (auto id = integerArg(args, "id"))
            if (auto rec = tabRecord(*id))
                return now(json::serialize(tabJSON(*rec)));
        return now(std::nullopt);
    }
    if (op == "tabs.create")
        return now(json::serialize(createTab(args)));
    if (op == "tabs.update") {
        auto rec = updateTab(args);
        return now(rec ? std::optional<std::string>(json::serialize(tabJSON(*rec))) : std::nullopt);
    }
    if (op == "tabs.reload") {
        if (auto rec = record(integerArg(args, "id")); rec && rec->tab)
            rec->tab->webView().reload();
        return now(std::nullopt);
    }
    if (op == "tabs.remove") {
        // Closing a window reaches tabClosed, which changes `tabs_`: pick
        // the windows first, then close them.
        std::vector<std::shared_ptr<TabRecord>> closing;
        if (auto it = args.find("ids"); it != args.end() && it->is_array())
            for (const auto& item : *it)
                if (auto id = integerArg(Json{{"id", item}}, "id"))
                    if (auto rec = tabRecord(*id); rec && rec->tab)
                        closing.push_back(rec);
        for (const auto& rec : closing)
            if (rec->tab)
                if (Window* window = rec->tab->window())
                    window->close();
        return now(std::nullopt);
    }
    if (op == "windows.update") {
        Json id = args.contains("id") ? args["id"] : Json(-1);
        if (isTrue(objectArg(args, "props"), "focused"))
            if (auto tabId = integerArg(args, "id"))
                if (auto rec = tabRecord(*tabId))
                    presentTab(*rec);
        return now(json::serialize(Json{{"id", id}, {"focused", true}}));
    }
    if (op == "scripting.executeScript")
        return executeScript(args);
    if (op == "scripting.register") {
        registerScripts(args);
        return now(std::nullopt);
    }
    if (op == "scripting.unregister") {
        unregisterScripts(args);
        return now(std::nullopt);
    }
    if (op == "scripting.getRegistered")
        return now(json::serialize(registeredScriptsJSON(args)));
    return std::nullopt;
}

} // namespace orvel
