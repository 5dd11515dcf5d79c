/*
 * Makes a GInputStream whose bytes are computed from their position, so a large body needs no
 * buffer. The blocking and the non-blocking read both end in `produce`, which fills the caller's
 * buffer and moves the shared offset on. A stuttering stream answers "would block" after each
 * non-blocking read until a source is created to wait on it. `newBodyStream` sets the options
 * before the first read.
 */
#include "support/BodyStreams.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>

namespace orvel::test {

unsigned char bodyByte(size_t i)
{
    // `i * 31` alone repeats every 256 bytes, so the second term adds one for each 4096: bytes 0
    // and 256 are both 0, but byte 4096 is 1. A stretch moved by a whole 4096-byte block therefore
    // still shows.
    return static_cast<unsigned char>((i * 31 + (i >> 12)) & 255);
}

std::string bodyBytes(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(bodyByte(i));
    return bytes;
}

// Uses `return`, so it has to stand in a function body with `buffer` in scope. Its formula must
// stay equal to `bodyByte`.
const char* const kFirstWrongByteJS = R"JS(
const bytes = new Uint8Array(buffer);
for (let i = 0; i < bytes.length; ++i)
  if (bytes[i] !== ((i * 31 + (i >>> 12)) & 255)) return i;
return -1;
)JS";

namespace {

// `parent` has to come first: GObject and the casts below treat a pointer to this struct as a
// GInputStream.
struct OrvelTestBody {
    GInputStream parent;
    size_t size;
    size_t offset;
    bool breaks;
    bool pollable;
    bool stutters;
    // Set while the next non-blocking read must answer "would block".
    bool blockNext;
    int cancelledReads;
};
struct OrvelTestBodyClass {
    GInputStreamClass parent;
};

void orvel_test_body_pollable_init(GPollableInputStreamInterface* iface);

// Also defines `orvel_test_body_get_type` and `orvel_test_body_parent_class`, which are used
// further down.
G_DEFINE_TYPE_WITH_CODE(OrvelTestBody, orvel_test_body, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, orvel_test_body_pollable_init))

gssize produce(OrvelTestBody* self, void* buffer, gsize count, GError** error)
{
    // The offset never passes the size, so the subtraction can't wrap. With size 10, offset 8 and
    // count 4, `n` is 2.
    const size_t n = std::min<size_t>(count, self->size - self->offset);
    auto* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < n; ++i)
        out[i] = bodyByte(self->offset + i);
    self->offset += n;
    // The break comes only after all bytes are delivered, and a read of zero bytes doesn't set it
    // off. Without `breaks`, the 0 returned below means the end of the stream.
    if (n == 0 && count > 0 && self->breaks) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "The body broke off.");
        return -1;
    }
    return static_cast<gssize>(n);
}

gssize bodyRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    if (g_cancellable_set_error_if_cancelled(cancellable, error))
        return -1;
    return produce(reinterpret_cast<OrvelTestBody*>(stream), buffer, count, error);
}

gboolean bodyCanPoll(GPollableInputStream* stream)
{
    return reinterpret_cast<OrvelTestBody*>(stream)->pollable;
}

gboolean bodyIsReadable(GPollableInputStream* stream)
{
    return !reinterpret_cast<OrvelTestBody*>(stream)->blockNext;
}

gboolean readyAgain(gpointer)
{
    return G_SOURCE_REMOVE;
}

GSource* bodyCreateSource(GPollableInputStream* stream, GCancellable* cancellable)
{
    auto* self = reinterpret_cast<OrvelTestBody*>(stream);
    // The next read after a wait has data again.
    self->blockNext = false;
    // An idle source is ready as soon as the loop gets to it, and as a child it makes the returned
    // source fire.
    GSource* ready = g_idle_source_new();
    g_source_set_callback(ready, readyAgain, nullptr, nullptr);
    GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
    // The outer source holds its own reference to the child.
    g_source_unref(ready);
    return source;
}

gssize bodyReadNonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error)
{
    auto* self = reinterpret_cast<OrvelTestBody*>(stream);
    if (self->blockNext) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "Nothing at hand.");
        return -1;
    }
    // Set before producing, so reads go data, block, data, block, and the read that reports the
    // end can be held up too.
    self->blockNext = self->stutters;
    return produce(self, buffer, count, error);
}

void orvel_test_body_pollable_init(GPollableInputStreamInterface* iface)
{
    iface->can_poll = bodyCanPoll;
    iface->is_readable = bodyIsReadable;
    iface->create_source = bodyCreateSource;
    iface->read_nonblocking = bodyReadNonblocking;
}

// Counts a read that arrives already cancelled, then reads as any stream.
void bodyReadAsync(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                   GAsyncReadyCallback callback, gpointer data)
{
    if (cancellable && g_cancellable_is_cancelled(cancellable))
        ++reinterpret_cast<OrvelTestBody*>(stream)->cancelledReads;
    // Chains up to GInputStream's own version, which does the reading through the functions
    // installed on this class.
    G_INPUT_STREAM_CLASS(orvel_test_body_parent_class)
        ->read_async(stream, buffer, count, priority, cancellable, callback, data);
}

gboolean bodyClose(GInputStream*, GCancellable*, GError**)
{
    return TRUE;
}

void orvel_test_body_class_init(OrvelTestBodyClass* klass)
{
    G_INPUT_STREAM_CLASS(klass)->read_fn = bodyRead;
    G_INPUT_STREAM_CLASS(klass)->read_async = bodyReadAsync;
    G_INPUT_STREAM_CLASS(klass)->close_fn = bodyClose;
}

void orvel_test_body_init(OrvelTestBody* self)
{
    // Gives the same defaults as BodyStreamOptions. `blockNext` starts false, so the first read
    // has data.
    self->size = 0;
    self->offset = 0;
    self->breaks = false;
    self->pollable = true;
    self->stutters = true;
    self->blockNext = false;
    self->cancelledReads = 0;
}

} // namespace

GInputStream* newBodyStream(const BodyStreamOptions& options)
{
    auto* self = static_cast<OrvelTestBody*>(g_object_new(orvel_test_body_get_type(), nullptr));
    self->size = options.size;
    self->breaks = options.breaks;
    self->pollable = options.pollable;
    self->stutters = options.stutters;
    return G_INPUT_STREAM(self);
}

int cancelledReadsOf(GInputStream* stream)
{
    // The cast is unchecked, so `stream` must come from `newBodyStream`.
    return reinterpret_cast<OrvelTestBody*>(stream)->cancelledReads;
}

} // namespace orvel::test
