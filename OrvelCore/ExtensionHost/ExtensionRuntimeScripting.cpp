// The extension's scripts in Canvas tabs: content scripts after each page
// load, scripting.executeScript, and content scripts registered at run time.
// Everything runs in the tab's main frame and in the world
// "orvel-extension", which the Canvas page's own scripts cannot see.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

#include <limits>
#include <set>

namespace orvel {

namespace {

// A list whose every element is a string (an empty list counts).
std::optional<std::vector<std::string>> strictStringList(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_array())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *it) {
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<int> intValue(const Json& value)
{
    if (value.is_number_unsigned()) {
        auto n = value.get<unsigned long long>();
        if (n <= static_cast<unsigned long long>(std::numeric_limits<int>::max()))
            return static_cast<int>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<long long>();
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return static_cast<int>(n);
    }
    return std::nullopt;
}

// The "tabId" argument as the error message shows it.
std::string plainText(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end())
        return "none";
    if (it->is_string())
        return it->get<std::string>();
    return json::serialize(*it);
}

// The answer of executeScript: one injection result, for the main frame,
// written in exactly this member order. `result` is JSON text, or empty for
// null.
std::string injectionResults(const std::string& result)
{
    return std::string(R"([{"frameId":0,"documentId":"","result":)") + (result.empty() ? "null" : result) + "}]";
}

// The function arrives as its source text. It is handed to the page as data
// and turned back into a function there, so that no text of the caller's
// becomes part of the script that the host writes.
const char* const kFunctionBody =
    "const orvelFunction = (0, eval)(\"(\" + orvelSource + \")\");\n"
    "const orvelResult = await orvelFunction(...JSON.parse(orvelArguments));\n"
    "return orvelResult === undefined ? 'null' : JSON.stringify(orvelResult);";

std::string couldNotLoad(const std::string& path)
{
    // A NUL would cut the message short where it is read as C text.
    std::string shown;
    for (char c : path)
        shown += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    return "Could not load file: '" + shown + "'.";
}
std::string fileBody(const std::string& source) { return source + "\n;return '';"; }

Task<ScriptResult> callIn(WebView& view, std::string body, Json arguments)
{
    Completion<ScriptResult> done;
    view.callAsyncFunction(body, arguments, ContentWorld::extension,
                           [done](ScriptResult result) mutable { done.resolve(std::move(result)); });
    co_return co_await done;
}

// A script file is text: bytes that are not UTF-8 cannot be read as a
// script, and such a file counts as one that cannot be read at all.
std::optional<std::string> scriptText(std::optional<std::string> source)
{
    if (source && !g_utf8_validate(source->data(), static_cast<gssize>(source->size()), nullptr))
        return std::nullopt;
    return source;
}

void throwIfFailed(const ScriptResult& result)
{
    if (!result.error)
        return;
    if (result.scriptError)
        throw ScriptError(*result.error);
    throw RuntimeError(*result.error);
}

} // namespace

std::vector<ContentScriptRule> ExtensionRuntime::contentScriptRules() const
{
    std::vector<ContentScriptRule> rules = manifestRules_;
    for (const auto& [id, registered] : registeredScripts)
        rules.push_back(registered.rule);
    return rules;
}

void ExtensionRuntime::injectContentScripts(TabRecord& record, const Url& url, WebView& webView)
{
    if (record.injected)
        return;
    // A file listed by several rules runs once, where it first appears.
    std::vector<std::string> paths;
    std::set<std::string> seen;
    for (const auto& rule : contentScriptRules()) {
        if (!rule.applies(url))
            continue;
        for (const auto& path : rule.files)
            if (seen.insert(path).second)
                paths.push_back(path);
    }
    // Nothing to run: a later finished load of the same document tries again.
    if (paths.empty())
        return;
    record.injected = true;
    for (const auto& path : paths) {
        auto source = scriptText(extensionFileSource(path));
        if (!source)
            continue;
        webView.evaluate(*source + "\n;0", ContentWorld::extension, [path](ScriptResult result) {
            if (result.error)
                Log::write("warn", "Content script " + logText(path) + " failed: " + logText(*result.error));
        });
    }
}

namespace {

// What one executeScript call runs, read from its arguments before anything
// runs.
struct ScriptPlan {
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> function;
    std::string arguments = "[]";
    std::optional<int> tabID;
    std::string tabText;
};

ScriptPlan readPlan(const Json& args)
{
    ScriptPlan plan;
    Json object = args.is_object() ? args : Json::object();
    if (auto it = object.find("tabId"); it != object.end())
        plan.tabID = intValue(*it);
    plan.tabText = plainText(object, "tabId");
    // "files" that is not a list of strings counts as absent.
    plan.files = strictStringList(object, "files");
    if (auto it = object.find("func"); it != object.end() && it->is_string())
        plan.function = it->get<std::string>();
    if (auto it = object.find("args"); it != object.end() && it->is_string())
        plan.arguments = it->get<std::string>();
    return plan;
}

std::string noTab(const std::string& text) { return "No tab with id: " + text + "."; }

Json functionArguments(const ScriptPlan& plan)
{
    return Json{{"orvelSource", *plan.function}, {"orvelArguments", plan.arguments}};
}

std::string nothingToRun() { return "Nothing to run."; }

} // namespace

WebView& ExtensionRuntime::scriptTarget(int tabID, const std::string& shownID) const
{
    auto current = tabRecord(tabID);
    if (!current || !current->tab)
        throw RuntimeError(noTab(shownID));
    return current->tab->webView();
}

Task<std::optional<std::string>> ExtensionRuntime::executeScript(Json args)
{
    // (Argument reading stays out of the coroutine body: GCC 12 miscompiles
    // string-literal keys passed by forwarding reference inside coroutines.)
    const ScriptPlan plan = readPlan(args);
    const int tabID = plan.tabID.value_or(-1);
    // Looked up before each step: the tab may close while a script runs.
    scriptTarget(tabID, plan.tabText);

    if (plan.files) {
        for (const auto& path : *plan.files) {
            auto source = path.find('\0') == std::string::npos ? scriptText(extensionFileSource(path)) : std::nullopt;
            if (!source)
                throw RuntimeError(couldNotLoad(path));
            ScriptResult result = co_await callIn(scriptTarget(tabID, plan.tabText), fileBody(*source), Json::object());
            throwIfFailed(result);
        }
        co_return injectionResults({});
    }
    if (plan.function) {
        ScriptResult result =
            co_await callIn(scriptTarget(tabID, plan.tabText), kFunctionBody, functionArguments(plan));
        throwIfFailed(result);
        std::string text = result.value && result.value->is_string() ? result.value->get<std::string>() : std::string();
        co_return injectionResults(text);
    }
    throw RuntimeError(nothingToRun());
}

void ExtensionRuntime::registerScripts(const Json& args)
{
    auto it = args.find("scripts");
    if (it == args.end() || !it->is_array())
        return;
    for (const auto& entry : *it) {
        if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string())
            continue;
        std::string id = entry["id"].get<std::string>();
        auto list = [&entry](const char* key) {
            auto found = entry.find(key);
            return found == entry.end() ? std::vector<std::string>{} : ContentScriptRule::stringList(*found);
        };
        registeredScripts[id] = RegisteredScript{
            ContentScriptRule(id, list("matches"), list("excludeMatches"), list("js")), entry};
    }
}

void ExtensionRuntime::unregisterScripts(const Json& args)
{
    auto ids = strictStringList(args, "ids");
    if (!ids) {
        registeredScripts.clear();
        return;
    }
    for (const auto& id : *ids)
        registeredScripts.erase(id);
}

Json ExtensionRuntime::registeredScriptsJSON(const Json& args) const
{
    auto ids = strictStringList(args, "ids");
    std::set<std::string> wanted;
    if (ids)
        wanted.insert(ids->begin(), ids->end());
    Json out = Json::array();
    for (const auto& [id, registered] : registeredScripts)
        if (!ids || wanted.count(id))
            out.push_back(registered.json);
    return out;
}

} // namespace orvel
