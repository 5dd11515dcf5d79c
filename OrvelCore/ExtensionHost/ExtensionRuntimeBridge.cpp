// The "orvelExt" handler: recognises the calling context, answers the
// synchronous calls at once and runs every other call as its own task.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <set>

namespace orvel {

namespace {

const std::set<std::string>& syncOperations()
{
    static const std::set<std::string> ops = {"port.connect", "port.post", "port.disconnect", "log", "host.ready"};
    return ops;
}

std::string stringArg(const Json& args, const char* key, const std::string& fallback = {})
{
    return json::stringOr(args, key, fallback);
}

std::optional<int> intArg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int>();
}

std::vector<std::string> stringList(const Json& args, const char* key)
{
    std::vector<std::string> out;
    auto it = args.find(key);
    if (it != args.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string())
                out.push_back(item.get<std::string>());
    return out;
}

Task<void> answer(std::unique_ptr<ScriptReply> reply, Task<std::optional<std::string>> call)
{
    std::optional<std::string> result, error;
    try {
        result = co_await std::move(call);
    } catch (const std::exception& e) {
        error = e.what();
    }
    reply->send(result, error);
}

} // namespace

ExtensionStorage::Area ExtensionRuntime::area(const Json& args)
{
    return stringArg(args, "area") == "session" ? ExtensionStorage::Area::session : ExtensionStorage::Area::local;
}

std::optional<ExtensionRuntime::Context> ExtensionRuntime::context(WebView& webView, ContentWorld world) const
{
    if (background_ && &webView == background_.get())
        return Context{Context::Kind::background, &webView, nullptr};
    if (world == ContentWorld::extension) {
        if (auto it = tabByWebView_.find(webView.id()); it != tabByWebView_.end())
            if (auto tab = tabs_.find(it->second); tab != tabs_.end())
                return Context{Context::Kind::content, &webView, tab->second};
    }
    if (world == ContentWorld::page && pages_.count(webView.id()))
        return Context{Context::Kind::page, &webView, nullptr};
    return std::nullopt;
}

void ExtensionRuntime::attachBridge(WebView& webView)
{
    std::weak_ptr<bool> alive = alive_;
    WebView* view = &webView;
    webView.onScriptMessage = [this, alive, view](const Json& body, ContentWorld world, std::unique_ptr<ScriptReply> reply) {
        if (auto a = alive.lock(); a && *a)
            didReceiveScriptMessage(*view, world, body, std::move(reply));
        else
            reply->send(std::nullopt, std::string("Not allowed"));
    };
}

void ExtensionRuntime::didReceiveScriptMessage(WebView& webView, ContentWorld world, const Json& body,
                                               std::unique_ptr<ScriptReply> reply)
{
    auto from = context(webView, world);
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string() || !from) {
        reply->send(std::nullopt, std::string("Not allowed"));
        return;
    }
    const std::string op = body["op"].get<std::string>();
    Json args = Json::object();
    if (auto it = body.find("args"); it != body.end() && it->is_string())
        if (auto parsed = json::tryParse(it->get<std::string>()); parsed && parsed->is_object())
            args = std::move(*parsed);

    if (syncOperations().count(op)) {
        try {
            reply->send(handleSync(op, args, *from), std::nullopt);
        } catch (const std::exception& e) {
            reply->send(std::nullopt, std::string(e.what()));
        }
        return;
    }
    spawn(answer(std::move(reply), handle(op, std::move(args), *from)));
}

std::optional<std::string> ExtensionRuntime::handleSync(const std::string& op, const Json& args, const Context& from)
{
    if (op == "log") {
        std::string level = stringArg(args, "level", "info");
        Log::write(level == "error" ? "error" : "warn", "extension: " + stringArg(args, "message"));
    } else if (op == "host.ready") {
        if (from.kind != Context::Kind::background)
            throw RuntimeError("Not allowed");
        backgroundDidLoad();
    } else if (op == "port.connect") {
        connectPort(stringArg(args, "id"), from, stringArg(args, "name"));
    } else if (op == "port.post") {
        postPort(stringArg(args, "id"), stringArg(args, "message", "null"), from);
    } else if (op == "port.disconnect") {
        disconnectPort(stringArg(args, "id"), from);
    }
    return std::nullopt;
}

Json ExtensionRuntime::storageGet(const Json& args)
{
    std::optional<Json> keys;
    if (auto it = args.find("keys"); it != args.end())
        keys = *it;
    return storage_.get(area(args), keys);
}

Task<std::optional<std::string>> ExtensionRuntime::handle(std::string op, Json args, Context from)
{
    if (op == "runtime.sendMessage")
        co_return co_await sendMessage(stringArg(args, "message", "null"), from);
    if (from.kind == Context::Kind::content)
        throw RuntimeError(op + " is not available to content scripts.");

    if (op == "storage.get")
        co_return json::serialize(storageGet(args));
    if (op == "storage.set") {
        auto it = args.find("items");
        storage_.set(area(args), it != args.end() && it->is_object() ? it->get<Json::object_t>() : Json::object_t{});
        co_return std::nullopt;
    }
    if (op == "storage.remove") {
        storage_.remove(area(args), stringList(args, "keys"));
        co_return std::nullopt;
    }
    if (op == "storage.clear") {
        storage_.clear(area(args));
        co_return std::nullopt;
    }
    if (op == "net.abort") {
        if (proxy_ && from.webView)
            proxy_->abort(stringArg(args, "id"), from.webView->id());
        co_return std::nullopt;
    }
    if (AlarmScheduler::isAlarmCall(op))
        co_return alarms_->call(op, args);
    if (op == "runtime.openOptionsPage") {
        if (delegate)
            delegate->openPage(optionsURL());
        co_return std::nullopt;
    }
    if (op == "runtime.reload" || op == "action.title")
        co_return std::nullopt;
    if (op == "action.badge") {
        std::string text = stringArg(args, "text");
        if (auto tabId = intArg(args, "tabId"))
            badges[*tabId] = text;
        else
            badgeEverywhere = text;
        refreshBadge();
        co_return std::nullopt;
    }
    if (op == "action.openPopup") {
        if (delegate)
            delegate->runtimeShowPopup();
        co_return std::nullopt;
    }
    if (auto call = tabCall(op, args))
        co_return co_await std::move(*call);
    throw RuntimeError("Unsupported call: " + op);
}

void ExtensionRuntime::refreshBadge()
{
    if (!delegate)
        return;
    std::string text = badgeEverywhere;
    if (activeTabID)
        if (auto it = badges.find(*activeTabID); it != badges.end())
            text = it->second;
    delegate->runtimeSetBadge(text);
}

} // namespace orvel
