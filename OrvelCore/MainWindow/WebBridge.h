#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Platform/WebView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class MainWindowController;

// What the bridge knows of the frame that sent a message. WebKitGTK tells
// the program nothing about the sender, so the web-app shim, which runs only
// in the main frame, signs every message with a key that only that frame's
// script holds; the view's own address stands for the frame's origin.
struct BridgeFrame {
    bool mainFrame = false;
    std::optional<Url> url;
};

// The "orvelMac" script-message handler of the main window. It checks the
// body ({type, payload, frame}), turns the payload into an object and hands
// the message to its owner; each message is answered exactly once.
class WebBridge {
public:
    static constexpr const char* handlerName = "orvelMac";

    WebBridge();

    // The key the shim signs messages with; fixed for the life of the bridge.
    const std::string& frameKey() const { return frameKey_; }
    // The web-app shim with the key sealed into its closure.
    std::string shimScript(const std::string& shimSource) const;

    // Receives one message of the web view.
    void didReceive(const Json& body, std::unique_ptr<ScriptReply> reply, const std::optional<std::string>& viewURL);

    // Payload rules: the JSON text of an object, else empty.
    static Json payload(const Json& body);
    // Only text keys and a text "type" make a message.
    static std::optional<std::string> type(const Json& body);
    // The "nav.hide" paths: text, starting with "/", shorter than 200
    // characters, at most the first 40.
    static std::vector<std::string> hiddenPaths(const Json& payload);

    std::weak_ptr<MainWindowController*> owner;

private:
    std::string frameKey_;
};

} // namespace orvel
