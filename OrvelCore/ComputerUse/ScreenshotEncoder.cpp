/*
 * Encodes a captured bitmap as JPEG through GdkPixbuf. jpeg() first checks that the pixel buffer
 * holds the size it claims, since rgbRows() then reads it without bounds checks, and scales and
 * compresses the repacked copy.
 */
#include "OrvelCore/ComputerUse/ScreenshotEncoder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>

namespace orvel {

namespace {

// Three bytes a pixel, red first, whatever the source holds.
std::vector<uint8_t> rgbRows(const Bitmap& picture)
{
    const size_t width = static_cast<size_t>(picture.width);
    // Output rows are packed without padding, so one starts every width * 3 bytes even when the
    // source stride is larger.
    std::vector<uint8_t> out(width * static_cast<size_t>(picture.height) * 3);
    const size_t step = picture.format == Bitmap::Format::rgb ? 3 : 4;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = picture.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(picture.stride);
        uint8_t* target = out.data() + static_cast<size_t>(y) * width * 3;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * step;
            if (picture.format == Bitmap::Format::bgrx) {
                target[x * 3] = p[2];
                target[x * 3 + 1] = p[1];
                target[x * 3 + 2] = p[0];
            } else {
                target[x * 3] = p[0];
                target[x * 3 + 1] = p[1];
                target[x * 3 + 2] = p[2];
            }
        }
    }
    return out;
}

} // namespace

std::optional<std::string> ScreenshotEncoder::jpeg(const Bitmap& picture, double maxWidth)
{
    // The width test is written as a negation so that NaN is rejected too.
    if (picture.width <= 0 || picture.height <= 0 || !(maxWidth >= 1))
        return std::nullopt;
    const size_t bytesPerPixel = picture.format == Bitmap::Format::rgb ? 3 : 4;
    // The last row may stop after its pixels: 10 rgb pixels by 2 rows with stride 32 need 32 + 30
    // = 62 bytes, not 64.
    if (picture.stride < picture.width * static_cast<int>(bytesPerPixel)
        || picture.pixels.size() < static_cast<size_t>(picture.stride) * static_cast<size_t>(picture.height - 1)
                                       + static_cast<size_t>(picture.width) * bytesPerPixel)
        return std::nullopt;

    const double scale = std::min(1.0, maxWidth / picture.width);
    const int width = static_cast<int>(std::trunc(picture.width * scale));
    const int height = static_cast<int>(std::trunc(picture.height * scale));
    // A very flat picture can lose its height: 4000 by 1 at a limit of 1000 truncates 0.25 to 0.
    if (width <= 0 || height <= 0)
        return std::nullopt;

    std::vector<uint8_t> rgb = rgbRows(picture);
    // The pixbuf borrows the memory of rgb, so the vector must outlive each reference to source.
    GdkPixbuf* source = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, picture.width,
                                                 picture.height, picture.width * 3, nullptr, nullptr);
    if (!source)
        return std::nullopt;
    // At full size the extra reference keeps the picture alive through the unref below.
    GdkPixbuf* scaled = (width == picture.width && height == picture.height)
                            ? GDK_PIXBUF(g_object_ref(source))
                            : gdk_pixbuf_scale_simple(source, width, height, GDK_INTERP_HYPER);
    g_object_unref(source);
    if (!scaled)
        return std::nullopt;

    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean saved =
        gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", &error, "quality", "75", nullptr);
    g_object_unref(scaled);
    if (!saved) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Built from the length, because JPEG data can contain zero bytes.
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

} // namespace orvel
