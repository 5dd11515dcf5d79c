// The stream a scheme response's body reaches the web engine through: the
// engine's reads come back no larger than an inline message, whole and in
// order, whatever the body's own stream is like, and a body that breaks,
// or a reader that gives up, is seen as such.
#include "OrvelCore/Platform/Linux/LinuxSchemeAdapter.h"
#include "support/BodyStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

using namespace orvel;

namespace {

// One drain's result. A drain that finishes sets either `ended`, at end of stream, or `error`, at
// a failed read, so a broken body can be told from a complete one even when the bytes agree.
struct Drained {
    std::string bytes;
    size_t largestRead = 0;
    size_t reads = 0;
    std::optional<std::string> error;
    bool ended = false;
};

// Reads `stream` to its end as the engine does: one 8 KiB read at a time,
// each issued from the previous one's callback.
struct AsyncDrain {
    // Borrowed: no reference is taken, so the caller keeps the stream alive until `done`.
    GInputStream* stream;
    // A member rather than a local because GIO fills it after next() has returned. The same memory
    // serves each read.
    std::vector<char> buffer = std::vector<char>(8192);
    Drained out;
    bool done = false;

    // Hands `this` to the callback, so the struct must stay where it is until `done` is set.
    void next()
    {
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr, arrived, this);
    }
    static void arrived(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<AsyncDrain*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
        if (n > 0) {
            self->out.bytes.append(self->buffer.data(), static_cast<size_t>(n));
            self->out.largestRead = std::max(self->out.largestRead, static_cast<size_t>(n));
            ++self->out.reads;
            // The bytes have to be copied out before this call, since the new read writes into the
            // same buffer. GIO allows one outstanding operation per stream, and the finished read
            // no longer counts as one here.
            self->next();
            return;
        }
        // A negative count comes with a GError that the callee now owns; zero is the end of the
        // stream and carries no error.
        if (n < 0) {
            self->out.error = error->message;
            g_error_free(error);
        } else {
            self->out.ended = true;
        }
        self->done = true;
    }
};

Drained drainAsync(GInputStream* stream)
{
    AsyncDrain drain{stream};
    drain.next();
    // EXPECT and not ASSERT, because gtest's ASSERT cannot return from a function with a result.
    // After a timeout both `ended` and `error` are still unset.
    EXPECT_TRUE(test::pumpUntil([&] { return drain.done; }, 20000));
    return drain.out;
}

// Gathers the same facts as drainAsync through blocking reads, so both ways of reading can be held
// to the same checks.
Drained drainSync(GInputStream* stream)
{
    Drained out;
    std::vector<char> buffer(8192);
    for (;;) {
        GError* error = nullptr;
        gssize n = g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, &error);
        if (n < 0) {
            out.error = error->message;
            g_error_free(error);
            return out;
        }
        if (n == 0) {
            out.ended = true;
            return out;
        }
        out.bytes.append(buffer.data(), static_cast<size_t>(n));
        out.largestRead = std::max(out.largestRead, static_cast<size_t>(n));
        ++out.reads;
    }
}

// g_bytes_new copies, so the local string may go away. The stream keeps its own reference to the
// data, and the caller owns the returned stream.
GInputStream* memoryBody(size_t size)
{
    std::string bytes = test::bodyBytes(size);
    GBytes* data = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

} // namespace

TEST(SchemeBodyStream, EveryBodyArrivesWholeInOrderAndInInlineChunks)
{
    // Sizes around a chunk, around the buffer the body is read into, and one
    // that lines up with neither.
    const size_t chunk = LinuxSchemeTask::largestChunk;
    // Size 0 has to end at the first read with no error, and 64 KiB + 1 leaves a single byte over
    // after the round size.
    const std::vector<size_t> sizes = {0, 1, chunk - 1, chunk, chunk + 1, 64 * 1024, 64 * 1024 + 1, 1000003};
    struct Kind {
        const char* name;
        bool memory;
        bool pollable;
    };
    for (const Kind& kind : {Kind{"memory", true, true}, Kind{"network-like, at hand or not", false, true},
                             Kind{"read only by waiting", false, false}}) {
        for (size_t size : sizes) {
            for (bool async : {true, false}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(size) + " bytes, " +
                             (async ? "async" : "sync"));
                // The second field says whether the body breaks off after its last byte: false
                // here, true in the next test.
                GInputStream* body =
                    kind.memory ? memoryBody(size) : test::newBodyStream({size, false, kind.pollable});
                GInputStream* stream = LinuxSchemeTask::inChunks(body);
                Drained out = async ? drainAsync(stream) : drainSync(stream);
                EXPECT_TRUE(out.ended);
                EXPECT_FALSE(out.error) << out.error.value_or("");
                ASSERT_EQ(out.bytes.size(), size);
                // Compared inside EXPECT_TRUE so that a mismatch does not print up to a million
                // bytes. The size check above stops the test first if the lengths differ.
                EXPECT_TRUE(out.bytes == test::bodyBytes(size));
                EXPECT_LE(out.largestRead, chunk);
                // `largestRead` is a maximum, so one full chunk is enough to pass. Bodies shorter
                // than two chunks, such as chunk + 1, are not held to it.
                if (size >= 2 * chunk) {
                    EXPECT_EQ(out.largestRead, chunk) << "the reads are not filled";
                }
                // The test holds a reference of its own to the wrapper and to the body, and gives
                // back both.
                g_object_unref(stream);
                g_object_unref(body);
            }
        }
    }
}

TEST(SchemeBodyStream, ABodyThatBreaksGivesEveryByteBeforeTheBreakThenTheFailure)
{
    struct Kind {
        const char* name;
        bool pollable;
        bool stutters;
    };
    for (const Kind& kind : {Kind{"all at hand", true, false}, Kind{"at hand or not", true, true},
                             Kind{"read only by waiting", false, false}}) {
        // With size 0 the failure has to come from the very first read, with no bytes before it.
        for (size_t size : {size_t{0}, size_t{5000}, size_t{200001}}) {
            for (bool async : {true, false}) {
                SCOPED_TRACE(std::to_string(size) + " bytes, " + kind.name + ", " + (async ? "async" : "sync"));
                GInputStream* body = test::newBodyStream({size, true, kind.pollable, kind.stutters});
                GInputStream* stream = LinuxSchemeTask::inChunks(body);
                Drained out = async ? drainAsync(stream) : drainSync(stream);
                EXPECT_FALSE(out.ended) << "a broken body must not look complete";
                // The body's own message must come through the wrapper unchanged. Comparing
                // optionals also fails when no error was reported at all.
                EXPECT_EQ(out.error, std::optional<std::string>("The body broke off."));
                ASSERT_EQ(out.bytes.size(), size);
                EXPECT_TRUE(out.bytes == test::bodyBytes(size));
                g_object_unref(stream);
                g_object_unref(body);
            }
        }
    }
}

TEST(SchemeBodyStream, AReadTheReaderCancelledReachesTheBodyEvenWithBytesBuffered)
{
    // The body's stream decides what a reader's giving up means (the
    // proxy stops the whole exchange), so a cancelled read is not answered
    // from the buffer.
    GInputStream* body = test::newBodyStream({100000, false, true});
    GInputStream* stream = LinuxSchemeTask::inChunks(body);
    std::vector<char> buffer(8192);
    ASSERT_GT(g_input_stream_read(stream, buffer.data(), buffer.size(), nullptr, nullptr), 0);

    // The starting values differ from the expected ones, so the checks below pass only if the
    // callback filled them in.
    struct Outcome {
        bool done = false;
        gssize n = 0;
        bool cancelled = false;
    } outcome;
    GCancellable* cancellable = g_cancellable_new();
    // First a read that buffers a step of the body, then one already cancelled.
    bool first = false;
    g_input_stream_read_async(
        stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            EXPECT_GT(g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr), 0);
            *static_cast<bool*>(data) = true;
        },
        &first);
    // The first read must be over before the next is issued, as the stream takes one operation at
    // a time.
    ASSERT_TRUE(test::pumpUntil([&] { return first; }));
    g_cancellable_cancel(cancellable);
    g_input_stream_read_async(
        stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* outcome = static_cast<Outcome*>(data);
            GError* error = nullptr;
            outcome->n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
            outcome->cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_clear_error(&error);
            outcome->done = true;
        },
        &outcome);
    ASSERT_TRUE(test::pumpUntil([&] { return outcome.done; }));
    EXPECT_EQ(outcome.n, -1);
    EXPECT_TRUE(outcome.cancelled);
    // The error alone could have been made by the wrapper; the count shows that the cancelled read
    // got as far as the body.
    EXPECT_EQ(test::cancelledReadsOf(body), 1);
    g_object_unref(cancellable);
    g_object_unref(stream);
    g_object_unref(body);
}
