#pragma once

#include "OrvelCore/Platform/StatusItem.h"

#include <string>
#include <vector>

namespace orvel {

// What the tray item shows.
struct StatusItem {
    struct Badge {
        std::string title;   // the text after the icon: "" or " " + text
        std::string tooltip;
        bool operator==(const Badge&) const = default;
    };
    // "!" while the student must sign in to Canvas again (whatever the
    // extension's badge says), otherwise the extension's badge text.
    static Badge badge(bool needsCanvasSignIn, const std::string& extensionBadge);

    static constexpr const char* tooltip = "Orvel";
    static constexpr const char* signInTooltip = "Orvel: sign in to Canvas to keep your courses up to date";

    // The brand glyph at the tray's usual sizes, in a light colour: trays
    // show pixmaps as they are and most panels are dark.
    static std::vector<Pixmap> trayIcon();
    // The menu-bar glyph at `pixels` × `pixels`, in straight ARGB of `rgb`.
    static Pixmap glyphPixmap(int pixels, uint32_t rgb);
};

} // namespace orvel
