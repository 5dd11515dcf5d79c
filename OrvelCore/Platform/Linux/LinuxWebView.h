#pragma once

#include "OrvelCore/Platform/WebView.h"

#include <webkit/webkit.h>

#include <memory>
#include <vector>

namespace orvel {

// A WebKitGTK web view behind the WebView interface. Each view has its own
// user content manager, so that a script message names the view that sent it.
class LinuxWebView final : public WebView {
public:
    LinuxWebView(const WebViewConfiguration& configuration, WebKitWebContext* context, WebKitNetworkSession* session);
    ~LinuxWebView() override;

    Id id() const override { return id_; }
    std::optional<std::string> url() const override;
    std::string title() const override;
    bool isLoading() const override;
    void load(const std::string& url) override;
    void loadHTML(const std::string& html, const std::string& baseURL) override;
    void reload() override;
    void stopLoading() override;
    void evaluate(const std::string& script, ContentWorld world, std::function<void(ScriptResult)> done) override;
    void callAsyncFunction(const std::string& body, const Json& arguments, ContentWorld world,
                           std::function<void(ScriptResult)> done) override;
    void callTextFunction(const std::string& body, const Json& constants, const Json& arguments, ContentWorld world,
                          std::function<void(ScriptResult)> done) override;
    void terminateWebProcess() override;
    void setDrawsBackground(bool draws) override;
    void goBack() override;
    void goForward() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    bool hasOnlySecureContent() const override;
    double zoom() const override;
    void setZoom(double level) override;
    bool showsErrorPage() const override { return showingErrorPage_; }
    void snapshot(std::function<void(std::optional<std::string> png)> done) override;

    WebKitWebView* webKitView() const { return view_; }
    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    // The view behind a WebKitWebView made here, or nullptr.
    static LinuxWebView* from(WebKitWebView* view);
    // The member of a script message that names the view it came from,
    // for views whose messages arrive on another view's content manager.
    static constexpr const char* viewTagMember = "view";

private:
    static gboolean signalScriptMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static gboolean signalDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* signalCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void signalLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean signalLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer);
    static void signalTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void signalClose(WebKitWebView*, gpointer);
    static gboolean signalScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static gboolean signalFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
    static gboolean signalContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer);

public:
    // The menu entries of a WebKit context menu, in order; and the menu with
    // only the entries of `kept` left (by position). Exposed for tests.
    static std::vector<ContextMenuItem> menuItems(WebKitContextMenu* menu);
    static void keepMenuItems(WebKitContextMenu* menu, const std::vector<ContextMenuItem>& kept);

private:

    Id id_;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* contentManager_ = nullptr;
    // A pop-up's opener's manager (held): the engine runs a related view's
    // documents with its opener's user content, so their messages arrive
    // there, named by the tag set in each of its documents.
    WebKitUserContentManager* sharedManager_ = nullptr;
    WebKitUserContentManager* messageManager() const { return sharedManager_ ? sharedManager_ : contentManager_; }
    void tagDocument();
    ContentWorld handlerWorld_ = ContentWorld::page;
    std::vector<gulong> plainHandlers_;
    bool loadFailed_ = false;       // the current main-frame load failed
    bool showingErrorPage_ = false; // the engine's page for the failure is loaded
    std::optional<std::string> errorPageURI_; // a failure's page is expected for this URI
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
