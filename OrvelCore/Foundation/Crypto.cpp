/*
 * Provides random bytes from the kernel, SHA-256 through GLib, two text encoders and a string
 * comparison. The functions share no state and can be called in any order. The byte vectors that
 * secureRandomBytes() and sha256() return are in the form base64url() and hex() take.
 */
#include "OrvelCore/Foundation/Crypto.h"

#include "OrvelCore/Foundation/RuntimeError.h"

#include <glib.h>

#include <cerrno>
#include <sys/random.h>

namespace orvel::crypto {

std::vector<uint8_t> secureRandomBytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so each round continues at `filled`. A
    // count of 0 skips the loop and gives an empty vector.
    while (filled < count) {
        ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            // A signal interrupted the call before it delivered anything; this is no failure of
            // the source, so try again.
            if (errno == EINTR)
                continue;
            throw RuntimeError("Orvel couldn't get secure random numbers from the system.");
        }
        filled += static_cast<size_t>(n);
    }
    return bytes;
}

std::vector<uint8_t> sha256(std::string_view data)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
    std::vector<uint8_t> digest(32);
    // Passed in as the buffer's size and set by GLib to the number of bytes written.
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    digest.resize(length);
    return digest;
}

std::string base64url(const std::vector<uint8_t>& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Rounds up to the exact length: 4 bytes give (16 + 2) / 3 = 6 characters, four for the first
    // three bytes and two for the last.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over gives two characters and two bytes give three, with the unused low bits
    // zero. A single 0xFF splits into 63 and 48, which is "_w".
    if (i + 1 == bytes.size()) {
        uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // The loop has no early exit: differences are gathered in `diff`, so the time does not show
    // where the first one is.
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

} // namespace orvel::crypto
