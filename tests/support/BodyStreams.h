// Response bodies for tests of the way a body reaches a page: bytes that
// differ by position (so a lost, doubled or reordered stretch shows), and a
// stream of them that can break part-way.
#pragma once

#include <cstddef>
#include <string>

typedef struct _GInputStream GInputStream;

namespace orvel::test {

// Byte `i` of every test body; the same in JavaScript:
//   (i * 31 + (i >>> 12)) & 255
unsigned char bodyByte(size_t i);
std::string bodyBytes(size_t size);
// A page script's check of an ArrayBuffer `buffer` against bodyByte: the
// first index that differs, or -1.
extern const char* const kFirstWrongByteJS;

struct BodyStreamOptions {
    size_t size = 0;
    // After `size` bytes the stream fails instead of ending.
    bool breaks = false;
    // Whether the stream can be read without waiting.
    bool pollable = true;
    // Whether such a read says "would block" every other time, as a
    // network stream does between arrivals; else the whole body is at hand.
    bool stutters = true;
};

// A new stream of bodyBytes(options.size); the caller owns the reference.
GInputStream* newBodyStream(const BodyStreamOptions& options);
// How many reads the stream was asked for, without waiting for them, with a
// cancellable that was already cancelled.
int cancelledReadsOf(GInputStream* stream);

} // namespace orvel::test
