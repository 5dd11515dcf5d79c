#include "OrvelCore/Platform/Linux/LinuxSchemeAdapter.h"

#include "OrvelCore/Foundation/Url.h"

#include <libsoup/soup.h>

namespace orvel {

namespace {

void addRequestHeader(const char* name, const char* value, gpointer data)
{
    static_cast<HeaderList*>(data)->emplace_back(name, value);
}

struct BodyRead {
    WebKitURISchemeRequest* request;
    std::weak_ptr<bool> alive;
    std::function<void(std::optional<std::string>)> done;
};

void bodyReadFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GOutputStream* sink = G_OUTPUT_STREAM(source);
    GError* error = nullptr;
    gssize spliced = g_output_stream_splice_finish(sink, result, &error);
    std::optional<std::string> body;
    if (spliced >= 0) {
        GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        body = std::string(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    g_clear_error(&error);
    g_object_unref(sink);
    g_object_unref(read->request);
    if (read->alive.lock() && read->done)
        read->done(std::move(body));
}

} // namespace

LinuxSchemeTask::LinuxSchemeTask(WebKitURISchemeRequest* request, std::optional<uint64_t> extensionView)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
    , description_(describe(request, extensionView))
    , alive_(std::make_shared<bool>(true))
{
}

LinuxSchemeTask::~LinuxSchemeTask()
{
    if (!answered_)
        fail({SchemeFailure::cancelled, "The request was dropped before it was answered."});
    g_object_unref(request_);
}

SchemeRequest LinuxSchemeTask::describe(WebKitURISchemeRequest* request, std::optional<uint64_t> extensionView)
{
    SchemeRequest description;
    if (const char* uri = webkit_uri_scheme_request_get_uri(request))
        description.url = uri;
    if (const char* method = webkit_uri_scheme_request_get_http_method(request))
        description.method = method;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        soup_message_headers_foreach(headers, addRequestHeader, &description.headers);
    description.extensionView = extensionView;
    return description;
}

GError* LinuxSchemeTask::makeError(const SchemeError& error)
{
    GQuark domain = G_IO_ERROR;
    int code = G_IO_ERROR_FAILED;
    switch (error.code) {
    case SchemeFailure::unsupportedURL:
        domain = WEBKIT_NETWORK_ERROR;
        code = WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL;
        break;
    case SchemeFailure::notAllowed:
        code = G_IO_ERROR_PERMISSION_DENIED;
        break;
    case SchemeFailure::unavailable:
        code = G_IO_ERROR_NOT_CONNECTED;
        break;
    case SchemeFailure::badURL:
        code = G_IO_ERROR_INVALID_ARGUMENT;
        break;
    case SchemeFailure::badServerResponse:
        code = G_IO_ERROR_INVALID_DATA;
        break;
    case SchemeFailure::cancelled:
        domain = WEBKIT_NETWORK_ERROR;
        code = WEBKIT_NETWORK_ERROR_CANCELLED;
        break;
    case SchemeFailure::transport:
        domain = WEBKIT_NETWORK_ERROR;
        code = WEBKIT_NETWORK_ERROR_TRANSPORT;
        break;
    }
    return g_error_new_literal(domain, code, error.message.empty() ? "The request failed." : error.message.c_str());
}

void LinuxSchemeTask::readBody(std::function<void(std::optional<std::string>)> done)
{
    if (bodyRequested_) {
        done(std::nullopt);
        return;
    }
    bodyRequested_ = true;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request_);
    if (!body) {
        done(std::nullopt);
        return;
    }
    // Read into memory without blocking the main loop; the request stays
    // referenced until the read ends, even if the task goes away first.
    GOutputStream* sink = g_memory_output_stream_new_resizable();
    auto* read = new BodyRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_)), alive_, std::move(done)};
    g_output_stream_splice_async(
        sink, body,
        static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, nullptr, bodyReadFinished, read);
    g_object_unref(body);
}

void LinuxSchemeTask::finish(GInputStream* body, gint64 length, int status, const HeaderList& headers)
{
    answered_ = true;
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // WebKit shows a page the content type given to the response, but a
    // script's fetch() reads only the header map: set both.
    SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        if (toLower(name) == "content-type")
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(map, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, map); // takes the map
    webkit_uri_scheme_request_finish_with_response(request_, response);
    g_object_unref(response);
}

void LinuxSchemeTask::respond(const SchemeResponse& response)
{
    if (answered_)
        return;
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(stream, static_cast<gint64>(response.body.size()), response.status, response.headers);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void LinuxSchemeTask::respondStreaming(int status, const HeaderList& headers, GInputStream* body)
{
    if (answered_)
        return;
    finish(body, -1, status, headers);
}

void LinuxSchemeTask::fail(const SchemeError& error)
{
    if (answered_)
        return;
    answered_ = true;
    GError* gerror = makeError(error);
    webkit_uri_scheme_request_finish_error(request_, gerror);
    g_error_free(gerror);
}

void answerSchemeRequest(WebKitURISchemeRequest* request, const SchemeRequestHandler* handler,
                         std::optional<uint64_t> extensionView)
{
    auto task = std::make_unique<LinuxSchemeTask>(request, extensionView);
    if (!handler) {
        task->fail({SchemeFailure::unavailable, "The extension's files are not being served."});
        return;
    }
    handler->start(std::move(task));
}

} // namespace orvel
