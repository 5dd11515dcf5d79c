/*
 * Connects a platform window frame, which knows pages by number, with the tab controllers, which
 * are held here as plain pointers under the same number. Frame events are looked up in that map
 * and passed to the tab concerned, while tabs call in to add, show or remove their page. Page
 * order and selection are always read from the frame, so no second copy can drift from it.
 */
#include "OrvelCore/MainWindow/CanvasWindow.h"

#include "OrvelCore/Foundation/WindowSize.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"

namespace orvel {

CanvasWindow::CanvasWindow(Platform& platform, Settings& defaults, Pixmap orvelIcon)
    : platform_(platform), defaults_(defaults)
{
    CanvasWindowFrameOptions options;
    options.window.title = "Canvas";
    options.window.width = width;
    options.window.height = height;
    options.window.minWidth = minWidth;
    options.window.minHeight = minHeight;
    // Closing the window closes its tabs; the frame stays for the next one.
    options.window.hideOnClose = true;
    options.window.className = "OrvelCanvasWindow";
    // A remembered size replaces the defaults set above; the minimum is passed along to the
    // lookup.
    if (auto saved = savedWindowSize(defaults_, autosave, minWidth, minHeight)) {
        options.window.width = saved->width;
        options.window.height = saved->height;
    }
    options.orvelIcon = std::move(orvelIcon);
    options.orvelTooltip = orvelTooltip;
    frame_ = platform_.makeCanvasWindowFrame(options);
    frame_->onPageSelected = [this](int page) { pageSelected(page); };
    frame_->onPageCloseRequested = [this](int page) {
        if (auto* closing = tab(page))
            closing->close();
    };
    frame_->onResized = [this](int w, int h) { keepWindowSize(defaults_, autosave, w, h); };
    frame_->onBecameKey([this] { becameKey(); });
    frame_->onClosed([this] { closeAll(); });
}

CanvasWindow::~CanvasWindow()
{
    // These handlers capture this object, so they are cleared before the members go: an event the
    // frame reports during its own teardown must not reach them.
    frame_->onPageSelected = nullptr;
    frame_->onPageCloseRequested = nullptr;
    frame_->onResized = nullptr;
    frame_->onBecameKey(nullptr);
    frame_->onClosed(nullptr);
}

CanvasWindowController* CanvasWindow::tab(int page) const
{
    auto it = tabs_.find(page);
    return it == tabs_.end() ? nullptr : it->second;
}

void CanvasWindow::add(CanvasWindowController& tab, CanvasToolbarActions actions, bool select)
{
    // Entered in the map before the page is added, so a selection the frame reports meanwhile
    // finds its tab. The count below therefore includes this tab: the first one is selected even
    // when `select` is false.
    tabs_[tab.tabID] = &tab;
    frame_->addPage(tab.tabID, tab.webView(), std::move(actions), select || tabs_.size() == 1);
}

void CanvasWindow::remove(CanvasWindowController& tab)
{
    // A tab not in the map is ignored, which makes a second removal harmless. Erasing first means
    // that events during the page's removal no longer find the tab.
    if (!tabs_.erase(tab.tabID))
        return;
    frame_->removePage(tab.tabID);
}

void CanvasWindow::show(CanvasWindowController& tab)
{
    if (!tabs_.count(tab.tabID))
        return;
    frame_->selectPage(tab.tabID);
    frame_->present();
}

void CanvasWindow::orderFront() { frame_->orderFront(); }

CanvasWindowController* CanvasWindow::selected() const
{
    auto page = frame_->selectedPage();
    return page ? tab(*page) : nullptr;
}

bool CanvasWindow::isShown(const CanvasWindowController& tab) const
{
    // With no page selected the optional is empty and equals no tab id, so the result is false.
    return frame_->isVisible() && !frame_->isMinimized() && frame_->selectedPage() == tab.tabID;
}

std::vector<CanvasWindowController*> CanvasWindow::tabs() const
{
    std::vector<CanvasWindowController*> out;
    // Walks the frame's pages because the map is sorted by id, which need not be the order on
    // screen. Pages without a tab in the map are skipped.
    for (int page : frame_->pages())
        if (auto* t = tab(page))
            out.push_back(t);
    return out;
}

void CanvasWindow::pageSelected(int page)
{
    // Another page in a window on screen is another active tab, as a
    // browser's tab strip has it; a hidden window activates nothing.
    if (!frame_->isVisible())
        return;
    if (auto* shown = tab(page))
        shown->windowDidBecomeKey();
}

void CanvasWindow::becameKey()
{
    // An empty window has no selected tab, and gaining the focus then activates nothing.
    if (auto* shown = selected())
        shown->windowDidBecomeKey();
}

void CanvasWindow::closeAll()
{
    // Each closing tab leaves `tabs_`: take the list first.
    for (auto* closing : tabs())
        closing->close();
}

} // namespace orvel
