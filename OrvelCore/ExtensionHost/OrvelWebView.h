#pragma once

#include "OrvelCore/Platform/WebView.h"

#include <set>
#include <string>
#include <vector>

namespace orvel {

// A web view whose context menu holds no browser commands: no navigation,
// no new windows, no downloads and no web inspector. The main window shows
// the service's web app in one.
struct OrvelWebView {
    using Action = ContextMenuItem::Action;

    // The 11 kinds of entry that are removed.
    static const std::set<Action>& browserItems();
    // Entries with these titles go too (exact, case-sensitive).
    static const std::set<std::string>& browserTitles();

    // Removes the browser entries, then the separators at either end and
    // every separator that follows another one.
    static void trimMenu(std::vector<ContextMenuItem>& items);

    // Makes `view` an Orvel web view: its menus are trimmed from now on.
    static void install(WebView& view);
};

} // namespace orvel
