#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::crypto {

// `count` bytes from the kernel's random source (getrandom). Throws
// RuntimeError when the source fails, so that callers fail closed.
std::vector<uint8_t> secureRandomBytes(size_t count);

// The SHA-256 digest of `data` (32 bytes).
std::vector<uint8_t> sha256(std::string_view data);

// Base64url without padding (RFC 4648 section 5).
std::string base64url(const std::vector<uint8_t>& bytes);

std::string hex(const std::vector<uint8_t>& bytes);

// Compares two strings in time that depends only on their lengths.
bool constantTimeEquals(std::string_view a, std::string_view b);

} // namespace orvel::crypto
