/*
 * Stands in for a browser view by recording what it is asked to run and letting the test supply
 * the results. Results made here are posted to the main context, so callers get them only when
 * that context next runs, never inside their own call. In the other direction, post() hands a
 * message to the script handler as a page would and gives back a slot where the reply appears.
 */
#include "support/FakeWebView.h"

#include "OrvelCore/Foundation/Task.h"

namespace orvel::test {

namespace {
// Counts up and is never reset, so no two fake views in a process share an id, even after one is
// destroyed.
WebView::Id nextFakeID = 1000;
}

std::map<WebView::Id, FakeWebView*>& FakeWebView::all()
{
    static std::map<Id, FakeWebView*> views;
    return views;
}

FakeWebView::FakeWebView(WebViewConfiguration c) : configuration(std::move(c)), id_(nextFakeID++)
{
    all()[id_] = this;
}

FakeWebView::~FakeWebView() { all().erase(id_); }

void FakeWebView::evaluate(const std::string& script, ContentWorld world, std::function<void(ScriptResult)> done)
{
    evaluations.push_back({script, world});
    if (done)
        detail::postToMainContext([done] { done(ScriptResult{}); });
}

void FakeWebView::callAsyncFunction(const std::string& body, const Json& arguments, ContentWorld world,
                                    std::function<void(ScriptResult)> done)
{
    Call call{body, arguments, world, std::move(done)};
    // Recorded before the responder runs, so a responder that looks at `calls` finds the current
    // call last in it.
    calls.push_back(Call{body, arguments, world, nullptr});
    if (responder) {
        ScriptResult result = responder(call);
        auto finish = call.done;
        detail::postToMainContext([finish, result] { finish(result); });
        return;
    }
    // Here `done` is kept: the test must invoke it to finish the call.
    pendingCalls.push_back(std::move(call));
}

void FakeWebView::terminateWebProcess()
{
    if (onWebProcessTerminated)
        onWebProcessTerminated();
}

std::shared_ptr<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>
FakeWebView::post(const Json& body, ContentWorld world)
{
    auto reply = std::make_unique<RecordedReply>();
    // The slot is shared, and must be copied out before the reply is moved into the handler. It
    // stays empty until the handler sends, which may be after this returns, and for good when no
    // handler is set.
    auto sent = reply->sent;
    if (onScriptMessage)
        onScriptMessage(body, world, std::move(reply));
    return sent;
}

std::shared_ptr<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>
FakeWebView::call(const std::string& op, const Json& args, ContentWorld world)
{
    return post(Json{{"op", op}, {"args", args.dump()}, {"key", bridgeKey()}}, world);
}

std::string FakeWebView::bridgeKey() const
{
    // The key the host scripts would read: the literal in the script that
    // defines "__orvelBridgeKey".
    for (const auto& script : configuration.userScripts) {
        auto at = script.source.find("__orvelBridgeKey");
        if (at == std::string::npos)
            continue;
        auto open = script.source.find("value: \"", at);
        if (open == std::string::npos)
            continue;
        // Skips the 8 characters of the search text. If that text is found at 20 and followed by
        // abc and a quote, open becomes 28, close is 31 and 3 characters are returned.
        open += 8;
        auto close = script.source.find('"', open);
        return script.source.substr(open, close - open);
    }
    return {};
}

std::unique_ptr<WebView> FakeWebViewFactory::makeWebView(const WebViewConfiguration& configuration)
{
    auto view = std::make_unique<FakeWebView>(configuration);
    // The caller owns the view, so this pointer is usable only while that view lives.
    made.push_back(view.get());
    return view;
}

} // namespace orvel::test
