/*
 * Takes browser commands out of a web view's context menu. install() puts trimMenu() in the view's
 * editContextMenu slot, and trimMenu() edits the given list in place, matching entries against two
 * fixed sets, one of actions and one of titles.
 */
#include "OrvelCore/ExtensionHost/OrvelWebView.h"

#include <algorithm>

namespace orvel {

const std::set<OrvelWebView::Action>& OrvelWebView::browserItems()
{
    static const std::set<Action> items{
        Action::reload,
        Action::goBack,
        Action::goForward,
        Action::openLinkInNewWindow,
        Action::downloadLinkedFile,
        Action::openImageInNewWindow,
        Action::downloadImage,
        Action::openFrameInNewWindow,
        Action::openMediaInNewWindow,
        Action::downloadMedia,
        Action::inspectElement,
    };
    return items;
}

const std::set<std::string>& OrvelWebView::browserTitles()
{
    static const std::set<std::string> titles{
        "Reload", "Back", "Forward", "Inspect Element", "Open Link in New Window", "Download Linked File",
    };
    return titles;
}

void OrvelWebView::trimMenu(std::vector<ContextMenuItem>& items)
{
    // One match is enough: an entry with an unlisted action still goes when its title is listed.
    std::erase_if(items, [](const ContextMenuItem& item) {
        return browserItems().count(item.action) || browserTitles().count(item.title);
    });
    auto separator = [](const ContextMenuItem& item) { return item.action == Action::separator; };
    while (!items.empty() && separator(items.front()))
        items.erase(items.begin());
    while (!items.empty() && separator(items.back()))
        items.pop_back();
    // Removing "Reload" from Copy, separator, Reload, separator, Paste leaves two separators in a
    // row; the first of such a run stays. Neighbouring entries of other kinds are never merged,
    // even when equal.
    auto doubled = std::unique(items.begin(), items.end(), [&](const ContextMenuItem& a, const ContextMenuItem& b) {
        return separator(a) && separator(b);
    });
    items.erase(doubled, items.end());
}

void OrvelWebView::install(WebView& view) { view.editContextMenu = &OrvelWebView::trimMenu; }

} // namespace orvel
