#pragma once

#include "OrvelCore/Shell/Brand.h"

#include <gtkmm.h>

#include <string>

namespace orvel {

// A style sheet made from the brand tokens, on the display for the whole
// process: made for the desktop's appearance when installed, and made again
// whenever the appearance changes. Views keep one as a static and install it
// before they build their widgets.
class BrandStyleSheet {
public:
    using Maker = std::string (*)(Appearance);
    explicit BrandStyleSheet(Maker make) : make_(make) {}

    // Once; nothing (and again on the next call) while there is no display.
    void install();

private:
    Maker make_;
    Glib::RefPtr<Gtk::CssProvider> provider_;
};

} // namespace orvel
