/*
 * Feeds one CSS provider with the text made for the current appearance, and reloads that same
 * provider on each change.
 */
#include "OrvelCore/Shell/BrandStyle.h"

namespace orvel {

void BrandStyleSheet::install()
{
    if (provider_)
        return;
    auto display = Gdk::Display::get_default();
    if (!display)
        return;
    provider_ = Gtk::CssProvider::create();
    // Captures the provider and maker by value, so the connected handler does not depend on this
    // object.
    auto load = [provider = provider_, make = make_] {
        provider->load_from_data(make(BrandAppearance::shared().current()));
    };
    load();
    Gtk::StyleContext::add_provider_for_display(display, provider_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    BrandAppearance::shared().changed.connect(load);
}

} // namespace orvel
