/*
 * Turns the sign-in state and the extension's badge into the tray's text and tooltip, and renders
 * the menu-bar glyph into recoloured ARGB pixmaps, one for each size trayIcon lists.
 */
#include "OrvelCore/Shell/StatusItem.h"

#include "OrvelCore/Shell/BrandMark.h"

namespace orvel {

StatusItem::Badge StatusItem::badge(bool needsCanvasSignIn, const std::string& extensionBadge)
{
    std::string text = needsCanvasSignIn ? "!" : extensionBadge;
    // The space sets the text off from the icon, so "5" becomes " 5", while an empty badge stays
    // empty.
    return {text.empty() ? "" : " " + text, needsCanvasSignIn ? signInTooltip : tooltip};
}

Pixmap StatusItem::glyphPixmap(int pixels, uint32_t rgb)
{
    Pixmap pixmap;
    // The glyph is drawn at 18 points' proportions into the whole square.
    auto surface = BrandMark::menuBarImage(pixels).render(1);
    if (!surface)
        return pixmap;
    pixmap.width = cairo_image_surface_get_width(surface.get());
    pixmap.height = cairo_image_surface_get_height(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    pixmap.argb.reserve(static_cast<size_t>(pixmap.width) * pixmap.height);
    for (int y = 0; y < pixmap.height; ++y)
        for (int x = 0; x < pixmap.width; ++x) {
            // Rows are stepped by stride, which may exceed width × 4. The word is native-endian
            // with alpha on top: coverage 0x80 with rgb 0xf5f5f7 gives 0x80f5f5f7.
            uint32_t v = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
            // A template image: only its coverage counts.
            pixmap.argb.push_back((v & 0xff000000u) | (rgb & 0x00ffffffu));
        }
    return pixmap;
}

std::vector<Pixmap> StatusItem::trayIcon()
{
    std::vector<Pixmap> sizes;
    for (int pixels : {16, 22, 24, 32, 48})
        sizes.push_back(glyphPixmap(pixels, 0xf5f5f7));
    return sizes;
}

} // namespace orvel
