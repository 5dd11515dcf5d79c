/*
 * Sends HTTP requests through one libsoup session and turns its callbacks into coroutine results.
 * A request becomes a SoupMessage and then takes one of two paths: without a size limit libsoup
 * collects the whole body, and with one the body is read in pieces until it ends or passes the
 * limit. Both paths leave their result in the same outcome, and a shared tail stops the timer,
 * throws on an error or builds the response. One cancellable per request serves as the time limit
 * for every step.
 */
#include "OrvelCore/Foundation/Http.h"

#include "OrvelCore/Foundation/DevelopmentTrust.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Log.h"

#include <libsoup/soup.h>

#include <strings.h>

namespace orvel {

// Names are compared without regard to case, and the first match wins when a header occurs more
// than once.
std::optional<std::string> HttpResponse::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return std::nullopt;
}

// Both pointers are references given up in the destructor; extraTrust may be null.
struct SoupHttpClient::Impl {
    SoupSession* session = nullptr;
    GTlsDatabase* extraTrust = nullptr;
};

SoupHttpClient::SoupHttpClient(const std::optional<std::filesystem::path>& trustedCertificateFile)
    : impl_(std::make_unique<Impl>())
{
    impl_->session = soup_session_new();
    impl_->extraTrust = loadDevelopmentTrust(trustedCertificateFile);
    // Connections made under one trust decision are not reused under another.
    soup_session_remove_feature_by_type(impl_->session, SOUP_TYPE_COOKIE_JAR);
}

SoupHttpClient::~SoupHttpClient()
{
    soup_session_abort(impl_->session);
    g_object_unref(impl_->session);
    if (impl_->extraTrust)
        g_object_unref(impl_->extraTrust);
}

// The request is taken by value so that it lives in the coroutine's frame and stays valid across
// each co_await.
Task<HttpResponse> SoupHttpClient::send(HttpRequest request)
{
    // libsoup gives null for an address it cannot parse, so this failure is thrown before a timer
    // or cancellable exists to clean up.
    SoupMessage* message = soup_message_new(request.method.c_str(), request.url.text().c_str());
    if (!message)
        throw RuntimeError("The address " + request.url.text() + " cannot be requested.");
    if (!request.followRedirects)
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message);
    for (const auto& [name, value] : request.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (request.body) {
        // The bytes are copied here and the message takes its own reference, so ours can be
        // dropped straight after.
        GBytes* bytes = g_bytes_new(request.body->data(), request.body->size());
        soup_message_set_request_body_from_bytes(
            message, request.contentType.empty() ? nullptr : request.contentType.c_str(), bytes);
        g_bytes_unref(bytes);
    }
    acceptDevelopmentCertificates(message, impl_->extraTrust);

    GCancellable* cancellable = g_cancellable_new();
    // The timer holds a plain pointer to the cancellable, not a reference, so it has to be gone
    // before the cancellable is released below. It covers opening and reading together, not each
    // piece.
    guint timer = g_timeout_add(static_cast<guint>(request.timeout.count()), [](gpointer c) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(c));
        return G_SOURCE_REMOVE;
    }, cancellable);

    struct Outcome {
        GBytes* body = nullptr;
        GError* error = nullptr;
    };
    std::string streamed;
    bool truncated = false;
    Outcome outcome;
    if (!request.maxBodyBytes) {
        Completion<Outcome> done;
        // A C callback carries a single pointer, so a copy of the completion goes on the heap; the
        // callback's unique_ptr frees it after resolving.
        auto* pending = new Completion<Outcome>(done);
        soup_session_send_and_read_async(
            impl_->session, message, G_PRIORITY_DEFAULT, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Completion<Outcome>> completion(static_cast<Completion<Outcome>*>(data));
                Outcome outcome;
                outcome.body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &outcome.error);
                completion->resolve(outcome);
            },
            pending);
        outcome = co_await done;
    } else {
        // Read the body piece by piece and stop one byte past the limit.
        struct Opened {
            GInputStream* stream = nullptr;
            GError* error = nullptr;
        };
        Completion<Opened> opened;
        soup_session_send_async(
            impl_->session, message, G_PRIORITY_DEFAULT, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Completion<Opened>> completion(static_cast<Completion<Opened>*>(data));
                Opened o;
                o.stream = soup_session_send_finish(SOUP_SESSION(source), result, &o.error);
                completion->resolve(o);
            },
            new Completion<Opened>(opened));
        Opened stream = co_await opened;
        // If opening failed there is no stream, so the loop and the close below are skipped and
        // the error goes to the shared tail.
        outcome.error = stream.error;
        const size_t limit = *request.maxBodyBytes;
        while (stream.stream && !outcome.error && !truncated) {
            Completion<Outcome> piece;
            g_input_stream_read_bytes_async(
                stream.stream, 16384, G_PRIORITY_DEFAULT, cancellable,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Completion<Outcome>> completion(static_cast<Completion<Outcome>*>(data));
                    Outcome o;
                    o.body = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &o.error);
                    completion->resolve(o);
                },
                new Completion<Outcome>(piece));
            Outcome got = co_await piece;
            if (got.error) {
                outcome.error = got.error;
                break;
            }
            gsize size = 0;
            const char* bytes = static_cast<const char*>(g_bytes_get_data(got.body, &size));
            // A read of zero bytes marks the end of the body; a short piece does not.
            const bool end = size == 0;
            if (!end) {
                // The one extra byte tells a body of exactly the limit from a longer one. With a
                // limit of 10 and 4 bytes held, room is 7: a total of 10 is not truncated, while
                // 11 is and ends the loop.
                const size_t room = limit + 1 - streamed.size();
                streamed.append(bytes, std::min<size_t>(size, room));
                truncated = streamed.size() > limit;
            }
            g_bytes_unref(got.body);
            if (end)
                break;
        }
        if (stream.stream) {
            g_input_stream_close(stream.stream, nullptr, nullptr);
            g_object_unref(stream.stream);
        }
    }
    // Looked up first because a timer that has fired is already gone, and removing it by its
    // number would draw a warning from GLib.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, timer))
        g_source_destroy(source);
    // Only the timer cancels this cancellable, so the flag tells a timeout from other failures. It
    // has to be read before the release.
    bool timedOut = g_cancellable_is_cancelled(cancellable);
    g_object_unref(cancellable);

    if (outcome.error) {
        std::string text = timedOut ? std::string("The request timed out.") : std::string(outcome.error->message);
        g_error_free(outcome.error);
        g_object_unref(message);
        throw RuntimeError(text);
    }
    HttpResponse response;
    response.status = static_cast<int>(soup_message_get_status(message));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_message_get_response_headers(message));
    const char* name;
    const char* value;
    // A header sent several times yields one entry for each occurrence, in the order received.
    while (soup_message_headers_iter_next(&iter, &name, &value))
        response.headers.emplace_back(name, value);
    if (request.maxBodyBytes) {
        response.body = std::move(streamed);
        response.truncated = truncated;
    } else {
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(outcome.body, &size));
        response.body.assign(data ? data : "", size);
        g_bytes_unref(outcome.body);
    }
    g_object_unref(message);
    co_return response;
}

} // namespace orvel
