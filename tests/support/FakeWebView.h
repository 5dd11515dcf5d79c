#pragma once

#include "OrvelCore/Platform/WebView.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::test {

// A web view without a display. Scripts it is asked to run are recorded;
// async function calls are answered by `responder` (or left pending until a
// test answers them through `pendingCalls`).
class FakeWebView : public WebView {
public:
    struct Call {
        std::string body;
        Json arguments;
        ContentWorld world;
        std::function<void(ScriptResult)> done;
    };
    struct Evaluation {
        std::string script;
        ContentWorld world;
    };
    // A reply that records what was sent.
    struct RecordedReply : ScriptReply {
        std::shared_ptr<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> sent =
            std::make_shared<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>();
        void send(const std::optional<std::string>& result, const std::optional<std::string>& error) override
        {
            if (!*sent)
                *sent = std::make_pair(result, error);
        }
    };

    explicit FakeWebView(WebViewConfiguration configuration);
    ~FakeWebView() override;

    Id id() const override { return id_; }
    std::optional<std::string> url() const override { return url_; }
    std::string title() const override { return title_; }
    bool isLoading() const override { return false; }
    void load(const std::string& url) override { loads.push_back(url); url_ = url; }
    void loadHTML(const std::string& html, const std::string& baseURL) override
    {
        loads.push_back("html:" + baseURL);
        url_ = baseURL;
        lastHTML = html;
    }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }
    bool hasOnlySecureContent() const override { return secure; }
    void reload() override { ++reloads; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    double zoom() const override { return zoomLevel; }
    void setZoom(double level) override { zoomLevel = level; }
    void stopLoading() override {}
    void evaluate(const std::string& script, ContentWorld world, std::function<void(ScriptResult)> done) override;
    void callAsyncFunction(const std::string& body, const Json& arguments, ContentWorld world,
                           std::function<void(ScriptResult)> done) override;
    void terminateWebProcess() override;

    // Sends a script message as the page would; returns the recorded reply.
    std::shared_ptr<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>
    post(const Json& body, ContentWorld world = ContentWorld::page);
    // Sends {op, args} with args serialised to JSON text.
    std::shared_ptr<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>>
    call(const std::string& op, const Json& args = Json::object(), ContentWorld world = ContentWorld::page);
    // The bridge key that the host scripts of this view's documents send.
    std::string bridgeKey() const;

    WebViewConfiguration configuration;
    std::vector<std::string> loads;
    int reloads = 0;
    int backs = 0, forwards = 0;
    double zoomLevel = 1.0;
    std::vector<Evaluation> evaluations;
    std::deque<Call> pendingCalls;
    std::vector<Call> calls; // every call, answered or not (without `done`)
    // Answers async calls at once when set; otherwise calls stay pending.
    std::function<ScriptResult(const Call&)> responder;
    std::optional<std::string> url_;
    std::string title_;
    std::string lastHTML; // the last document given to loadHTML
    bool back = false, forward = false, secure = false;

    // Every fake view alive, by id.
    static std::map<Id, FakeWebView*>& all();

private:
    Id id_;
};

class FakeWebViewFactory : public WebViewFactory {
public:
    std::unique_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    // Records the domain whose website data was removed.
    void removeWebsiteData(const std::string& domain, std::function<void(size_t)> done) override
    {
        removedDomains.push_back(domain);
        if (done)
            done(0);
    }
    // The "orvel-ext" handler last registered (the runtime's).
    void setSchemeHandler(const SchemeRequestHandler* handler) override { schemeHandler = handler; }
    std::vector<FakeWebView*> made;
    std::vector<std::string> removedDomains;
    const SchemeRequestHandler* schemeHandler = nullptr;
};

} // namespace orvel::test
