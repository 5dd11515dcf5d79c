/*
 * Builds a web view in the environment's extension or app context, reports the user agent such a
 * view would give, and deletes the stored website data of one domain. Both kinds of view share the
 * environment's one network session, and data is deleted through that session's data manager.
 * Deletion takes two asynchronous steps, a fetch of the records and a removal of the matching
 * ones, with a heap object carrying the caller's callback through each step.
 */
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"

namespace orvel {

std::unique_ptr<WebView> LinuxWebViewFactory::makeWebView(const WebViewConfiguration& configuration)
{
    bool extension = configuration.context == WebViewConfiguration::Context::extension;
    auto view = std::make_unique<LinuxWebView>(
        configuration,
        environment_.context(extension ? WebEnvironment::Context::extension : WebEnvironment::Context::app),
        environment_.networkSession());
    // The mark is keyed by the widget and carries the view's id, so the view has to exist first.
    if (extension)
        environment_.markExtensionView(view->webKitView(), view->id());
    // With a development authority set, pages of the stand-in service load
    // in every view (a no-op otherwise).
    environment_.watchCertificateErrors(view->webKitView());
    return view;
}

std::string LinuxWebViewFactory::userAgent(const WebViewConfiguration& configuration)
{
    // What navigator.userAgent gives in such a view: the engine's agent with
    // the configuration's application name.
    WebKitSettings* settings = webkit_settings_new();
    if (!configuration.applicationName.empty()) {
        // "Example/1.2" gives the name "Example" and the version "1.2". Without a slash the whole
        // string is the name and the version stays empty.
        auto slash = configuration.applicationName.find('/');
        std::string name = configuration.applicationName.substr(0, slash);
        std::string version = slash == std::string::npos ? "" : configuration.applicationName.substr(slash + 1);
        webkit_settings_set_user_agent_with_application_details(settings, name.c_str(), version.c_str());
    }
    const char* agent = webkit_settings_get_user_agent(settings);
    // Copied because the string belongs to the settings object, which is released next.
    std::string out = agent ? agent : "";
    g_object_unref(settings);
    return out;
}

namespace {
struct Removal {
    std::string domain;
    std::function<void(size_t)> done;
    WebKitWebsiteDataManager* manager;
};
} // namespace

void LinuxWebViewFactory::removeWebsiteData(const std::string& domain, std::function<void(size_t)> done)
{
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(environment_.networkSession());
    // Owned by the fetch callback, whose unique_ptr frees it on both of its paths.
    auto* removal = new Removal{domain, std::move(done), manager};
    webkit_website_data_manager_fetch(
        manager, WEBKIT_WEBSITE_DATA_ALL, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Removal> removal(static_cast<Removal*>(data));
            GList* records = webkit_website_data_manager_fetch_finish(removal->manager, result, nullptr);
            GList* matching = nullptr;
            size_t count = 0;
            for (GList* item = records; item; item = item->next) {
                auto* record = static_cast<WebKitWebsiteData*>(item->data);
                const char* name = webkit_website_data_get_name(record);
                if (name && removal->domain == name) {
                    // Borrowed from `records`, which keeps the reference.
                    matching = g_list_prepend(matching, record);
                    ++count;
                }
            }
            if (!matching) {
                g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                if (removal->done)
                    removal->done(0);
                return;
            }
            struct Finish {
                std::function<void(size_t)> done;
                size_t count;
                GList* records;
                WebKitWebsiteDataManager* manager;
            };
            // The records and the callback must last until the removal ends, so they pass to a
            // second object that the inner callback frees.
            auto* finish = new Finish{std::move(removal->done), count, records, removal->manager};
            webkit_website_data_manager_remove(
                removal->manager, WEBKIT_WEBSITE_DATA_ALL, matching, nullptr,
                [](GObject*, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Finish> finish(static_cast<Finish*>(data));
                    webkit_website_data_manager_remove_finish(finish->manager, result, nullptr);
                    g_list_free_full(finish->records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
                    if (finish->done)
                        finish->done(finish->count);
                },
                finish);
            // Frees the list cells only; the records themselves are released through
            // `finish->records`.
            g_list_free(matching);
        },
        removal);
}

} // namespace orvel
