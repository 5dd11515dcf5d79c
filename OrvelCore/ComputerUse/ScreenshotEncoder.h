#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// A captured picture in memory: rows of pixels, top row first.
struct Bitmap {
    // The byte order of one pixel. `bgrx` is what X11 images and cairo's
    // ARGB32 surfaces hold on a little-endian machine (the fourth byte is
    // alpha or unused, and is ignored).
    enum class Format { rgb, rgba, bgrx };
    int width = 0;
    int height = 0;
    // Bytes from one row to the next.
    int stride = 0;
    Format format = Format::rgb;
    std::vector<uint8_t> pixels;
};

// The JPEG the agent uploads: scaled down to at most `maxWidth` pixels wide
// (never enlarged, sizes truncated to whole pixels), alpha dropped, quality
// 75. Nothing when the picture is empty or cannot be encoded.
struct ScreenshotEncoder {
    static std::optional<std::string> jpeg(const Bitmap& picture, double maxWidth);
};

} // namespace orvel
