// The "orvelExt" handler: recognises the calling context, answers the
// synchronous calls at once and runs every other call as its own task.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <glib.h>

#include <cstdio>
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

// A caller that went away while its call ran gets no answer: its reply is
// dropped unsent.
Task<void> answer(std::unique_ptr<ScriptReply> reply, Task<std::optional<ScriptText>> call,
                  std::weak_ptr<const void> caller)
{
    std::optional<ScriptText> result;
    std::optional<std::string> error;
    try {
        result = co_await std::move(call);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (caller.expired())
        co_return;
    reply->sendText(result, error);
}

void appendEscaped(std::string& out, gunichar c)
{
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, c <= 0xff ? "\\x%02x" : "\\u%04x", unsigned(c));
    out += buffer;
}

} // namespace

ExtensionStorage::Area ExtensionRuntime::area(const Json& args)
{
    return stringArg(args, "area") == "session" ? ExtensionStorage::Area::session : ExtensionStorage::Area::local;
}

std::string ExtensionRuntime::logText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == gunichar(-1) || c == gunichar(-2)) {
            appendEscaped(out, static_cast<unsigned char>(*p));
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        // Controls (C0, DEL, C1) and the Unicode line and paragraph
        // separators could end a log line or drive the terminal.
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029)
            appendEscaped(out, c);
        else
            out.append(p, next);
        p = next;
    }
    return out;
}

std::optional<ExtensionRuntime::Context> ExtensionRuntime::context(WebView& webView, ContentWorld world) const
{
    // The extension's own views answer only for the extension's own
    // documents: a web page that a link or redirect brought into one gets
    // nothing, whatever the view is.
    auto url = webView.url();
    // The engine's page for a failed load shows the failed address, but it
    // is not the extension's document.
    if (webView.showsErrorPage())
        return std::nullopt;
    if (background_ && &webView == background_.get()) {
        if (world != ContentWorld::page || !url || !ownDocument(backgroundDocument_, *url))
            return std::nullopt;
        return Context{Context::Kind::background, webView.id(), nullptr, *url, webView.lifetime()};
    }
    if (world == ContentWorld::extension) {
        if (auto it = tabByWebView_.find(webView.id()); it != tabByWebView_.end())
            if (auto tab = tabs_.find(it->second); tab != tabs_.end() && tab->second->tab)
                return Context{Context::Kind::content, webView.id(), tab->second, url.value_or(""), webView.lifetime()};
    }
    if (world == ContentWorld::page && url)
        if (auto page = pages_.find(webView.id()); page != pages_.end() && ownDocument(page->second.document, *url))
            return Context{Context::Kind::page, webView.id(), nullptr, *url, webView.lifetime()};
    return std::nullopt;
}

bool ExtensionRuntime::ownDocument(CallerDocument& document, const std::string& url) const
{
    // Every call is checked against the address the view shows now; only
    // the parsing of an address already seen is saved.
    if (document.url != url)
        document = CallerDocument{url, isExtensionDocument(url), {}};
    return document.own;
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
    // The key tells the host scripts' own messages from those of any other
    // script that reaches the handler (a frame of another origin).
    bool keyed = body.is_object() && body.contains("key") && body["key"].is_string()
                 && crypto::constantTimeEquals(body["key"].get_ref<const std::string&>(), bridgeKey_);
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string() || !from || !keyed) {
        reply->send(std::nullopt, std::string("Not allowed"));
        return;
    }
    const std::string op = body["op"].get<std::string>();
    Json args = Json::object();
    if (auto it = body.find("args"); it != body.end() && it->is_string() && it->get_ref<const std::string&>() != "{}") {
        const std::string& text = it->get_ref<const std::string&>();
        if (json::nestsDeeperThan(text, maxArgumentDepth)) {
            reply->send(std::nullopt, op + ": the arguments are nested more than " + std::to_string(maxArgumentDepth)
                                          + " levels deep.");
            return;
        }
        if (auto parsed = json::tryParse(text); parsed && parsed->is_object())
            args = std::move(*parsed);
    }
    // A message (runtime and tab messages, port posts) travels beside the
    // arguments as its own JSON text, so that nothing on the way parses it:
    // only its receiver does. When the envelope carries it, it is the call's
    // "message"; one that is not text is no message, as in the arguments.
    if (auto it = body.find("message"); it != body.end()) {
        if (it->is_string())
            args["message"] = it->get_ref<const std::string&>();
        else
            args.erase("message");
    }

    if (syncOperations().count(op)) {
        try {
            reply->send(handleSync(op, args, *from), std::nullopt);
        } catch (const std::exception& e) {
            reply->send(std::nullopt, std::string(e.what()));
        }
        return;
    }
    spawn(answer(std::move(reply), handle(op, std::move(args), *from), from->lifetime));
}

std::optional<std::string> ExtensionRuntime::handleSync(const std::string& op, const Json& args, const Context& from)
{
    if (op == "log") {
        std::string level = stringArg(args, "level", "info");
        std::string message = stringArg(args, "message");
        std::string cut;
        if (message.size() > maxLogBytes) {
            cut = " [" + std::to_string(message.size() - maxLogBytes) + " more bytes left out]";
            message.resize(maxLogBytes);
        }
        Log::write(level == "error" ? "error" : "warn", "extension: " + logText(message) + cut);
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

Task<std::optional<ScriptText>> ExtensionRuntime::handle(std::string op, Json args, Context from)
{
    if (op == "runtime.sendMessage") {
        // The message may be large: it moves on, it is not copied.
        auto it = args.find("message");
        std::string message = it != args.end() && it->is_string() ? std::move(it->get_ref<std::string&>()) : "null";
        co_return co_await sendMessage(std::move(message), from);
    }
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
            proxy_->abort(stringArg(args, "id"), from.webView);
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
