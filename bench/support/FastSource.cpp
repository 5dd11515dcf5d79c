/*
 * Runs a small HTTPS server on its own thread and main context, answering from one block of bytes
 * filled before the thread starts. The constructor blocks until the thread reports, through a
 * promise, either the origin it listens on or an error text, so a constructed object is ready for
 * requests. The destructor queues a quit on the server's context and joins the thread before the
 * loop, the context and the bytes are freed.
 */
#include "bench/support/FastSource.h"

#include <libsoup/soup.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

namespace orvel::bench {

namespace {

void serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
{
    const auto* body = static_cast<const std::string*>(data);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    const std::string p = path ? path : "";
    if (p == "/page.html") {
        static const char page[] = "<!doctype html><meta charset=\"utf-8\"><title>source</title>";
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, sizeof page - 1);
        return;
    }
    // The number starts after the 7 characters of the prefix and must run to the end of the path:
    // `/bytes/10` gives 10 bytes, while `/bytes/10x` or a size above the block's falls through to
    // 404.
    if (p.rfind("/bytes/", 0) == 0) {
        char* end = nullptr;
        unsigned long long n = std::strtoull(p.c_str() + 7, &end, 10);
        if (end && *end == '\0' && n <= body->size()) {
            soup_server_message_set_status(message, 200, nullptr);
            // The response points into the block without a copy, so the block must outlive the
            // server and stay unchanged.
            soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, body->data(),
                                             static_cast<gsize>(n));
            return;
        }
    }
    soup_server_message_set_status(message, 404, nullptr);
}

} // namespace

FastSource::FastSource(const std::string& address, const std::filesystem::path& certificate,
                       const std::filesystem::path& key, size_t maxBytes)
    : body_(maxBytes, 'x')
{
    for (size_t i = 0; i < body_.size(); ++i)
        body_[i] = static_cast<char>('a' + i % 26);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> listening;
    auto started = listening.get_future();
    thread_ = std::thread([this, address, certificate, key, &listening] {
        // libsoup attaches the listening sockets to the thread's default context, so this must
        // come before the listen call.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GTlsCertificate* tls = g_tls_certificate_new_from_files(certificate.c_str(), key.c_str(), &error);
        SoupServer* server = nullptr;
        GSocketAddress* where = g_inet_socket_address_new_from_string(address.c_str(), 0);
        if (tls) {
            server = soup_server_new("tls-certificate", tls, nullptr);
            soup_server_add_handler(server, nullptr, serve, &body_, nullptr);
            if (!where || !soup_server_listen(server, where, SOUP_SERVER_LISTEN_HTTPS, &error)) {
                g_clear_object(&server);
            }
        }
        if (!server) {
            listening.set_value(std::string("error: ") + (error ? error->message : "no address"));
        } else {
            GSList* uris = soup_server_get_uris(server);
            int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            listening.set_value("https://" + address + ":" + std::to_string(port));
            g_main_loop_run(loop_);
            soup_server_disconnect(server);
            g_object_unref(server);
        }
        g_clear_error(&error);
        g_clear_object(&where);
        g_clear_object(&tls);
        g_main_context_pop_thread_default(context_);
    });
    origin_ = started.get();
    if (origin_.rfind("error: ", 0) == 0) {
        // A constructor that throws gets no destructor call, and destroying a thread that is still
        // joinable ends the program, so the clean-up happens here.
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw std::runtime_error("the fast source cannot listen: " + origin_.substr(7));
    }
}

FastSource::~FastSource()
{
    // Run as a source of the server's context, the quit waits until the loop runs; a direct call
    // made before that would be lost.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

} // namespace orvel::bench
