#include "OrvelCore/Platform/Linux/LinuxWebView.h"

#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Foundation/Task.h"

#include <atomic>

namespace orvel {

namespace {

std::atomic<WebView::Id> nextViewID{1};
const char* kViewKey = "orvel-web-view";

std::string stringOf(JSCValue* value);

// A string result of a script, kept as the engine's value: read only when
// something here needs the text, and handed to a reply as it is.
class EngineText final : public ScriptText::Source {
public:
    explicit EngineText(JSCValue* value) : value_(JSC_VALUE(g_object_ref(value)))
    {
        // The length is known without writing the text out.
        JSCValue* length = jsc_value_object_get_property(value_, "length");
        empty_ = !length || jsc_value_to_int32(length) == 0;
        g_clear_object(&length);
    }
    ~EngineText() override { g_object_unref(value_); }
    std::string read() const override { return stringOf(value_); }
    bool empty() const override { return empty_; }
    JSCValue* value() const { return value_; }

private:
    JSCValue* value_;
    bool empty_ = true;
};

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
    void sendText(const std::optional<ScriptText>& result, const std::optional<std::string>& error) override
    {
        const auto* engine = result && !error ? dynamic_cast<const EngineText*>(result->source()) : nullptr;
        if (!engine) {
            ScriptReply::sendText(result, error);
            return;
        }
        if (sent_)
            return;
        sent_ = true;
        if (!view_.expired())
            webkit_script_message_reply_return_value(reply_, engine->value());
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

enum class ScriptKind { evaluate, call, callForText };

void finishScript(GObject* source, GAsyncResult* result, gpointer data, ScriptKind kind)
{
    // The task that waits for this result goes on as soon as this returns.
    ResumeScope resume;
    std::unique_ptr<ScriptCall> pending(static_cast<ScriptCall*>(data));
    GError* error = nullptr;
    JSCValue* value = kind == ScriptKind::evaluate
        ? webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)
        : webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    ScriptResult outcome;
    if (error) {
        outcome.error = error->message;
        outcome.scriptError = error->domain == WEBKIT_JAVASCRIPT_ERROR;
        g_error_free(error);
    } else if (kind == ScriptKind::callForText) {
        if (value && jsc_value_is_string(value))
            outcome.text = ScriptText(std::make_shared<EngineText>(value));
    } else {
        outcome.value = toJson(value);
    }
    if (value)
        g_object_unref(value);
    if (pending->alive.lock() && pending->done)
        pending->done(std::move(outcome));
}

// Answers one script dialog. An answer given while the engine's signal is
// still running is only recorded: the engine closes the dialog itself. A
// later answer closes the dialog, unless its view is gone by then.
class LinuxDialogReply final : public ScriptDialogReply {
public:
    LinuxDialogReply(WebKitScriptDialog* dialog, std::weak_ptr<bool> alive, std::shared_ptr<bool> inSignal)
        : dialog_(webkit_script_dialog_ref(dialog)), alive_(std::move(alive)), inSignal_(std::move(inSignal))
    {
    }
    ~LinuxDialogReply() override
    {
        if (!sent_)
            send(webkit_script_dialog_get_dialog_type(dialog_) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM,
                 std::nullopt);
        webkit_script_dialog_unref(dialog_);
    }
    void send(bool confirmed, const std::optional<std::string>& text) override
    {
        if (sent_)
            return;
        sent_ = true;
        if (!alive_.lock())
            return;
        switch (webkit_script_dialog_get_dialog_type(dialog_)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Without a text the page's prompt() gives null.
            if (confirmed && text)
                webkit_script_dialog_prompt_set_text(dialog_, text->c_str());
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            break;
        }
        if (!*inSignal_)
            webkit_script_dialog_close(dialog_);
    }

private:
    WebKitScriptDialog* dialog_;
    std::weak_ptr<bool> alive_;
    std::shared_ptr<bool> inSignal_;
    bool sent_ = false;
};

class LinuxFileChooserReply final : public FileChooserReply {
public:
    LinuxFileChooserReply(WebKitFileChooserRequest* request, std::weak_ptr<bool> alive)
        : request_(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request))), alive_(std::move(alive))
    {
    }
    ~LinuxFileChooserReply() override
    {
        if (!sent_)
            send(std::nullopt);
        g_object_unref(request_);
    }
    void send(const std::optional<std::vector<std::string>>& files) override
    {
        if (sent_)
            return;
        sent_ = true;
        if (!alive_.lock())
            return;
        if (!files || files->empty()) {
            webkit_file_chooser_request_cancel(request_);
            return;
        }
        std::vector<const char*> paths;
        for (const auto& file : *files)
            paths.push_back(file.c_str());
        paths.push_back(nullptr);
        webkit_file_chooser_request_select_files(request_, paths.data());
    }

private:
    WebKitFileChooserRequest* request_;
    std::weak_ptr<bool> alive_;
    bool sent_ = false;
};

ContextMenuItem::Action menuAction(WebKitContextMenuItem* item)
{
    using Action = ContextMenuItem::Action;
    if (webkit_context_menu_item_is_separator(item))
        return Action::separator;
    switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        return Action::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        return Action::goBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        return Action::goForward;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return Action::openLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return Action::downloadLinkedFile;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return Action::openImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return Action::downloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        return Action::openFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return Action::openMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return Action::downloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return Action::inspectElement;
    default:
        return Action::other;
    }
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

    for (const auto& name : configuration.plainMessageHandlers) {
        struct Plain {
            LinuxWebView* view;
            std::string name;
        };
        std::string signal = "script-message-received::" + name;
        plainHandlers_.push_back(g_signal_connect_data(contentManager_, signal.c_str(),
                              G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                                  auto* plain = static_cast<Plain*>(data);
                                  if (plain->view->onPlainMessage)
                                      plain->view->onPlainMessage(plain->name, toJson(value).value_or(Json()));
                              }),
                              new Plain{this, name},
                              [](gpointer data, GClosure*) { delete static_cast<Plain*>(data); }, GConnectFlags(0)));
        webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str(), nullptr);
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

    // A pop-up shares its opener's web process (the engine refuses any
    // other view for it), and so its context and network session; it keeps
    // a content manager of its own, so that its messages still name it.
    auto* opener = dynamic_cast<LinuxWebView*>(configuration.relatedTo);
    if (opener && !configuration.messageHandler.empty()) {
        // Held, so that the pop-up keeps its bridge when the opener goes.
        sharedManager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(opener->messageManager()));
        std::string signal = "script-message-with-reply-received::" + configuration.messageHandler;
        g_signal_connect(sharedManager_, signal.c_str(), G_CALLBACK(signalScriptMessage), this);
    }
    view_ = opener ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->view_,
                                                  "user-content-manager", contentManager_, "settings", settings,
                                                  nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                                  session, "user-content-manager", contentManager_, "settings",
                                                  settings, nullptr));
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
    g_signal_connect(view_, "close", G_CALLBACK(signalClose), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(signalScriptDialog), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(signalFileChooser), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(signalContextMenu), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                                                   LinuxWebView* self) -> gboolean {
        if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || !self->allowMediaCapture)
            return FALSE;
        if (self->allowMediaCapture())
            webkit_permission_request_allow(request);
        else
            webkit_permission_request_deny(request);
        return TRUE;
    }), this);
    g_signal_connect_swapped(view_, "notify::uri", G_CALLBACK(+[](LinuxWebView* self) {
        if (self->onURLChanged)
            self->onURLChanged();
    }), this);
    g_signal_connect_swapped(view_, "notify::title", G_CALLBACK(+[](LinuxWebView* self) {
        if (self->onTitleChanged)
            self->onTitleChanged();
    }), this);
    auto chromeChanged = G_CALLBACK(+[](LinuxWebView* self) {
        if (self->onChromeChanged)
            self->onChromeChanged();
    });
    g_signal_connect_swapped(webkit_web_view_get_back_forward_list(view_), "changed", chromeChanged, this);
    g_signal_connect_swapped(view_, "notify::is-loading", chromeChanged, this);
}

LinuxWebView::~LinuxWebView()
{
    *alive_ = false;
    if (sharedManager_)
        g_signal_handlers_disconnect_by_data(sharedManager_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
    g_signal_handlers_disconnect_by_data(contentManager_, this);
    for (gulong handler : plainHandlers_)
        g_signal_handler_disconnect(contentManager_, handler);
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
    if (sharedManager_)
        g_object_unref(sharedManager_);
}

void LinuxWebView::tagDocument()
{
    // Only the handler's world sees the tag: the page's own scripts can
    // neither read nor forge it.
    std::string script = "Object.defineProperty(window, '__orvelView', {value: '" + std::to_string(id_)
                         + "', enumerable: false, writable: false, configurable: false});";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        contentWorldName(handlerWorld_), nullptr, nullptr, nullptr, nullptr);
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
void LinuxWebView::goBack() { webkit_web_view_go_back(view_); }
void LinuxWebView::goForward() { webkit_web_view_go_forward(view_); }
bool LinuxWebView::canGoBack() const { return webkit_web_view_can_go_back(view_); }
bool LinuxWebView::canGoForward() const { return webkit_web_view_can_go_forward(view_); }

bool LinuxWebView::hasOnlySecureContent() const
{
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || g_ascii_strncasecmp(uri, "https:", 6) != 0 || showingErrorPage_)
        return false;
    // The engine blocks insecure content in secure pages, so the page's own
    // connection decides. A certificate trusted only for development (the
    // stand-in service) has errors, and shows no lock.
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
    return webkit_web_view_get_tls_info(view_, &certificate, &errors) && certificate && errors == 0;
}
double LinuxWebView::zoom() const { return webkit_web_view_get_zoom_level(view_); }
void LinuxWebView::setZoom(double level) { webkit_web_view_set_zoom_level(view_, level); }

void LinuxWebView::setDrawsBackground(bool draws)
{
    GdkRGBA colour{1, 1, 1, draws ? 1.0f : 0.0f};
    webkit_web_view_set_background_color(view_, &colour);
}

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
        [](GObject* s, GAsyncResult* r, gpointer d) { finishScript(s, r, d, ScriptKind::evaluate); }, call);
}

namespace {

void callFunction(WebKitWebView* view, std::weak_ptr<bool> alive, const std::string& body, const Json& constants,
                  const Json& arguments, ContentWorld world, std::function<void(ScriptResult)> done, ScriptKind kind)
{
    // Text arguments go across as strings. Any other JSON value goes across
    // as its JSON text and is parsed back in the function, so that objects,
    // lists and null arrive exactly as they were. Constants are written
    // into the function's text as literals: the same text again costs the
    // engine nothing to compile, where every carried argument is converted
    // on both sides of the call.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    std::string prologue;
    if (constants.is_object()) {
        for (const auto& [name, value] : constants.items()) {
            // A text is a variable of the function, as a parameter would be.
            if (value.is_string())
                prologue += "let " + name + " = " + json::literal(value.get_ref<const std::string&>()) + ";\n";
            else
                prologue += "const " + name + " = JSON.parse(" + json::literal(json::serialize(value)) + ");\n";
        }
    }
    if (arguments.is_object()) {
        for (const auto& [name, value] : arguments.items()) {
            if (value.is_string()) {
                g_variant_builder_add(&builder, "{sv}", name.c_str(),
                                      g_variant_new_string(value.get_ref<const std::string&>().c_str()));
            } else {
                std::string carrier = "__orvelJSON_" + name;
                g_variant_builder_add(&builder, "{sv}", carrier.c_str(),
                                      g_variant_new_string(json::serialize(value).c_str()));
                prologue += "const " + name + " = JSON.parse(" + carrier + ");\n";
            }
        }
    }
    std::string fullBody = prologue + body;
    auto* call = new ScriptCall{std::move(alive), std::move(done)};
    auto finished = kind == ScriptKind::callForText
        ? +[](GObject* s, GAsyncResult* r, gpointer d) { finishScript(s, r, d, ScriptKind::callForText); }
        : +[](GObject* s, GAsyncResult* r, gpointer d) { finishScript(s, r, d, ScriptKind::call); };
    webkit_web_view_call_async_javascript_function(view, fullBody.c_str(), static_cast<gssize>(fullBody.size()),
                                                   g_variant_builder_end(&builder), contentWorldName(world), nullptr,
                                                   nullptr, finished, call);
}

} // namespace

void LinuxWebView::callAsyncFunction(const std::string& body, const Json& arguments, ContentWorld world,
                                     std::function<void(ScriptResult)> done)
{
    callFunction(view_, alive_, body, Json(), arguments, world, std::move(done), ScriptKind::call);
}

void LinuxWebView::callTextFunction(const std::string& body, const Json& constants, const Json& arguments,
                                    ContentWorld world, std::function<void(ScriptResult)> done)
{
    callFunction(view_, alive_, body, constants, arguments, world, std::move(done), ScriptKind::callForText);
}

gboolean LinuxWebView::signalScriptMessage(WebKitUserContentManager* manager, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer data)
{
    // A call the handler starts as a task begins as soon as this returns;
    // nothing of this view is touched after that.
    ResumeScope resume;
    auto* self = static_cast<LinuxWebView*>(data);
    std::optional<Json> flat = value ? flatStringObject(value) : std::nullopt;
    Json body = flat ? std::move(*flat) : toJson(value).value_or(Json());
    // A pop-up's documents post to its opener's manager, where the opener
    // and each of its pop-ups listen: a message is taken by the view its
    // tag names, an untagged one by the manager's own view. Any other
    // handler lets it pass on.
    bool mine = manager == self->contentManager_;
    if (body.is_object())
        if (auto tag = body.find(viewTagMember); tag != body.end()) {
            mine = tag->is_string() && tag->get_ref<const std::string&>() == std::to_string(self->id_);
            body.erase(viewTagMember);
        }
    if (!mine)
        return FALSE;
    auto answer = std::make_unique<LinuxScriptReply>(reply, jsc_value_get_context(value), self->alive_);
    if (self->onScriptMessage)
        self->onScriptMessage(body, self->handlerWorld_, std::move(answer));
    else
        answer->send(std::nullopt, std::string("Not allowed"));
    return TRUE;
}

gboolean LinuxWebView::signalDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        if (!self->decideResponse)
            return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        NavigationResponse info;
        if (const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)))
            info.url = uri;
        info.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(response);
        info.canShow = webkit_response_policy_decision_is_mime_type_supported(response);
        switch (self->decideResponse(info)) {
        case ResponsePolicy::allow:
            webkit_policy_decision_use(decision);
            break;
        case ResponsePolicy::cancel:
            webkit_policy_decision_ignore(decision);
            break;
        case ResponsePolicy::download:
            webkit_policy_decision_download(decision);
            break;
        }
        return TRUE;
    }
    if (!self->decideNavigation && !self->decideNavigationAction)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // An owner that makes pop-up views decides on them when the engine asks
    // for the view: only then can the view it gives keep the opener.
    if (newWindow && self->onCreateWebView) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (self->decideNavigationAction) {
        NavigationAction info{uri ? uri : "", newWindow, static_cast<bool>(webkit_navigation_action_is_user_gesture(action))};
        if (self->decideNavigationAction(info) && !newWindow)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (uri && self->decideNavigation(uri, newWindow) && !newWindow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* LinuxWebView::signalCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    // The owner decides where the URL goes: a view of its own related to
    // this one, another window, or the default browser.
    auto* self = static_cast<LinuxWebView*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (self->onCreateWebView) {
        NavigationAction asked{uri ? uri : "", true, static_cast<bool>(webkit_navigation_action_is_user_gesture(action))};
        auto* made = dynamic_cast<LinuxWebView*>(self->onCreateWebView(asked));
        // The owner keeps its reference: the engine only loads the view.
        return made ? made->widget() : nullptr;
    }
    if (self->decideNavigationAction)
        self->decideNavigationAction(
            {uri ? uri : "", true, static_cast<bool>(webkit_navigation_action_is_user_gesture(action))});
    else if (uri && self->decideNavigation)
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
    if (event == WEBKIT_LOAD_COMMITTED && self->sharedManager_)
        self->tagDocument();
    if (event == WEBKIT_LOAD_COMMITTED && self->onLoadCommitted)
        self->onLoadCommitted();
    // The engine also reports a failed load as finished; it was not, and
    // neither is its error page a finished load of the address.
    else if (event == WEBKIT_LOAD_FINISHED && !self->loadFailed_ && !self->showingErrorPage_ && self->onLoadFinished)
        self->onLoadFinished();
}

gboolean LinuxWebView::signalLoadFailed(WebKitWebView*, WebKitLoadEvent event, char* failingURI, GError* error,
                                        gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    // Cancelled by the engine or by the network layer: a load that a newer
    // one replaced, such as the retry after a certificate was trusted.
    bool cancelled = error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                               || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    bool interrupted = error && g_error_matches(error, WEBKIT_POLICY_ERROR,
                                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (self->onLoadFailure) {
        LoadFailure failure;
        failure.url = failingURI ? failingURI : "";
        failure.message = error ? error->message : "The page could not be loaded.";
        failure.provisional = event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
        failure.cancelled = cancelled;
        failure.interrupted = interrupted;
        self->onLoadFailure(failure);
    }
    // A load replaced by a newer one, or stopped by the navigation policy,
    // did not fail: the newer load reports for itself.
    if (cancelled || interrupted)
        return self->onLoadFailure ? TRUE : FALSE;
    self->loadFailed_ = true;
    if (failingURI)
        self->errorPageURI_ = failingURI;
    if (self->onLoadFailed)
        self->onLoadFailed(error ? error->message : "The page could not be loaded.");
    // An owner that handles failures shows its own page instead of the
    // engine's.
    return self->onLoadFailure ? TRUE : FALSE;
}

void LinuxWebView::signalTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (self->onWebProcessTerminated)
        self->onWebProcessTerminated();
}

void LinuxWebView::signalClose(WebKitWebView*, gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (self->onClose)
        self->onClose();
}

gboolean LinuxWebView::signalScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    // Always handled here: the engine's own dialogs never show.
    auto* self = static_cast<LinuxWebView*>(data);
    auto inSignal = std::make_shared<bool>(true);
    struct SignalEnd {
        std::shared_ptr<bool> flag;
        ~SignalEnd() { *flag = false; }
    } end{inSignal};
    auto reply = std::make_unique<LinuxDialogReply>(dialog, self->alive_, inSignal);
    if (!self->onScriptDialog)
        return TRUE; // answered as dismissed when the reply goes
    ScriptDialog request;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        request.kind = ScriptDialog::Kind::alert;
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        request.kind = ScriptDialog::Kind::confirm;
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        request.kind = ScriptDialog::Kind::prompt;
        if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog))
            request.defaultText = text;
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        request.kind = ScriptDialog::Kind::beforeUnload;
        break;
    }
    if (const char* message = webkit_script_dialog_get_message(dialog))
        request.message = message;
    self->onScriptDialog(request, std::move(reply));
    return TRUE;
}

gboolean LinuxWebView::signalFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    auto reply = std::make_unique<LinuxFileChooserReply>(request, self->alive_);
    if (!self->onFileChooser)
        return TRUE; // cancelled when the reply goes
    FileChooserRequest asked;
    asked.allowsMultiple = webkit_file_chooser_request_get_select_multiple(request);
    if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
        for (; *types; ++types)
            asked.mimeTypes.emplace_back(*types);
    self->onFileChooser(asked, std::move(reply));
    return TRUE;
}

std::vector<ContextMenuItem> LinuxWebView::menuItems(WebKitContextMenu* menu)
{
    std::vector<ContextMenuItem> items;
    int position = 0;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next, ++position) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        ContextMenuItem out;
        out.action = menuAction(item);
        // Engine entries carry no title of their own; custom ones name
        // themselves by their action.
        if (GAction* action = webkit_context_menu_item_get_gaction(item))
            if (const char* name = g_action_get_name(action))
                out.title = name;
        out.position = position;
        items.push_back(std::move(out));
    }
    return items;
}

void LinuxWebView::keepMenuItems(WebKitContextMenu* menu, const std::vector<ContextMenuItem>& kept)
{
    std::vector<WebKitContextMenuItem*> remove;
    int position = 0;
    size_t next = 0;
    for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next, ++position) {
        bool keep = false;
        for (size_t i = next; i < kept.size(); ++i)
            if (kept[i].position == position) {
                keep = true;
                next = i + 1;
                break;
            }
        if (!keep)
            remove.push_back(WEBKIT_CONTEXT_MENU_ITEM(entry->data));
    }
    for (auto* item : remove)
        webkit_context_menu_remove(menu, item);
}

gboolean LinuxWebView::signalContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data)
{
    auto* self = static_cast<LinuxWebView*>(data);
    if (!self->editContextMenu)
        return FALSE;
    auto items = menuItems(menu);
    self->editContextMenu(items);
    keepMenuItems(menu, items);
    // An empty menu is not shown at all.
    return webkit_context_menu_get_n_items(menu) == 0;
}

} // namespace orvel
