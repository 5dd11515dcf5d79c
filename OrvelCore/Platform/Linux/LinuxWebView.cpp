#include "OrvelCore/Platform/Linux/LinuxWebView.h"

#include "OrvelCore/Foundation/Log.h"

#include <atomic>

namespace orvel {

namespace {

std::atomic<WebView::Id> nextViewID{1};
const char* kViewKey = "orvel-web-view";

class LinuxScriptReply final : public ScriptReply {
public:
    LinuxScriptReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<bool> view)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))),
          view_(std::move(view))
    {
    }
    ~LinuxScriptReply() override
    {
        if (!sent_)
            send(std::nullopt, std::nullopt);
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    void send(const std::optional<std::string>& result, const std::optional<std::string>& error) override
    {
        if (sent_)
            return;
        sent_ = true;
        // The page that asked is gone with its view: nobody takes the answer.
        if (view_.expired())
            return;
        if (error) {
            webkit_script_message_reply_return_error_message(reply_, error->c_str());
            return;
        }
        JSCValue* value = result ? jsc_value_new_string(context_, result->c_str()) : jsc_value_new_undefined(context_);
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::weak_ptr<bool> view_;
    bool sent_ = false;
};

// Script messages nest no deeper than this; deeper ones are read as null
// (copying or writing such a value would recurse once per level).
constexpr size_t kMaxMessageDepth = 1000;

std::string stringOf(JSCValue* value);

std::optional<Json> toJson(JSCValue* value)
{
    if (!value || jsc_value_is_undefined(value))
        return std::nullopt;
    // A string result (the bridge's answers are text) is taken as it is:
    // writing it as JSON only to parse it again costs twice its size in work.
    if (jsc_value_is_string(value))
        return Json(stringOf(value));
    char* text = jsc_value_to_json(value, 0);
    if (!text)
        return std::nullopt;
    if (json::nestsDeeperThan(text, kMaxMessageDepth)) {
        g_free(text);
        return std::nullopt;
    }
    auto parsed = json::tryParse(text);
    g_free(text);
    return parsed;
}

// The text of a string value, NUL characters included.
std::string stringOf(JSCValue* value)
{
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return {};
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text = data ? std::string(data, size) : std::string();
    g_bytes_unref(bytes);
    return text;
}

// A message body whose own properties are all strings (the bridge's
// envelope, which carries its payload as JSON text) is read property by
// property: writing the whole body as JSON only to parse it back costs
// twice the payload's size in work. Anything else takes the JSON path.
std::optional<Json> flatStringObject(JSCValue* value)
{
    if (!jsc_value_is_object(value) || jsc_value_is_array(value) || jsc_value_is_function(value))
        return std::nullopt;
    gchar** names = jsc_value_object_enumerate_properties(value);
    if (!names)
        return std::nullopt;
    Json body = Json::object();
    bool flat = true;
    for (gchar** name = names; *name && flat; ++name) {
        JSCValue* property = jsc_value_object_get_property(value, *name);
        if (property && jsc_value_is_string(property))
            body[*name] = stringOf(property);
        else
            flat = false;
        if (property)
            g_object_unref(property);
    }
    g_strfreev(names);
    if (!flat || body.empty())
        return std::nullopt;
    return body;
}

struct ScriptCall {
    std::weak_ptr<bool> alive;
    std::function<void(ScriptResult)> done;
};

void finishScript(GObject* source, GAsyncResult* result, gpointer data, bool call)
{
    std::unique_ptr<ScriptCall> pending(static_cast<ScriptCall*>(data));
    GError* error = nullptr;
    JSCValue* value = call
        ? webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)
        : webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult outcome;
    if (error) {
        outcome.error = error->message;
        outcome.scriptError = error->domain == WEBKIT_JAVASCRIPT_ERROR;
        g_error_free(error);
    } else {
        outcome.value = toJson(value);
    }
    if (value)
        g_object_unref(value);
    if (pending->alive.lock() && pending->done)
        pending->done(std::move(outcome));
}

} // namespace

LinuxWebView::LinuxWebView(const WebViewConfiguration& configuration, WebKitWebContext* context,
                           WebKitNetworkSession* session)
    : id_(nextViewID++), alive_(std::make_shared<bool>(true))
{
    contentManager_ = webkit_user_content_manager_new();
    for (const auto& script : configuration.userScripts) {
        auto frames = script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        auto time = script.atDocumentEnd ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END
                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        // The page world has no name: the named-world constructor refuses it.
        const char* world = contentWorldName(script.world);
        std::vector<const char*> allow;
        for (const auto& pattern : script.onlyFor)
            allow.push_back(pattern.c_str());
        allow.push_back(nullptr);
        const char* const* allowList = script.onlyFor.empty() ? nullptr : allow.data();
        WebKitUserScript* userScript =
            world ? webkit_user_script_new_for_world(script.source.c_str(), frames, time, world, allowList, nullptr)
                  : webkit_user_script_new(script.source.c_str(), frames, time, allowList, nullptr);
        webkit_user_content_manager_add_script(contentManager_, userScript);
        webkit_user_script_unref(userScript);
    }
    if (!configuration.messageHandler.empty()) {
        handlerWorld_ = configuration.messageHandlerWorld;
        std::string signal = "script-message-with-reply-received::" + configuration.messageHandler;
        g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(signalScriptMessage), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            contentManager_, configuration.messageHandler.c_str(), contentWorldName(handlerWorld_));
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (!configuration.applicationName.empty()) {
        auto slash = configuration.applicationName.find('/');
        std::string name = configuration.applicationName.substr(0, slash);
        std::string version = slash == std::string::npos ? "" : configuration.applicationName.substr(slash + 1);
        webkit_settings_set_user_agent_with_application_details(settings, name.c_str(), version.c_str());
    }
    webkit_settings_set_enable_fullscreen(settings, configuration.fullScreenEnabled);
    if (configuration.hiddenBackground) {
        // A page that is never shown still needs its timers at full rate:
        // the extension's background work runs on them.
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            if (g_str_equal(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling"))
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
        webkit_feature_list_unref(features);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                         "user-content-manager", contentManager_, "settings", settings, nullptr));
    g_object_ref_sink(view_);
    g_object_unref(settings);
    if (configuration.width > 0 && configuration.height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(view_), configuration.width, configuration.height);
    g_object_set_data(G_OBJECT(view_), kViewKey, this);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(signalDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(signalCreate), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(signalLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(signalLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(signalTerminated), this);
    g_signal_connect_swapped(view_, "notify::uri", G_CALLBACK(+[](LinuxWebView* self) {
        if (self->onURLChanged)
            self->onURLChanged();
    }), this);
    g_signal_connect_swapped(view_, "notify::title", G_CALLBACK(+[](LinuxWebView* self) {
        if (self->onTitleChanged)
            self->onTitleChanged();
    }), this);
}

LinuxWebView::~LinuxWebView()
{
    *alive_ = false;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    g_object_set_data(G_OBJECT(view_), kViewKey, nullptr);
    webkit_web_view_stop_loading(view_);
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_))) {
        if (GTK_IS_WINDOW(parent))
            gtk_window_set_child(GTK_WINDOW(parent), nullptr);
        else
            gtk_widget_unparent(GTK_WIDGET(view_));
    }
    g_object_unref(view_);
    g_object_unref(contentManager_);
}

LinuxWebView* LinuxWebView::from(WebKitWebView* view)
{
    return static_cast<LinuxWebView*>(g_object_get_data(G_OBJECT(view), kViewKey));
}

std::optional<std::string> LinuxWebView::url() const
{
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

std::string LinuxWebView::title() const
{
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
}

bool LinuxWebView::isLoading() const { return webkit_web_view_is_loading(view_); }
void LinuxWebView::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }
void LinuxWebView::loadHTML(const std::string& html, const std::string& baseURL)
{
    webkit_web_view_load_html(view_, html.c_str(), baseURL.c_str());
}
void LinuxWebView::reload() { webkit_web_view_reload(view_); }
void LinuxWebView::stopLoading() { webkit_web_view_stop_loading(view_); }
void LinuxWebView::terminateWebProcess() { webkit_web_view_terminate_web_process(view_); }

void LinuxWebView::snapshot(std::function<void(std::optional<std::string> png)> done)
{
    struct Pending {
        std::weak_ptr<bool> alive;
        std::function<void(std::optional<std::string>)> done;
    };
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            g_clear_error(&error);
            std::optional<std::string> png;
            if (texture) {
                if (GBytes* bytes = gdk_texture_save_to_png_bytes(texture)) {
                    gsize size = 0;
                    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                    png = std::string(data, size);
                    g_bytes_unref(bytes);
                }
                g_object_unref(texture);
            }
            if (pending->alive.lock() && pending->done)
                pending->done(std::move(png));
        },
        new Pending{alive_, std::move(done)});
}

void LinuxWebView::evaluate(const std::string& script, ContentWorld world, std::function<void(ScriptResult)> done)
{
    auto* call = new ScriptCall{alive_, std::move(done)};
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), contentWorldName(world), nullptr, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer d) { finishScript(s, r, d, false); }, call);
}

void LinuxWebView::callAsyncFunction(const std::string& body, const Json& arguments, ContentWorld world,
                                     std::function<void(ScriptResult)> done)
{
    // Text arguments go across as strings. Any other JSON value goes across
    // as its JSON text and is parsed back in the function, so that objects,
    // lists and null arrive exactly as they were.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    std::string prologue;
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) {
            if (value.is_string()) {
                g_variant_builder_add(&builder, "{sv}", name.c_str(),
                                      g_variant_new_string(value.get<std::string>().c_str()));
            } else {
                std::string carrier = "__orvelJSON_" + name;
                g_variant_builder_add(&builder, "{sv}", carrier.c_str(),
                                      g_variant_new_string(json::serialize(value).c_str()));
                prologue += "const " + name + " = JSON.parse(" + carrier + ");\n";
            }
        }
    }
    std::string fullBody = prologue + body;
    auto* call = new ScriptCall{alive_, std::move(done)};
    webkit_web_view_call_async_javascript_function(
        view_, fullBody.c_str(), static_cast<gssize>(fullBody.size()), g_variant_builder_end(&builder),
        contentWorldName(world), nullptr, nullptr,
        [](GObject* s, GAsyncResult* r, gpointer d) { finishScript(s, r, d, true); }, call);
}

void LinuxWebView::signalScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    auto answer = std::make_unique<LinuxScriptReply>(reply, jsc_value_get_context(value), self->alive_);
    std::optional<Json> flat = value ? flatStringObject(value) : std::nullopt;
    Json body = flat ? std::move(*flat) : toJson(value).value_or(Json());
    if (self->onScriptMessage)
        self->onScriptMessage(body, self->handlerWorld_, std::move(answer));
    else
        answer->send(std::nullopt, std::string("Not allowed"));
}

gboolean LinuxWebView::signalDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !self->decideNavigation)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (uri && self->decideNavigation(uri, newWindow) && !newWindow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* LinuxWebView::signalCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // New windows never open inside this view's process: the owner decides
    // where the URL goes (another window, or the default browser).
    auto* self = static_cast<LinuxWebView*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && self->decideNavigation)
        self->decideNavigation(uri, true);
    return nullptr;
}

void LinuxWebView::signalLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        // After a failure the engine loads its own page for it at the failed
        // address; that load is the error page, not the address's document.
        const char* uri = webkit_web_view_get_uri(self->view_);
        self->showingErrorPage_ = self->errorPageURI_ && uri && *self->errorPageURI_ == uri;
        self->errorPageURI_.reset();
        self->loadFailed_ = false;
    }
    if (event == WEBKIT_LOAD_COMMITTED && self->onLoadCommitted)
        self->onLoadCommitted();
    // The engine also reports a failed load as finished; it was not, and
    // neither is its error page a finished load of the address.
    else if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed_ && !self->showingErrorPage_ && self->onLoadFinished)
        self->onLoadFinished();
}

gboolean LinuxWebView::signalLoadFailed(WebKitWebView*, WebKitLoadEvent, char* failingURI, GError* error,
                                        gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    // A load replaced by a newer one, or stopped by the navigation policy,
    // did not fail: the newer load reports for itself.
    if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                  || g_error_matches(error, WEBKIT_POLICY_ERROR,
                                     WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
        return FALSE;
    self->loadFailed_ = true;
    if (failingURI)
        self->errorPageURI_ = failingURI;
    if (self->onLoadFailed)
        self->onLoadFailed(error ? error->message : "The page could not be loaded.");
    return FALSE;
}

void LinuxWebView::signalTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (self->onWebProcessTerminated)
        self->onWebProcessTerminated();
}

} // namespace orvel
