/*
 * Receives messages posted by a page, works out their type, payload and sending frame, and passes
 * them to the window controller in a spawned task. shimScript hands the random key to the injected
 * script, and a message that returns it under "frame" is marked as coming from the main frame.
 * Script and messages must go through the same bridge object, because each one makes its own key.
 * A reply is sent on every path, and it is empty when the type is missing, the controller is gone
 * or the handler throws.
 */
#include "OrvelCore/MainWindow/WebBridge.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Foundation/Crypto.h"
#include "OrvelCore/MainWindow/MainWindowController.h"

namespace orvel {

// 24 random bytes encode to 32 characters without padding.
WebBridge::WebBridge() : frameKey_(crypto::base64url(crypto::secureRandomBytes(24))) {}

std::string WebBridge::shimScript(const std::string& shimSource) const
{
    // The key lives only in this closure: scripts of other frames, even of
    // the same site, cannot read it, and the page's own globals never hold it.
    return "(function (frameKey) {\n" + shimSource + "\n})(" + json::literal(frameKey_) + ");\n";
}

std::optional<std::string> WebBridge::type(const Json& body)
{
    if (!body.is_object())
        return std::nullopt;
    auto it = body.find("type");
    if (it == body.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Json WebBridge::payload(const Json& body)
{
    auto it = body.find("payload");
    if (it == body.end() || !it->is_string())
        return Json::object();
    // The top level must be an object or an array, as a strict JSON reader
    // takes it; only an object makes a payload.
    auto parsed = json::tryParse(it->get<std::string>());
    if (!parsed || !parsed->is_object())
        return Json::object();
    return *parsed;
}

std::vector<std::string> WebBridge::hiddenPaths(const Json& payload)
{
    std::vector<std::string> kept;
    auto it = payload.find("paths");
    if (it == payload.end() || !it->is_array())
        return kept;
    for (const auto& entry : *it) {
        if (!entry.is_string())
            continue;
        const auto& text = entry.get_ref<const std::string&>();
        // Entries that are not absolute paths, or have 200 characters or more, are skipped and do
        // not use up the 40 places.
        if (text.empty() || text[0] != '/' || AccountController::characterCount(text) >= 200)
            continue;
        kept.push_back(text);
        if (kept.size() == 40)
            break;
    }
    return kept;
}

void WebBridge::didReceive(const Json& body, std::unique_ptr<ScriptReply> reply, const std::optional<std::string>& viewURL)
{
    auto messageType = type(body);
    if (!messageType) {
        reply->send(std::nullopt, std::nullopt);
        return;
    }
    BridgeFrame frame;
    if (auto key = body.find("frame"); key != body.end() && key->is_string())
        frame.mainFrame = crypto::constantTimeEquals(key->get<std::string>(), frameKey_);
    if (viewURL)
        frame.url = Url::parse(*viewURL);

    // Captures nothing and takes all it needs as parameters, which the coroutine's frame keeps.
    // The weak owner is locked only when the task runs, so a closed window still gets its reply
    // sent.
    auto run = [](std::weak_ptr<MainWindowController*> owner, std::string type, Json payload, BridgeFrame frame,
                  std::unique_ptr<ScriptReply> reply) -> Task<void> {
        std::optional<std::string> answer;
        if (auto box = owner.lock(); box && *box) {
            try {
                answer = co_await (*box)->handleBridge(std::move(type), std::move(payload), std::move(frame));
            } catch (...) {
                answer.reset();
            }
        }
        reply->send(answer, std::nullopt);
    };
    spawn(run(owner, *messageType, payload(body), std::move(frame), std::move(reply)));
}

} // namespace orvel
