/*
 * Turns a WebKit scheme request into a task for a handler and carries the answer back to the
 * engine. answerSchemeRequest() gives the task away; its new owner may read the request's body and
 * answers through respond(), respondStreaming() or fail(), where answered_ makes later answers do
 * nothing. Both successful forms meet in finish(), which wraps the body in a stream that limits
 * the size of each read. That stream gives out buffered bytes first, then a stored error or end,
 * and only then turns to the body's stream again.
 */
#include "OrvelCore/Platform/Linux/LinuxSchemeAdapter.h"

#include "OrvelCore/Foundation/FilterStreamClose.h"
#include "OrvelCore/Foundation/Url.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvel {

namespace {

// libsoup calls this once per header field, so a repeated name becomes several entries in the
// list.
void addRequestHeader(const char* name, const char* value, gpointer data)
{
    static_cast<HeaderList*>(data)->emplace_back(name, value);
}

// State carried from readBody() to bodyReadFinished(). It owns a reference to the request, while
// `alive` expires together with the task.
struct BodyRead {
    WebKitURISchemeRequest* request;
    std::weak_ptr<bool> alive;
    std::function<void(std::optional<std::string>)> done;
};

void bodyReadFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the object allocated in readBody(), so it is freed on success and failure alike.
    std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
    GOutputStream* sink = G_OUTPUT_STREAM(source);
    GError* error = nullptr;
    gssize spliced = g_output_stream_splice_finish(sink, result, &error);
    std::optional<std::string> body;
    // A failed read leaves `body` without a value, which differs from an empty body: that one
    // arrives as an empty string.
    if (spliced >= 0) {
        // The bytes can be stolen only from a closed memory stream; the splice closed it because
        // readBody() passed the close-target flag.
        GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink));
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // GBytes may return a null pointer for zero bytes, and std::string must not be built from
        // null.
        body = std::string(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    g_clear_error(&error);
    g_object_unref(sink);
    g_object_unref(read->request);
    // Once the task is gone its callback is not called, since it may refer to things that went
    // with the task.
    if (read->alive.lock() && read->done)
        read->done(std::move(body));
}

// The engine reads a scheme response in chunks of up to 8 KiB and sends
// each chunk to the page's process as a message of its own. A message over
// 4 KiB does not travel on the socket: it gets a shared-memory file of its
// own, made, mapped and unmapped in both processes, which costs several
// times what the chunk's copy costs (a 10 MiB body made 1,280 of them).
// So the engine is handed chunks that fit an inline message, and each
// chunk comes from memory: the body's own stream is read in large steps,
// not once per chunk.
constexpr gsize kChunk = LinuxSchemeTask::largestChunk;
// One full refill serves 17 reads: 16 chunks of 3,968 bytes make 63,488, and the last read gets
// the remaining 2,048.
constexpr gsize kRefill = 64 * 1024;

// The unread bytes are buffer[start, end); start == end means empty. The buffer is allocated at
// the first fill, and GObject needs the parent instance to be the first member.
struct OrvelChunkStream {
    GFilterInputStream parent;
    char* buffer;
    gsize start;
    gsize end;
    // How the body's stream ended while bytes were still buffered; handed
    // out once they are.
    bool ended;
    // Owned by the stream until a read hands it to its caller; chunkFinalize() frees one that was
    // never asked for.
    GError* failure;
};
struct OrvelChunkStreamClass {
    GFilterInputStreamClass parent;
};

G_DEFINE_TYPE(OrvelChunkStream, orvel_chunk_stream, G_TYPE_FILTER_INPUT_STREAM)

GInputStream* baseOf(GInputStream* stream)
{
    return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

// Hands out what is buffered, at most `count` bytes.
gsize takeBuffered(OrvelChunkStream* self, void* into, gsize count)
{
    // With 10,000 bytes buffered a request for 8,192 gets 3,968; with 100 left it gets 100. A
    // short read is normal for an input stream and does not mean its end.
    const gsize n = std::min({count, kChunk, self->end - self->start});
    memcpy(into, self->buffer + self->start, n);
    self->start += n;
    return n;
}

// The blocking read. The order of the tests matters: bytes that came before an error or the end
// must reach the reader first.
gssize chunkRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    auto* self = reinterpret_cast<OrvelChunkStream*>(stream);
    if (self->start < self->end)
        return static_cast<gssize>(takeBuffered(self, buffer, count));
    if (self->failure) {
        // The exchange passes ownership to the caller and clears the field, so the error is
        // reported and freed once.
        g_propagate_error(error, std::exchange(self->failure, nullptr));
        return -1;
    }
    if (self->ended)
        return 0;
    return g_input_stream_read(baseOf(stream), buffer, std::min(count, kChunk), cancellable, error);
}

gssize chunkSkip(GInputStream* stream, gsize count, GCancellable* cancellable, GError** error)
{
    auto* self = reinterpret_cast<OrvelChunkStream*>(stream);
    if (self->start < self->end) {
        // No limit of kChunk here, since skipped bytes are never sent anywhere.
        const gsize n = std::min(count, self->end - self->start);
        self->start += n;
        return static_cast<gssize>(n);
    }
    return g_input_stream_skip(baseOf(stream), count, cancellable, error);
}

// Fills the empty buffer with what the body's stream has at hand, without
// waiting: most chunks then cost no read of their own.
void fillAtHand(OrvelChunkStream* self)
{
    GInputStream* base = baseOf(G_INPUT_STREAM(self));
    // A stream can implement the pollable interface and still be unable to poll, hence both tests.
    // Returning with an empty buffer makes chunkReadAsync() fall back to an asynchronous read.
    if (self->ended || self->failure || !G_IS_POLLABLE_INPUT_STREAM(base) ||
        !g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base)))
        return;
    if (!self->buffer)
        self->buffer = static_cast<char*>(g_malloc(kRefill));
    // Resetting loses nothing, because the caller comes here only when start == end.
    self->start = self->end = 0;
    while (self->end < kRefill) {
        GError* error = nullptr;
        // Repeated because one call may return only part of what is ready. A body of 10,000 bytes
        // in memory gives 10,000, then 0, which sets `ended`; the reader then gets 3,968, 3,968
        // and 2,064 bytes.
        gssize n = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(base), self->buffer + self->end,
                                                            kRefill - self->end, nullptr, &error);
        if (n > 0) {
            self->end += static_cast<gsize>(n);
        } else if (n == 0) {
            self->ended = true;
            return;
        } else {
            // Would-block only means that nothing more is ready now, so the bytes gathered so far
            // stand. Another error is kept until they have been read.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
                g_error_free(error);
            else
                self->failure = error;
            return;
        }
    }
}

// Where the waiting reader wants its bytes and how many, kept with the task while a refill is
// under way.
struct ChunkRead {
    void* into;
    gsize count;
};

void refilled(GObject* source, GAsyncResult* result, gpointer data)
{
    GTask* task = G_TASK(data);
    // The task holds a reference to its source object, so the stream is still alive here even if
    // the reader has let go of it.
    auto* self = reinterpret_cast<OrvelChunkStream*>(g_task_get_source_object(task));
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n < 0) {
        // The task takes ownership of the error, so it is not freed here.
        g_task_return_error(task, error);
    } else {
        // At the end of the body n is 0: the buffer stays empty, takeBuffered() returns 0, and the
        // reader sees the end of the stream.
        self->start = 0;
        self->end = static_cast<gsize>(n);

        auto* read = static_cast<ChunkRead*>(g_task_get_task_data(task));
        g_task_return_int(task, static_cast<gssize>(takeBuffered(self, read->into, read->count)));
    }
    // Gives up the reference that chunkReadAsync() handed over when it started the read.
    g_object_unref(task);
}

void chunkReadAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                    GAsyncReadyCallback callback, gpointer data)
{
    auto* self = reinterpret_cast<OrvelChunkStream*>(stream);
    GTask* task = g_task_new(stream, cancellable, callback, data);
    g_task_set_priority(task, priority);
    // A cancelled read goes to the body's stream, which decides what a
    // reader's cancelling means for the rest of the body.
    const bool cancelled = cancellable && g_cancellable_is_cancelled(cancellable);
    if (!cancelled && self->start == self->end)
        fillAtHand(self);
    if (count == 0 || (self->start < self->end && !cancelled)) {
        g_task_return_int(task, static_cast<gssize>(count ? takeBuffered(self, buffer, count) : 0));
        g_object_unref(task);
        return;
    }
    // Reached only with an empty buffer, so the stored error or end now has its turn without
    // another read of the body.
    if (!cancelled && (self->ended || self->failure)) {
        if (self->failure)
            g_task_return_error(task, std::exchange(self->failure, nullptr));
        else
            g_task_return_int(task, 0);
        g_object_unref(task);
        return;
    }
    // Still null when fillAtHand() was skipped or returned before allocating, as for a body that
    // cannot be polled.
    if (!self->buffer)
        self->buffer = static_cast<char*>(g_malloc(kRefill));
    g_task_set_task_data(task, new ChunkRead{buffer, count}, [](gpointer p) { delete static_cast<ChunkRead*>(p); });
    // Reads into the stream's own buffer, not the caller's: one wait can bring up to 64 KiB, of
    // which refilled() passes on the first chunk. The buffer must not be touched until then.
    g_input_stream_read_async(baseOf(stream), self->buffer, kRefill, priority, cancellable, refilled, task);
}

gssize chunkReadFinish(GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_int(G_TASK(result), error);
}

void chunkFinalize(GObject* object)
{
    auto* self = reinterpret_cast<OrvelChunkStream*>(object);
    g_free(self->buffer);
    g_clear_error(&self->failure);
    // The parent's finalize releases the body's stream, so it has to run, and last.
    G_OBJECT_CLASS(orvel_chunk_stream_parent_class)->finalize(object);
}

void orvel_chunk_stream_class_init(OrvelChunkStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = chunkFinalize;
    GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
    // Reading and skipping are both replaced because GFilterInputStream's versions go straight to
    // the body's stream and would pass over buffered bytes. Without its own read_async, the base
    // class would run chunkRead() on a worker thread.
    stream->read_fn = chunkRead;
    stream->skip = chunkSkip;
    stream->read_async = chunkReadAsync;
    stream->read_finish = chunkReadFinish;
    // The body's stream is closed its own way, on this thread.
    stream->close_async = closeBaseStreamAsync;
    stream->close_finish = closeBaseStreamFinish;
}

void orvel_chunk_stream_init(OrvelChunkStream* self)
{
    self->buffer = nullptr;
    self->start = 0;
    self->end = 0;
    self->ended = false;
    self->failure = nullptr;
}

} // namespace

// The new stream takes its own reference to `body`, so the caller keeps the one it had, and owns
// the returned stream.
GInputStream* LinuxSchemeTask::inChunks(GInputStream* body)
{
    return G_INPUT_STREAM(
        g_object_new(orvel_chunk_stream_get_type(), "base-stream", body, "close-base-stream", TRUE, nullptr));
}

LinuxSchemeTask::LinuxSchemeTask(WebKitURISchemeRequest* request, std::optional<uint64_t> extensionView)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)))
    , description_(describe(request, extensionView))
    , alive_(std::make_shared<bool>(true))
{
}

LinuxSchemeTask::~LinuxSchemeTask()
{
    // Has to come before the unref, as fail() still uses the request.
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
    // The generic failure stands for a code that no case handles. Cases that set only `code` stay
    // in the GIO domain; those with a WebKit code must change the domain too, since a code means
    // nothing without it.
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
    // The literal form takes the message as it is, so a percent sign in it is not read as a
    // format. The caller frees the error.
    return g_error_new_literal(domain, code, error.message.empty() ? "The request failed." : error.message.c_str());
}

void LinuxSchemeTask::readBody(std::function<void(std::optional<std::string>)> done)
{
    // The body is a stream that can be consumed once, so a second call gets no value, and gets it
    // before readBody() returns.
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
    // The splice holds the source while it runs; the sink's reference is released in
    // bodyReadFinished().
    g_object_unref(body);
}

void LinuxSchemeTask::finish(GInputStream* body, gint64 length, int status, const HeaderList& headers)
{
    // From here on other answers are ignored, and the destructor does not report a cancelled
    // request.
    answered_ = true;
    GInputStream* chunks = inChunks(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(chunks, length);
    g_object_unref(chunks);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // WebKit shows a page the content type given to the response, but a
    // script's fetch() reads only the header map: set both.
    SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        // Header names ignore case, so "Content-Type" and "content-type" must both match.
        if (toLower(name) == "content-type")
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        // Appending keeps repeated names apart, where replacing would leave only the last value.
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
    // Copies the body, because the engine reads the stream after this call, when `response` may be
    // gone.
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
    // A length of -1 tells WebKit that the size is unknown. The caller's reference to `body` is
    // not taken over.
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
    // Ownership moves to the handler, which may answer long after this function has returned;
    // dropping the task also ends the request.
    handler->start(std::move(task));
}

} // namespace orvel
