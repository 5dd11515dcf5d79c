/*
 * Sets up the network session and the two web contexts the views run in, answers the extension
 * scheme, and trusts development certificates for configured hosts. The shared state records which
 * views are extension views, so that a request can be tied to a view id and dropped when its view
 * navigates, is unmarked or is disposed. WebKit callbacks hold that state weakly and do nothing,
 * or fail the request, once the environment is gone. Certificates are trusted at startup from a
 * file, or later when a load fails and the authority turns out to have issued the certificate.
 */
#include "OrvelCore/Platform/Linux/WebEnvironment.h"

#include "OrvelCore/Platform/Linux/LinuxDownloads.h"
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Platform/Linux/LinuxSchemeAdapter.h"

#include <algorithm>
#include <unordered_map>

namespace orvel {

namespace {

constexpr const char* kScheme = "orvel-ext";

struct ViewMark;

} // namespace

// Held strongly by the environment and weakly by the callbacks, which lock it for the length of
// one call.
struct WebEnvironment::State {
    ~State()
    {
        if (authority)
            g_object_unref(authority);
    }

    // Borrowed, and may be null; then there are no requests to stop.
    const SchemeRequestHandler* handler = nullptr;
    WebKitNetworkSession* session = nullptr; // the environment's
    DevelopmentTrust development;             // the setting last read
    GTlsDatabase* authority = nullptr;        // the development authority, when set
    std::vector<std::pair<std::string, std::string>> trusted; // (certificate PEM, host)

    // Returns true only when the pair is new. Callers rely on this: a second refusal of the same
    // certificate for the same host gives false, which ends the retries.
    bool trust(GTlsCertificate* certificate, const std::string& host)
    {
        char* pem = nullptr;
        // g_object_get returns a new copy of the string, which is freed below once the pair holds
        // its own.
        g_object_get(certificate, "certificate-pem", &pem, nullptr);
        std::pair<std::string, std::string> entry{pem ? pem : "", host};
        g_free(pem);
        if (std::find(trusted.begin(), trusted.end(), entry) != trusted.end())
            return false;
        trusted.push_back(std::move(entry));
        webkit_network_session_allow_tls_certificate_for_host(session, certificate, host.c_str());
        return true;
    }

    // Checks the certificate against each configured host and returns true if at least one new
    // exception was added. A certificate that is valid but already trusted for those hosts gives
    // false.
    bool trustIfIssued(GTlsCertificate* certificate)
    {
        if (!authority || !certificate)
            return false;
        bool any = false;
        for (const auto& host : development.hosts) {
            // Passing the host as identity makes the chain check also compare the certificate's
            // names with it.
            GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
            GError* error = nullptr;
            GTlsCertificateFlags flags = g_tls_database_verify_chain(
                authority, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
                G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
            g_object_unref(identity);
            // An error means the check itself could not be done, so this host is skipped and the
            // next one tried.
            if (error) {
                g_error_free(error);
                continue;
            }
            if (flags == 0 && trust(certificate, host))
                any = true;
        }
        return any;
    }

    struct Entry {
        uint64_t id;
        ViewMark* mark;
        gulong committedHandler = 0;
    };
    // Keyed by plain pointers that keep no view alive. An entry must go before its view does,
    // which the weak reference in viewDisposed sees to.
    std::unordered_map<WebKitWebView*, Entry> views;

    void viewGone(uint64_t id) const
    {
        if (handler)
            handler->stopRequestsOf(id);
    }
};

namespace {

// Ties a marked view to its environment's state; freed when the view is
// disposed or unmarked, whichever comes first.
struct ViewMark {
    std::weak_ptr<WebEnvironment::State> state;
    WebKitWebView* view;
};

} // namespace

namespace {

void viewDisposed(gpointer data, GObject*)
{
    // Takes ownership first, so the mark is freed on the early returns as well.
    std::unique_ptr<ViewMark> mark(static_cast<ViewMark*>(data));
    auto state = mark->state.lock();
    if (!state)
        return;
    auto found = state->views.find(mark->view);
    // Comparing marks ensures that only the entry this mark was made for is removed.
    if (found == state->views.end() || found->second.mark != mark.get())
        return;
    // Copied out because erasing the entry invalidates `found`.
    uint64_t id = found->second.id;
    state->views.erase(found);
    state->viewGone(id);
}

void deleteStateReference(gpointer data)
{
    delete static_cast<std::weak_ptr<WebEnvironment::State>*>(data);
}

void deleteStateClosure(gpointer data, GClosure*)
{
    deleteStateReference(data);
}

// A new document ends the old one's requests, as a browser's navigation
// does: the proxy is told to drop them.
void extensionViewChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    // Only the commit replaces the document; until then the old one is still shown and may need
    // its requests.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto state = static_cast<std::weak_ptr<WebEnvironment::State>*>(data)->lock();
    if (!state)
        return;
    auto found = state->views.find(view);
    if (found != state->views.end())
        state->viewGone(found->second.id);
}

// Returning FALSE leaves the failure to WebKit's normal handling, which shows as a failed load;
// TRUE says it was dealt with here, by the retry.
gboolean certificateRefused(WebKitWebView* view, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                            gpointer data)
{
    auto state = static_cast<std::weak_ptr<WebEnvironment::State>*>(data)->lock();
    if (!state || !state->trustIfIssued(certificate))
        return FALSE;
    // Trusted now: the same address again. A certificate is trusted once
    // per host, so a load that still fails does not come round again. The
    // engine is still finishing the failed load inside this signal, and a
    // load started here is cancelled with it: start it on the next turn.
    struct Retry {
        // The view may be destroyed before the idle callback runs. A weak reference then yields
        // null, and otherwise a strong reference that must be released after the load.
        GWeakRef view;
        std::string uri;
    };
    auto* retry = new Retry{{}, uri ? uri : ""};
    // Initialized in place, since GLib tracks a GWeakRef by its address and it must not be moved
    // or copied.
    g_weak_ref_init(&retry->view, view);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* retry = static_cast<Retry*>(data);
            if (auto* target = static_cast<WebKitWebView*>(g_weak_ref_get(&retry->view))) {
                webkit_web_view_load_uri(target, retry->uri.c_str());
                g_object_unref(target);
            }
            // Runs once. Removing the source calls the destroy function below, which frees
            // `retry`, so it is not deleted here.
            return G_SOURCE_REMOVE;
        },
        retry,
        [](gpointer data) {
            auto* retry = static_cast<Retry*>(data);
            g_weak_ref_clear(&retry->view);
            delete retry;
        });
    return TRUE;
}

} // namespace

WebEnvironment::WebEnvironment(const Directories& directories, const DevelopmentTrust& trust)
    : state_(std::make_shared<State>())
{
    // Mode 0700 keeps cookies and site data to the owner's account.
    files::makeDirectory(directories.data, 0700);
    files::makeDirectory(directories.cache, 0700);
    session_ = webkit_network_session_new(directories.data.c_str(), directories.cache.c_str());
    // Must be set before the certificates are read at the end of the constructor, because trust()
    // adds its exceptions to this session.
    state_->session = session_;
    // A data folder alone keeps no cookies: the store must be named.
    WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session_);
    webkit_cookie_manager_set_persistent_storage(cookies, (directories.data / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    connectDownloads(session_);

    // The scheme is registered on the extension context alone, so views in the app context cannot
    // load it through this handler.
    extensionContext_ = webkit_web_context_new();
    appContext_ = webkit_web_context_new();

    // The callback may outlive this object while a view keeps the context
    // alive: it holds the state weakly and fails requests once it is gone.
    webkit_web_context_register_uri_scheme(extensionContext_, kScheme, handleSchemeRequest,
                                           new std::weak_ptr<State>(state_), deleteStateReference);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(extensionContext_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    trustDevelopmentCertificates(trust);
}

WebEnvironment::~WebEnvironment()
{
    // These views are still alive. Their weak references must be removed before the marks are
    // deleted, or viewDisposed would later run on freed memory.
    for (auto& [view, entry] : state_->views) {
        g_signal_handler_disconnect(view, entry.committedHandler);
        g_object_weak_unref(G_OBJECT(view), viewDisposed, entry.mark);
        delete entry.mark;
    }
    state_->views.clear();
    // From here a callback that tries to lock the state gets nothing and stops.
    state_.reset();
    g_object_unref(extensionContext_);
    g_object_unref(appContext_);
    // session_ is deliberately not released (see the class comment); the
    // program keeps its one environment until it exits anyway.
}

WebKitWebContext* WebEnvironment::context(Context which) const
{
    return which == Context::extension ? extensionContext_ : appContext_;
}

void WebEnvironment::setSchemeHandler(const SchemeRequestHandler* handler)
{
    // Not owned: it has to outlive its use here or be replaced, with nullptr if there is none.
    state_->handler = handler;
}

void WebEnvironment::markExtensionView(WebKitWebView* view, uint64_t id)
{
    if (!view)
        return;
    auto found = state_->views.find(view);
    // Marking a view again only changes its id. The signal and the weak reference stay as they
    // are, so neither is connected twice.
    if (found != state_->views.end()) {
        found->second.id = id;
        return;
    }
    auto* mark = new ViewMark{state_, view};
    g_object_weak_ref(G_OBJECT(view), viewDisposed, mark);
    // The handler gets its own weak pointer to the state, freed by deleteStateClosure when the
    // signal is disconnected or the view goes.
    gulong committed = g_signal_connect_data(view, "load-changed", G_CALLBACK(extensionViewChanged),
                                             new std::weak_ptr<State>(state_), deleteStateClosure, GConnectFlags(0));
    state_->views.emplace(view, State::Entry{id, mark, committed});
}

void WebEnvironment::unmarkExtensionView(WebKitWebView* view)
{
    auto found = state_->views.find(view);
    if (found == state_->views.end())
        return;
    // Read before the erase. The requests are stopped last, when the view no longer counts as an
    // extension view.
    uint64_t id = found->second.id;
    g_signal_handler_disconnect(view, found->second.committedHandler);
    g_object_weak_unref(G_OBJECT(view), viewDisposed, found->second.mark);
    delete found->second.mark;
    state_->views.erase(found);
    state_->viewGone(id);
}

std::optional<uint64_t> WebEnvironment::extensionViewID(WebKitWebView* view) const
{
    auto found = state_->views.find(view);
    if (found == state_->views.end())
        return std::nullopt;
    return found->second.id;
}

void WebEnvironment::handleSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
    if (!state) {
        answerSchemeRequest(request, nullptr, std::nullopt);
        return;
    }
    std::optional<uint64_t> view;
    // A request without a marked view still goes to the handler, with no id.
    auto found = state->views.find(webkit_uri_scheme_request_get_web_view(request));
    if (found != state->views.end())
        view = found->second.id;
    answerSchemeRequest(request, state->handler, view);
}

// Returns how many certificate and host pairs were newly trusted: two certificates and three hosts
// give up to 6, and the same call again gives 0.
size_t WebEnvironment::trustDevelopmentCertificates(const DevelopmentTrust& trust)
{
    // Stored even without a file, since trustIfIssued and watchCertificateErrors read it later.
    state_->development = trust;
    const auto& file = trust.certificateFile;
    if (!file)
        return 0;
    GError* error = nullptr;
    GList* certificates = g_tls_certificate_list_new_from_file(file->c_str(), &error);
    if (!error && certificates) {
        if (state_->authority)
            g_object_unref(state_->authority);
        // The same file also serves as the authority for certificates met later. If it cannot be
        // opened the authority becomes null, and trustIfIssued then refuses everything.
        state_->authority = g_tls_file_database_new(file->c_str(), &error);
    }
    // A file without certificates gives an empty list and no error, so both are tested and the
    // message adds the reason only when there is one.
    if (error || !certificates) {
        Log::write("warn", "The trusted certificate file " + file->string() + " could not be read" +
                               (error ? std::string(": ") + error->message : std::string()) + ".");
        g_clear_error(&error);
        g_list_free_full(certificates, g_object_unref);
        return 0;
    }
    size_t trusted = 0;
    const auto& hosts = trust.hosts;
    for (GList* item = certificates; item; item = item->next)
        for (const auto& host : hosts)
            if (state_->trust(G_TLS_CERTIFICATE(item->data), host))
                ++trusted;
    g_list_free_full(certificates, g_object_unref);
    return trusted;
}

void WebEnvironment::watchCertificateErrors(WebKitWebView* view)
{
    // Reads the setting at the time of the call, so a view handed over before a certificate file
    // was set stays unwatched.
    if (!view || !state_->development.certificateFile)
        return;
    g_signal_connect_data(view, "load-failed-with-tls-errors", G_CALLBACK(certificateRefused),
                          new std::weak_ptr<State>(state_), deleteStateClosure, GConnectFlags(0));
}

bool WebEnvironment::trustIfIssuedByDevelopmentAuthority(GTlsCertificate* certificate)
{
    return state_->trustIfIssued(certificate);
}

} // namespace orvel
