// Ports between extension pages or content scripts and the background page,
// and the events the host pushes into the extension's scripts.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"

namespace orvel {

// Builds a call whose arguments are all strings: each goes through json::literal, so its text
// can't break out of the call, while callback is pasted in as code and must never come from a
// message. With callback "f" and arguments "p1" and "x" the result is f("p1", "x");0, and the
// closing 0 makes the script evaluate to a plain number instead of whatever the callback returns.
std::string ExtensionRuntime::eventScript(const std::string& callback, const std::vector<std::string>& arguments)
{
    std::string script = callback + "(";
    for (size_t i = 0; i < arguments.size(); ++i)
        script += (i ? ", " : "") + json::literal(arguments[i]);
    return script + ");0";
}

void ExtensionRuntime::connectPort(const std::string& id, const Context& from, const std::string& name)
{
    // The background is the receiving end of every port made here, so it can't open one, and
    // without it there is nobody to connect to. These cases end silently, with no error for the
    // caller.
    if (id.empty() || from.kind == Context::Kind::background || !from.webView || !background_)
        return;
    Endpoint opener{from.webView, from.kind == Context::Kind::content ? ContentWorld::extension : ContentWorld::page};
    // An id in use stays with its port: another context that learned it
    // (a content script reading a page's traffic) cannot take the port over.
    if (auto existing = ports_.find(id); existing != ports_.end()) {
        // The same view and world may connect again under its own id: the entry is then replaced
        // and the background is told once more.
        const Endpoint& held = existing->second.opener;
        if (held.webView != opener.webView || held.world != opener.world)
            return;
    }
    ports_[id] = Port{id, opener, Endpoint{background_->id(), ContentWorld::page}};
    run(eventScript("window.__orvelExt.portConnected", {id, name, senderText(from)}), background_.get(),
        ContentWorld::page);
}

namespace {
// The world counts as well as the view, because a tab's content script and the page it runs in
// share one view id.
bool isEnd(const ExtensionRuntime::Endpoint& end, const ExtensionRuntime::Context& from)
{
    return from.webView && end.webView == from.webView
           && end.world == (from.kind == ExtensionRuntime::Context::Kind::content ? ContentWorld::extension
                                                                                  : ContentWorld::page);
}
} // namespace

void ExtensionRuntime::postPort(const std::string& id, const std::string& message, const Context& from)
{
    auto it = ports_.find(id);
    if (it == ports_.end())
        return;
    const Port& port = it->second;
    // Only an end of the port may use it: another page or tab that learned
    // the id cannot speak on it.
    bool fromBackground = from.kind == Context::Kind::background;
    if (!fromBackground && !isEnd(port.opener, from))
        return;
    // The sender's kind alone gives the direction: the background writes to the opener, and an
    // opener that passed isEnd writes to the background.
    const Endpoint& target = fromBackground ? port.opener : port.receiver;
    run(eventScript("window.__orvelExt.portMessage", {id, message}), target.webView, target.world);
}

void ExtensionRuntime::disconnectPort(const std::string& id, const Context& from)
{
    auto it = ports_.find(id);
    if (it == ports_.end())
        return;
    bool fromBackground = from.kind == Context::Kind::background;
    if (!fromBackground && !isEnd(it->second.opener, from))
        return;
    // Copied because erasing invalidates the iterator, and the other end is still needed for the
    // notice. A later post or disconnect on this id finds no port and does nothing.
    Port port = it->second;
    ports_.erase(it);
    const Endpoint& other = fromBackground ? port.opener : port.receiver;
    run(eventScript("window.__orvelExt.portDisconnected", {id}), other.webView, other.world);
}

void ExtensionRuntime::contextEnded(WebView& webView)
{
    // Ids are gathered first, since erasing from ports_ inside the range loop would invalidate its
    // iterator. Ports whose opener's view is already gone are swept up too.
    std::vector<std::string> closed;
    for (const auto& [id, port] : ports_)
        if (port.opener.webView == webView.id() || !liveView(port.opener.webView))
            closed.push_back(id);
    for (const auto& id : closed) {
        ports_.erase(id);
        run(eventScript("window.__orvelExt.portDisconnected", {id}), background_.get(), ContentWorld::page);
    }
}

void ExtensionRuntime::runtimeEvent(const std::string& name, const Json& arguments)
{
    // The arguments travel as one JSON text, so the callback gets exactly two strings whatever
    // they contain.
    run(eventScript("window.__orvelExt.runtimeEvent", {name, json::serialize(arguments)}), background_.get(),
        ContentWorld::page);
}

namespace {
Json changesJSON(const StorageChanges& changes)
{
    Json out = Json::object();
    for (const auto& [key, change] : changes) {
        Json entry = Json::object();
        // A missing side is left out, not written as null: a newly added key carries only
        // newValue, a removed one only oldValue.
        if (change.newValue)
            entry["newValue"] = *change.newValue;
        if (change.oldValue)
            entry["oldValue"] = *change.oldValue;
        out[key] = entry;
    }
    return out;
}
} // namespace

void ExtensionRuntime::broadcastStorage(const StorageChanges& changes, ExtensionStorage::Area area)
{
    std::string script = eventScript("window.__orvelExt.storageChanged",
                                     {json::serialize(changesJSON(changes)),
                                      area == ExtensionStorage::Area::session ? "session" : "local"});
    run(script, background_.get(), ContentWorld::page);
    // Works from a copy of the ids, and run() looks each one up again, so a page that has closed
    // meanwhile is passed over.
    std::vector<WebView::Id> pages;
    for (const auto& [id, page] : pages_)
        pages.push_back(id);
    for (WebView::Id page : pages)
        run(script, page, ContentWorld::page);
}

} // namespace orvel
