// Messages between the extension's contexts, into the extension from native
// code, and the two ways the runtime runs scripts in its web views.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

namespace orvel {

namespace {

// The origin of a sender: scheme "://" host, without the port.
std::string senderOrigin(const std::string& urlText)
{
    auto url = Url::parse(urlText);
    if (!url || url->scheme().empty() || !url->hasHost() || url->host().empty())
        return {};
    return url->scheme() + "://" + url->host();
}

// A script's failure is the failure of the call that ran it.
void throwIfFailed(const ScriptResult& result)
{
    if (result.error && result.scriptError)
        throw ScriptError(*result.error);
    if (result.error)
        throw RuntimeError(*result.error);
}

} // namespace

Json ExtensionRuntime::sender(const Context& context) const
{
    switch (context.kind) {
    case Context::Kind::content: {
        std::string url = context.tab ? context.tab->url : std::string();
        Json record = {{"id", extensionID}, {"url", url}, {"origin", senderOrigin(url)}, {"frameId", 0}};
        record["tab"] = context.tab ? tabJSON(*context.tab) : Json::object();
        return record;
    }
    case Context::Kind::page:
        return {{"id", extensionID},
                {"url", context.url.empty() ? popupURL().text() : context.url},
                {"origin", extensionOrigin}};
    case Context::Kind::background:
        break;
    }
    return {{"id", extensionID}, {"url", backgroundURL().text()}, {"origin", extensionOrigin}};
}

std::string ExtensionRuntime::senderText(const Context& context) const
{
    // A page's or the background's record follows from its document's
    // address, so it is kept with that address; a content script's names
    // its tab as it is now.
    CallerDocument* document = nullptr;
    if (context.kind == Context::Kind::background && background_ && background_->id() == context.webView)
        document = &backgroundDocument_;
    else if (context.kind == Context::Kind::page)
        if (auto page = pages_.find(context.webView); page != pages_.end())
            document = &page->second.document;
    if (!document || document->url != context.url)
        return json::serialize(sender(context));
    if (document->sender.empty())
        document->sender = json::serialize(sender(context));
    return document->sender;
}

Task<std::optional<ScriptText>> ExtensionRuntime::sendMessage(std::string message, Context from)
{
    // The sender record is what the caller was when it called: it is made
    // now, before any wait, and delivered even if the caller goes away.
    std::string record = senderText(from);
    switch (from.kind) {
    case Context::Kind::page:
        if (auto inApp = co_await answerInApp(message))
            co_return inApp;
        [[fallthrough]];
    case Context::Kind::content: {
        co_await waitForBackground();
        co_return co_await deliver("internal", message, record, background_.get(), ContentWorld::page);
    }
    case Context::Kind::background:
        break;
    }
    // From the background: to each open extension page in turn, until one answers.
    std::vector<WebView::Id> targets;
    for (const auto& [id, page] : pages_)
        targets.push_back(id);
    for (WebView::Id id : targets) {
        WebView* page = liveView(id);
        if (!page)
            continue;
        try {
            if (auto answer = co_await deliver("internal", message, record, page, ContentWorld::page))
                co_return answer;
        } catch (const std::exception&) {
            // A page that fails is skipped; the next one may answer.
        }
    }
    co_return std::nullopt;
}

Task<std::optional<std::string>> ExtensionRuntime::answerInApp(std::string message)
{
    // Nearly every message is for the extension, and some are large: look
    // for the one type the app answers before parsing anything.
    if (!delegate || message.find("auth.google") == std::string::npos)
        co_return std::nullopt;
    auto parsed = json::tryParse(message);
    if (!parsed || !parsed->is_object() || json::stringOr(*parsed, "type") != "auth.google" || !delegate)
        co_return std::nullopt;
    try {
        std::string user = co_await delegate->runtimeSignInWithBrowser();
        co_return std::string("{\"ok\":true,\"user\":") + user + "}";
    } catch (const std::exception& e) {
        co_return json::serialize(Json{{"ok", false}, {"error", e.what()}});
    }
}

Task<std::optional<ScriptText>> ExtensionRuntime::deliver(std::string which, std::string message, std::string sender,
                                                          WebView* target, ContentWorld world)
{
    // Which way and from whom repeat for every message of a caller: they are
    // written into the call's text, so that its text too repeats and only
    // the message itself is carried.
    Json constants = {{"which", std::move(which)}, {"sender", std::move(sender)}};
    Json arguments = Json::object();
    arguments["message"] = std::move(message);
    ScriptText answer = co_await callText(
        "const answer = await window.__orvelExt.message(which, message, sender);\n"
        "return answer === null || answer === undefined ? '' : answer;",
        std::move(arguments), target, world, std::move(constants));
    if (answer.empty())
        co_return std::nullopt;
    co_return answer;
}

Task<Json> ExtensionRuntime::sendAsPage(Json message)
{
    co_await waitForBackground();
    Json record = {{"id", extensionID}, {"url", popupURL().text()}, {"origin", extensionOrigin}};
    std::optional<ScriptText> answer;
    try {
        answer = co_await deliver("internal", json::serialize(message), json::serialize(record), background_.get(),
                                  ContentWorld::page);
    } catch (const std::exception& e) {
        co_return Json{{"ok", false}, {"error", e.what()}};
    }
    if (answer)
        if (auto parsed = json::tryParse(answer->str()); parsed && parsed->is_object())
            co_return *parsed;
    co_return Json{{"ok", false}, {"error", "No answer from Orvel."}};
}

Task<std::string> ExtensionRuntime::host(std::string name, std::vector<Json> arguments)
{
    co_await waitForBackground();
    Json named = Json::object();
    std::string list;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string argName = "a" + std::to_string(i);
        named[argName] = arguments[i];
        list += (i ? ", " : "") + argName;
    }
    // The name travels as a JSON string literal, never as script text.
    std::string body = "const answer = await window.__orvelHost[" + json::literal(name) + "](" + list
                       + "); return answer == null ? '' : String(answer);";
    co_return co_await callString(body, named, background_.get(), ContentWorld::page);
}

Task<std::optional<std::string>> ExtensionRuntime::deliverExternal(std::string message, Url pageURL)
{
    co_await waitForBackground();
    if (pageURL.scheme().empty() || !pageURL.hasHost() || pageURL.host().empty())
        co_return std::nullopt;
    Json record = {{"url", pageURL.text()}, {"origin", pageURL.scheme() + "://" + pageURL.host()}};
    try {
        auto answer = co_await deliver("external", message, json::serialize(record), background_.get(),
                                       ContentWorld::page);
        co_return answer ? std::optional<std::string>(answer->str()) : std::nullopt;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

void ExtensionRuntime::run(const std::string& script, WebView* target, ContentWorld world)
{
    if (!target)
        return;
    if (target == background_.get() && !backgroundReady_) {
        std::weak_ptr<bool> alive = alive_;
        pendingForBackground_.push_back([this, alive, script, world] {
            if (auto a = alive.lock(); a && *a)
                run(script, background_.get(), world);
        });
        return;
    }
    target->evaluate(script, world, [](ScriptResult result) {
        if (result.error)
            Log::write("warn", "Script failed: " + logText(*result.error));
    });
}

void ExtensionRuntime::run(const std::string& script, WebView::Id target, ContentWorld world)
{
    if (background_ && target == background_->id()) {
        run(script, background_.get(), world);
        return;
    }
    run(script, liveView(target), world);
}

Task<ScriptText> ExtensionRuntime::callText(std::string body, Json arguments, WebView* target, ContentWorld world,
                                            Json constants)
{
    if (!target)
        throw RuntimeError("The extension's page is not open.");
    Completion<ScriptResult> done;
    target->callTextFunction(body, constants, arguments, world,
                             [done](ScriptResult result) mutable { done.resolve(std::move(result)); });
    ScriptResult result = co_await done;
    throwIfFailed(result);
    co_return result.text.value_or(ScriptText());
}

Task<std::string> ExtensionRuntime::callString(std::string body, Json arguments, WebView* target, ContentWorld world)
{
    ScriptText text = co_await callText(std::move(body), std::move(arguments), target, world);
    co_return text.str();
}

} // namespace orvel
