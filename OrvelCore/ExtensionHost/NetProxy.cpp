/*
 * Turns a page's described request into libsoup requests and streams the final response back as
 * the answer to the page's scheme request. `start` checks the description, records an `Exchange`
 * under a fresh serial and spawns `run`, a coroutine that sends one request per redirect hop until
 * it fails, is stopped or has an answer. The exchange's cancellable ties the parts together: the
 * timer, `stop` and a reader that gives up all cancel it, and both the send and the body stream
 * obey it. An answered exchange stays in `exchanges_` until its stream is destroyed, so a download
 * can still be stopped. After a wait, `run` must check that the proxy and the exchange still stand
 * before it touches either's state.
 */
#include "OrvelCore/ExtensionHost/NetProxy.h"

#include "OrvelCore/Foundation/DevelopmentTrust.h"
#include "OrvelCore/Foundation/FilterStreamClose.h"

#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Foundation/Log.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <array>

namespace orvel {

namespace {

// Entries must be lower case, because `contains` lowers only the name it looks up. `run` supplies
// Cookie from the jar and User-Agent from `userAgent`; Host and the body's length and framing
// follow from the message itself; "x-orvel-request" carries the description and has no meaning to
// the real server.
constexpr std::array<std::string_view, 14> kDroppedRequestHeaders = {
    "cookie",         "cookie2", "host",    "content-length",    "connection", "origin",  "referer",
    "user-agent",     "accept-encoding", "keep-alive", "transfer-encoding", "upgrade", "te", "x-orvel-request",
};
// The page gets a decoded body, so the server's encoding and length would no longer describe it.
// Cookies reach the jar from the unfiltered list in `run`, not from the answer.
constexpr std::array<std::string_view, 6> kDroppedResponseHeaders = {
    "content-encoding", "content-length", "transfer-encoding", "set-cookie", "set-cookie2", "connection",
};
// The lower-case names of the headers that `answerHeaders` writes itself. A header added there
// belongs here too, or a server could send one of the same name beside it.
constexpr std::array<std::string_view, 4> kProxyHeaders = {
    "x-orvel-status", "x-orvel-url", "x-orvel-redirected", "cache-control",
};

// Idle time on a connection before a request fails, and the longest a whole
// exchange (a long download included) may take.
constexpr unsigned kRequestTimeoutSeconds = 60;
constexpr unsigned kResourceTimeoutSeconds = 3600;

// Ignores the case of `name` but not that of the table: "Content-Length" is lowered and finds
// "content-length", while a table entry with a capital would match nothing.
template <size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name)
{
    const std::string lower = toLower(name);
    return std::find(names.begin(), names.end(), lower) != names.end();
}

// An HTTP token (RFC 9110): what methods and header names are made of.
bool isToken(std::string_view text)
{
    // Without this the loop below would accept an empty name or method, since it would find no bad
    // character.
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (!(g_ascii_isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos))
            return false;
    return true;
}

// A value that cannot end its header line early.
bool isSafeHeaderValue(std::string_view text)
{
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it. A NUL matters because `run` hands values to libsoup as C strings, which
    // would be cut there.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isASCII(std::string_view text)
{
    // The parameter is unsigned on purpose: where char is signed, the byte 0xC3 would be -61 and
    // pass the test as less than 0x80.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

// `redirectHop` and `run` compare methods with upper-case names exactly, so "post" has to become
// "POST" before it reaches them. The ASCII conversion does not depend on the locale.
std::string upper(std::string text)
{
    for (auto& c : text)
        c = g_ascii_toupper(c);
    return text;
}

// Copies the headers out, so the list stays usable after the message is released, which `run`
// relies on when it follows a redirect. A repeated name gives one entry per line: two Set-Cookie
// headers stay two entries.
HeaderList collect(SoupMessageHeaders* headers)
{
    HeaderList list;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        list.emplace_back(name, value ? value : "");
    return list;
}

// Gives a copy of the first match in list order, ignoring case. An empty value counts as present;
// only a missing header gives nothing.
std::optional<std::string> firstHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
            return value;
    return std::nullopt;
}

// Drops each entry of that name in any case before appending, so "accept" replaces an earlier
// "Accept" and the list holds one of them.
void setHeader(HeaderList& headers, const std::string& name, const std::string& value)
{
    std::erase_if(headers, [&](const auto& h) { return g_ascii_strcasecmp(h.first.c_str(), name.c_str()) == 0; });
    headers.emplace_back(name, value);
}

void removeHeader(HeaderList& headers, std::string_view name)
{
    std::erase_if(headers, [&](const auto& h) {
        return g_ascii_strcasecmp(h.first.c_str(), std::string(name).c_str()) == 0;
    });
}

// The result of one send: a stream on success, an error on failure. It frees nothing itself, so
// the receiver has to release whichever is set.
struct Sent {
    GInputStream* stream = nullptr;
    GError* error = nullptr;
};

void sendFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the heap completion that `run` passed as user data and frees it on return; the
    // copy `run` awaits shares its result.
    std::unique_ptr<Completion<Sent>> sent(static_cast<Completion<Sent>*>(data));
    Sent outcome;
    outcome.stream = soup_session_send_finish(SOUP_SESSION(source), result, &outcome.error);
    sent->resolve(outcome);
}

void closeFinished(GObject* source, GAsyncResult* result, gpointer)
{
    g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
    // Drops the reference that the finished send handed to `run` and `discard` took over. A failed
    // close is ignored, as nobody wants this body.
    g_object_unref(source);
}

// Ends a body that nobody will read (a followed redirect's).
void discard(GInputStream* stream)
{
    if (stream)
        g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, nullptr, closeFinished, nullptr);
}

// Only cancels; the failure shows up wherever the exchange is waiting. A pending send ends with a
// cancelled error that `run` reports, and after the answer the reader's next read fails. The
// source removes itself, so it fires once.
gboolean resourceTimedOut(gpointer data)
{
    g_cancellable_cancel(G_CANCELLABLE(data));
    return G_SOURCE_REMOVE;
}



// The answer's body as the page's engine reads it: the network stream, with
// one more way to end it. Once the exchange is stopped (its cancellable is
// cancelled) every read fails, whatever the reader passed, so a page that
// went away stops the download even when the engine keeps reading. A reader
// that cancels its own read stops the exchange the same way.
struct OrvelStoppableStream {
    // Must stay the first member: GObject treats a pointer to this struct as a pointer to its
    // parent type.
    GFilterInputStream parent;
    // An owned reference, set by `stoppableStream` right after construction and released in
    // `stoppableFinalize`. The read functions use it without a null check, so instances have to be
    // made through `stoppableStream`.
    GCancellable* stop;
};
struct OrvelStoppableStreamClass {
    GFilterInputStreamClass parent;
};

// Declared ahead because the type macro below names it.
void orvel_stoppable_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(OrvelStoppableStream, orvel_stoppable_stream, G_TYPE_FILTER_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, orvel_stoppable_stream_pollable_init))

GInputStream* baseOf(GInputStream* stream)
{
    return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

// Whoever reads without waiting (taking what the network has at hand) sees
// the same stop as every other reader.
gboolean stoppableCanPoll(GPollableInputStream* stream)
{
    GInputStream* base = baseOf(G_INPUT_STREAM(stream));
    // The type is tested before the cast because a filter stream may wrap a base that cannot poll.
    // The other pollable functions cast without asking, relying on the caller to have checked here
    // first.
    return G_IS_POLLABLE_INPUT_STREAM(base) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(base));
}

gboolean stoppableIsReadable(GPollableInputStream* stream)
{
    auto* self = reinterpret_cast<OrvelStoppableStream*>(stream);
    // A stopped stream counts as readable so that a polling reader goes on to read and receives
    // the error, instead of waiting for data that will not come.
    return g_cancellable_is_cancelled(self->stop) ||
           g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(baseOf(G_INPUT_STREAM(stream))));
}

GSource* stoppableCreateSource(GPollableInputStream* stream, GCancellable* cancellable)
{
    auto* self = reinterpret_cast<OrvelStoppableStream*>(stream);
    GSource* base = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(baseOf(G_INPUT_STREAM(stream))),
                                                         cancellable);
    // The new source takes its own reference to each child, so the local ones are dropped once the
    // child is attached. It becomes ready when the base has data, when the reader's cancellable
    // fires or when the exchange is stopped.
    GSource* source = g_pollable_source_new_full(stream, base, cancellable);
    g_source_unref(base);
    // A stop wakes a waiting reader, whose read then fails.
    GSource* stopped = g_cancellable_source_new(self->stop);
    // The child exists only to make its parent ready; the dummy callback lets it be dispatched
    // without doing anything.
    g_source_set_dummy_callback(stopped);
    g_source_add_child_source(source, stopped);
    g_source_unref(stopped);
    return source;
}

gssize stoppableReadNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error)
{
    auto* self = reinterpret_cast<OrvelStoppableStream*>(stream);
    if (g_cancellable_set_error_if_cancelled(self->stop, error))
        return -1;
    return g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(baseOf(G_INPUT_STREAM(stream))), buffer,
                                                    count, self->stop, error);
}

void orvel_stoppable_stream_pollable_init(GPollableInputStreamInterface* iface)
{
    iface->can_poll = stoppableCanPoll;
    iface->is_readable = stoppableIsReadable;
    iface->create_source = stoppableCreateSource;
    iface->read_nonblocking = stoppableReadNonblocking;
}

gssize stoppableRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    auto* self = reinterpret_cast<OrvelStoppableStream*>(stream);
    if (g_cancellable_set_error_if_cancelled(self->stop, error))
        return -1;
    return g_input_stream_read(baseOf(stream), buffer, count, cancellable, error);
}

// What one asynchronous read must undo when it ends: the reference to the reader's cancellable and
// the handler connected to it. Both stay empty when the reader passed no cancellable.
struct PendingRead {
    GCancellable* caller = nullptr;
    gulong handler = 0;
};

void freePendingRead(gpointer data)
{
    auto* read = static_cast<PendingRead*>(data);
    if (read->caller)
        g_object_unref(read->caller);
    delete read;
}

// Passes a reader's cancel on to the exchange. This ends the whole download, not just the one
// read.
void stopFromCaller(GCancellable*, gpointer stop)
{
    g_cancellable_cancel(G_CANCELLABLE(stop));
}

void baseReadFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    GTask* task = G_TASK(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    auto* read = static_cast<PendingRead*>(g_task_get_task_data(task));
    // The handler is 0 when there was no cancellable, or when it was cancelled just before
    // connecting and the callback ran at once; there is then nothing to disconnect. Left
    // connected, a handler would let a later cancel of the reader's object stop the exchange after
    // this read was over.
    if (read->caller && read->handler)
        g_cancellable_disconnect(read->caller, read->handler);
    read->handler = 0;
    // Zero is the normal end of the body and is returned as a count; only a negative count carries
    // an error, whose ownership passes to the task.
    if (n < 0)
        g_task_return_error(task, error);
    else
        g_task_return_int(task, n);
    // Drops the reference from `g_task_new` that travelled here as the base read's user data.
    g_object_unref(task);
}

void stoppableReadAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer data)
{
    auto* self = reinterpret_cast<OrvelStoppableStream*>(stream);
    // The task holds a reference to the stream, so the stream and its `stop` outlive the read. It
    // gets no cancellable of its own: cancellation arrives through the base read's error.
    GTask* task = g_task_new(stream, nullptr, callback, data);
    if (g_cancellable_is_cancelled(self->stop) || (cancellable && g_cancellable_is_cancelled(cancellable))) {
        // A read that arrives already cancelled also stops the exchange, just as a cancel during
        // the read does.
        g_cancellable_cancel(self->stop);
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "The request was stopped.");
        g_object_unref(task);
        return;
    }
    auto* read = new PendingRead;
    g_task_set_task_data(task, read, freePendingRead);
    if (cancellable) {
        read->caller = G_CANCELLABLE(g_object_ref(cancellable));
        // The connection owns a reference to `stop`, released when the handler is disconnected, so
        // the callback cannot meet a freed object.
        read->handler = g_cancellable_connect(cancellable, G_CALLBACK(stopFromCaller), g_object_ref(self->stop),
                                              g_object_unref);
    }
    // The base read listens to `stop` alone. The reader's cancellable still ends it, by way of
    // `stopFromCaller`.
    g_input_stream_read_async(baseOf(stream), buffer, count, priority, self->stop, baseReadFinished, task);
}

gssize stoppableReadFinish(GInputStream*, GAsyncResult* result, GError** error)
{
    return g_task_propagate_int(G_TASK(result), error);
}

void stoppableFinalize(GObject* object)
{
    auto* self = reinterpret_cast<OrvelStoppableStream*>(object);
    g_clear_object(&self->stop);
    G_OBJECT_CLASS(orvel_stoppable_stream_parent_class)->finalize(object);
}

void orvel_stoppable_stream_class_init(OrvelStoppableStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = stoppableFinalize;
    GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
    stream->read_fn = stoppableRead;
    stream->read_async = stoppableReadAsync;
    stream->read_finish = stoppableReadFinish;
    // Closing goes to the network stream on the main loop, never on a
    // worker thread as the default would.
    stream->close_async = closeBaseStreamAsync;
    stream->close_finish = closeBaseStreamFinish;
}

void orvel_stoppable_stream_init(OrvelStoppableStream* self)
{
    self->stop = nullptr;
}

// Returns a new reference owned by the caller. The wrapper takes its own references to `base` and
// `stop`, so the caller still has to release its own. Closing the wrapper closes `base` as well.
GInputStream* stoppableStream(GInputStream* base, GCancellable* stop)
{
    auto* stream = static_cast<OrvelStoppableStream*>(
        g_object_new(orvel_stoppable_stream_get_type(), "base-stream", base, "close-base-stream", TRUE, nullptr));
    stream->stop = G_CANCELLABLE(g_object_ref(stop));
    return G_INPUT_STREAM(stream);
}

} // namespace

// The state of one request from `start` to its end. The map and the `run` coroutine share
// ownership, so `run` can still use it after `stop` or `finish` has taken it out of the map.
struct NetProxy::Exchange {
    ~Exchange()
    {
        // Destroying the source detaches it from the main loop and drops its reference to the
        // cancellable; the unref then releases the exchange's own hold. Both are still valid after
        // the timer has fired, because that hold keeps the source in memory.
        if (timeout) {
            g_source_destroy(timeout);
            g_source_unref(timeout);
        }
        g_object_unref(cancellable);
    }

    uint64_t serial = 0;
    std::unique_ptr<SchemeTask> schemeTask; // until it is answered
    std::string schemeURL;
    std::optional<uint64_t> view;
    Description description;
    std::optional<std::string> body;
    // Pending while the page's request body is read; a stop settles it.
    std::optional<Completion<std::optional<std::string>>> bodyRead;
    GCancellable* cancellable = g_cancellable_new();
    GSource* timeout = nullptr;
    bool redirected = false;
    bool stopped = false;
    bool answered = false;
};

namespace {

// Links the death of an answer's stream to the end of its exchange. The engine may hold the stream
// longer than the proxy lives, so `alive` has to be checked before `ended`, which calls into the
// proxy.
struct StreamWatch {
    std::weak_ptr<bool> alive;
    NetProxy* proxy;
    uint64_t serial;
    std::function<void(uint64_t)> ended;
};

void streamGone(gpointer data, GObject*)
{
    // A weak notification comes once, so the watch is freed here whether or not the proxy still
    // exists.
    std::unique_ptr<StreamWatch> watch(static_cast<StreamWatch*>(data));
    if (watch->alive.lock())
        watch->ended(watch->serial);
}

} // namespace

NetProxy::NetProxy(CookieJar& cookies) : cookies_(cookies), alive_(std::make_shared<bool>(true))
{
    session_ = soup_session_new_with_options("timeout", kRequestTimeoutSeconds, nullptr);
    // Every cookie decision is the jar's, and every request goes to the
    // network; bodies arrive decoded, which is why the answer drops
    // Content-Encoding and Content-Length.
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_COOKIE_JAR);
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_CACHE);
    if (!soup_session_has_feature(session_, SOUP_TYPE_CONTENT_DECODER))
        soup_session_add_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);

    // The session keeps the system's authorities; a development authority
    // is consulted only for a certificate they refused. Connections are
    // never shared with other sessions, so a connection this trust accepted
    // is not reused by a session that lacks it.
    developmentTrust_ = loadDevelopmentTrust(AppConfig::trustedCertificateFile());
}

NetProxy::~NetProxy()
{
    *alive_ = false;
    // Goes first: with the last strong reference gone, `run` and `streamGone` see the proxy as
    // dead. A stream that dies during the cancelling below therefore cannot erase from the map
    // while it is being walked.
    alive_.reset();
    for (auto& [serial, exchange] : exchanges_) {
        exchange->stopped = true;
        g_cancellable_cancel(exchange->cancellable);
    }
    exchanges_.clear();
    soup_session_abort(session_);
    g_object_unref(session_);
    if (developmentTrust_)
        g_object_unref(developmentTrust_);
}

std::string NetProxy::defaultUserAgent()
{
    return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Orvel/" +
           AppConfig::version();
}

bool NetProxy::isDroppedRequestHeader(std::string_view name)
{
    return contains(kDroppedRequestHeaders, name);
}

bool NetProxy::isDroppedResponseHeader(std::string_view name)
{
    return contains(kDroppedResponseHeaders, name);
}

HeaderList NetProxy::requestHeaders(const Json& headers)
{
    HeaderList list;
    if (!headers.is_object())
        return list;
    // One value that is not a string voids the whole set, so this pass finishes before any header
    // is taken: {"A": "1", "B": 2} gives an empty list, not just "A".
    for (const auto& [name, value] : headers.items())
        if (!value.is_string())
            return {};
    for (const auto& [name, value] : headers.items()) {
        const std::string text = value.get<std::string>();
        // A name or value that could end the header line early is never
        // sent: it would let a page write headers of its own choosing.
        if (isDroppedRequestHeader(name) || !isToken(name) || !isSafeHeaderValue(text))
            continue;
        // Two names that differ only in case end as one header, the later one winning.
        setHeader(list, name, text);
    }
    return list;
}

std::optional<NetProxy::Description> NetProxy::readDescription(const SchemeRequest& request)
{
    auto text = request.header("x-orvel-request");
    if (!text)
        return std::nullopt;
    auto parsed = json::tryParse(*text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& object = *parsed;
    auto urlText = json::optionalString(object, "url");
    if (!urlText)
        return std::nullopt;
    auto url = Url::parse(*urlText);
    if (!url || url->rawScheme() != "https" || !url->hasHost() || url->host().empty())
        return std::nullopt;

    Description description{*url};
    if (auto method = json::optionalString(object, "method"))
        description.method = upper(*method);
    // A missing method has stayed "GET" and passes; an empty one, or one with a space in it, makes
    // the whole description invalid.
    if (!isToken(description.method))
        return std::nullopt;
    if (auto headers = object.find("headers"); headers != object.end())
        description.headers = requestHeaders(*headers);
    // Only the exact text "include" turns cookies on. A missing value compares as nothing and
    // leaves them off, as does "same-origin".
    description.sendsCookies = json::optionalString(object, "credentials") == std::optional<std::string>("include");
    // Any text is kept. `run` tests for "manual" and "error" alone, so other values behave like
    // "follow".
    if (auto mode = json::optionalString(object, "redirect"))
        description.redirectMode = *mode;
    description.requestID = json::stringOr(object, "id");
    return description;
}

// Drops a header whole if its name or value has a byte outside ASCII. The proxy's own headers are
// added after the filter, so each of them appears once in the answer.
HeaderList NetProxy::answerHeaders(const HeaderList& real, int status, const std::string& url, bool redirected)
{
    HeaderList headers;
    for (const auto& [name, value] : real) {
        // The proxy's own headers replace the server's whatever their case:
        // a server's "X-Orvel-Status" must not be read as the real status.
        if (isDroppedResponseHeader(name) || contains(kProxyHeaders, name) || !isASCII(name) || !isASCII(value))
            continue;
        headers.emplace_back(name, value);
    }
    headers.emplace_back("x-orvel-status", std::to_string(status));
    headers.emplace_back("x-orvel-url", url);
    headers.emplace_back("x-orvel-redirected", redirected ? "1" : "0");
    headers.emplace_back("Cache-Control", "no-store");
    return headers;
}

// A 303 turns PUT into GET without a body, but leaves HEAD as it is. A 301 or 302 does so for POST
// only: a 302 on PUT repeats the PUT with its body. A 307 on POST keeps both method and body.
NetProxy::Hop NetProxy::redirectHop(int status, const std::string& method)
{
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST"))
        return {"GET", false};
    return {method, method != "GET" && method != "HEAD"};
}

// `run` passes the first request's URL, not the previous hop's. Since the header is taken from the
// list that later hops reuse, going from site A to B and back to A does not restore it.
bool NetProxy::crossesSite(const Url& first, const Url& next)
{
    if (first.scheme() != next.scheme())
        return true;
    if (first.hasHost() != next.hasHost())
        return true;
    return first.host() != next.host();
}

void NetProxy::start(std::unique_ptr<SchemeTask> task)
{
    auto description = readDescription(task->request());
    if (!description) {
        task->fail({SchemeFailure::badURL, "The request's description is missing or has no https address."});
        return;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->serial = nextSerial_++;
    exchange->schemeURL = task->request().url;
    exchange->view = task->request().extensionView;
    exchange->description = std::move(*description);
    // Moved last, because the lines above still read the task's request.
    exchange->schemeTask = std::move(task);
    exchange->timeout = g_timeout_source_new_seconds(kResourceTimeoutSeconds);
    // The timer owns a reference to the cancellable, given back when the source is destroyed.
    g_source_set_callback(exchange->timeout, resourceTimedOut, g_object_ref(exchange->cancellable), g_object_unref);
    g_source_attach(exchange->timeout, nullptr);
    // Has to come before `spawn`: a `run` that fails early erases its entry through `finish`, and
    // an entry added afterwards would stay in the map for good.
    exchanges_.emplace(exchange->serial, exchange);
    spawn(run(exchange, alive_));
}

// Does nothing for a serial that has already ended. The local shared pointer keeps the exchange
// alive past the erase, and `stopped` is set before cancelling because a cancel runs its handlers
// at once, and they must already find the exchange stopped.
void NetProxy::stop(uint64_t serial)
{
    auto found = exchanges_.find(serial);
    if (found == exchanges_.end())
        return;
    auto exchange = found->second;
    exchanges_.erase(found);
    exchange->stopped = true;
    g_cancellable_cancel(exchange->cancellable);
    // A body still being read would never arrive once the request is
    // dropped: the exchange ends now instead of waiting with its timer.
    if (exchange->bodyRead)
        exchange->bodyRead->resolve(std::nullopt);
    // Nothing more reaches the page's request: dropped unanswered, it ends
    // as cancelled.
    exchange->schemeTask.reset();
}

// Erasing an absent serial does nothing, so the stream of an exchange that was stopped earlier can
// still report its end. Serials count up and are not reused, so a late report cannot hit another
// exchange.
void NetProxy::finish(uint64_t serial)
{
    exchanges_.erase(serial);
}

void NetProxy::stopRequestsOf(uint64_t extensionView)
{
    // Serials are gathered first because `stop` erases from the map, which would invalidate the
    // loop's iterator. An exchange without a view equals no id and is passed over.
    std::vector<uint64_t> serials;
    for (const auto& [serial, exchange] : exchanges_)
        if (exchange->view == extensionView)
            serials.push_back(serial);
    for (uint64_t serial : serials)
        stop(serial);
}

void NetProxy::abort(const std::string& requestID, uint64_t extensionView)
{
    // An empty id would match each of the view's exchanges whose description carried none.
    if (requestID.empty())
        return;
    std::vector<uint64_t> serials;
    for (const auto& [serial, exchange] : exchanges_)
        if (exchange->view == extensionView && exchange->description.requestID == requestID)
            serials.push_back(serial);
    for (uint64_t serial : serials)
        stop(serial);
}

// Answers the page with the failure unless the exchange was stopped, then ends it. The caller
// needs its own hold on the exchange, as `finish` may drop the map's.
void NetProxy::fail(Exchange& exchange, SchemeFailure code, const std::string& message)
{
    if (exchange.schemeTask && !exchange.stopped)
        exchange.schemeTask->fail({code, message});
    exchange.schemeTask.reset();
    finish(exchange.serial);
}

// Each pass of the loop sends one request. It leaves by `fail`, by finding itself gone after a
// wait, or by handing a stream to the page; a followed redirect starts the next pass with a new
// URL and perhaps a new method and body.
Task<void> NetProxy::run(std::shared_ptr<Exchange> exchange, std::shared_ptr<bool> alive)
{
    Exchange& x = *exchange;
    Description& d = x.description;
    // Only a weak reference may survive here. A strong one held across the waits would keep the
    // flag alive after the proxy's destructor, and `gone` would not notice that the proxy had been
    // destroyed.
    std::weak_ptr<bool> living = alive;
    alive.reset();
    auto gone = [&] { return living.expired() || x.stopped; };

    // The body of the page's request, read without blocking.
    if (d.method != "GET" && d.method != "HEAD") {
        Completion<std::optional<std::string>> read;
        // Shared with the exchange so that `stop` can settle this wait itself.
        x.bodyRead = read;
        x.schemeTask->readBody([read](std::optional<std::string> body) mutable { read.resolve(std::move(body)); });
        x.body = co_await read;
        x.bodyRead.reset();
        if (gone())
            co_return;
    }
    // Runs once, ahead of the loop, so a redirect that keeps its body resends the adjusted one
    // without calling the hook again.
    if (adjust)
        adjust(d.method, d.url.text(), x.body);

    const Url firstURL = d.url;
    Url url = d.url;
    std::string method = d.method;
    HeaderList headers = d.headers;
    setHeader(headers, "User-Agent", userAgent);
    std::optional<std::string> body = x.body;

    for (int hop = 0;; ++hop) {
        // The list is reused from hop to hop. Without this, the previous URL's cookies would go to
        // the next one when the jar has none for it or credentials are off.
        removeHeader(headers, "Cookie");
        if (d.sendsCookies) {
            std::optional<std::string> cookie = co_await cookies_.header(url);
            if (gone())
                co_return;
            if (cookie)
                setHeader(headers, "Cookie", *cookie);
        }

        GUri* uri = g_uri_parse(url.text().c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
        SoupMessage* message = uri ? soup_message_new_from_uri(method.c_str(), uri) : nullptr;
        if (uri)
            g_uri_unref(uri);
        if (!message) {
            fail(x, SchemeFailure::badURL, "The request's address cannot be used.");
            co_return;
        }
        // libsoup would otherwise follow redirects itself, and the loop would not see the hops
        // between.
        soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        if (body) {
            GBytes* bytes = g_bytes_new(body->data(), body->size());
            soup_message_set_request_body_from_bytes(message, nullptr, bytes);
            g_bytes_unref(bytes);
        }
        // Set after the body, so the page's own Content-Type is the one that stands.
        SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(message);
        for (const auto& [name, value] : headers)
            soup_message_headers_replace(requestHeaders, name.c_str(), value.c_str());
        acceptDevelopmentCertificates(message, developmentTrust_);

        // Two handles on one result: the heap one goes through the C callback, which frees it, and
        // the local copy is awaited.
        auto* sent = new Completion<Sent>();
        Completion<Sent> outcome = *sent;
        soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, x.cancellable, sendFinished, sent);
        Sent result = co_await outcome;

        // Even when the proxy is gone the send may have produced a stream or an error, so both are
        // released here along with the message; only the report to the page is skipped.
        if (gone() || !result.stream) {
            const bool cancelled = result.error && g_error_matches(result.error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (!gone())
                fail(x, cancelled ? SchemeFailure::cancelled : SchemeFailure::transport,
                     result.error ? result.error->message : "The request failed.");
            g_clear_error(&result.error);
            if (result.stream)
                g_object_unref(result.stream);
            g_object_unref(message);
            co_return;
        }

        const int status = static_cast<int>(soup_message_get_status(message));
        HeaderList responseHeaders = collect(soup_message_get_response_headers(message));
        const auto location = firstHeader(responseHeaders, "Location");
        // Without a Location there is nowhere to go, so a bare 302 is delivered to the page as a
        // final response. The same holds for other 3xx codes, such as 304.
        const bool isRedirect =
            (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) && location;

        // In "manual" mode the redirect itself becomes the answer: the page receives its real
        // status and its Location header.
        if (isRedirect && d.redirectMode != "manual") {
            discard(result.stream);
            g_object_unref(message);
            if (d.redirectMode == "error") {
                fail(x, SchemeFailure::cancelled, "The request was redirected.");
                co_return;
            }
            auto next = url.resolve(*location);
            if (!next || (next->scheme() != "https" && next->scheme() != "http")) {
                fail(x, SchemeFailure::transport, "The request was redirected to an address that is not on the web.");
                co_return;
            }
            // `hop` starts at 0, so the 20th redirect arrives with hop 19 and is followed (20 > 20
            // is false), while the 21st arrives with hop 20 and fails. At most 21 requests are
            // sent.
            if (hop + 1 > maxRedirects) {
                fail(x, SchemeFailure::transport, "The request was redirected too many times.");
                co_return;
            }
            x.redirected = true;
            if (d.sendsCookies) {
                // Awaited, unlike for the final response, because the next pass asks the jar for
                // cookies and must see those this redirect has just set.
                co_await cookies_.absorb(url, responseHeaders);
                if (gone())
                    co_return;
            }
            Hop step = redirectHop(status, method);
            method = step.method;
            if (!step.keepsBody) {
                // Headers that describe the body go with it; a GET without a body must not keep
                // the POST's Content-Type.
                body.reset();
                for (const char* name : {"Content-Type", "Content-Encoding", "Content-Language", "Content-Location"})
                    removeHeader(headers, name);
            }
            // Credentials meant for one site never follow a redirect to another.
            if (crossesSite(firstURL, *next))
                removeHeader(headers, "Authorization");
            url = *next;
            continue;
        }

        // The final response: its cookies are stored beside the answer, not before it.
        if (d.sendsCookies)
            spawn(cookies_.absorb(url, responseHeaders));
        HeaderList answer = answerHeaders(responseHeaders, status, url.text(), x.redirected);
        // The page reads the body straight from the network stream; the
        // message stays with the stream, and the exchange ends when the
        // page's engine lets go of it.
        GInputStream* stream = stoppableStream(result.stream, x.cancellable);
        // The wrapper now holds the network stream, so the reference from the send is no longer
        // needed.
        g_object_unref(result.stream);
        g_object_set_data_full(G_OBJECT(stream), "orvel-message", message, g_object_unref);
        // Must be in place before the local reference is dropped below: if nobody kept the stream,
        // it would die there and the exchange would still have to be ended.
        g_object_weak_ref(G_OBJECT(stream), streamGone,
                          new StreamWatch{living, this, x.serial, [this](uint64_t serial) { finish(serial); }});
        x.answered = true;
        x.schemeTask->respondStreaming(200, answer, stream);
        x.schemeTask.reset();
        // From here the stream's life is in the hands of whoever reads it, and its end triggers
        // `finish`.
        g_object_unref(stream);
        co_return;
    }
}

} // namespace orvel
