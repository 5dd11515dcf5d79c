/*
 * Makes windows, frames, popups and panels that only keep state or log events, so a test can drive
 * the program without a desktop. The caller owns the windows, frames and popups made here, while
 * the platform keeps plain pointers to them; destructors take windows and popups off the
 * platform's records, so the platform must outlive both. Panels instead wait on a Completion that
 * the test resolves.
 */
#include "support/FakePlatform.h"

#include <algorithm>

namespace orvel::test {

void FakePlatform::FakeWindow::present()
{
    visible = true;
    owner->events.push_back("present:" + title);
}

FakePlatform::FakeWindow::~FakeWindow()
{
    // A closed window leaves the list, so `hasVisibleWindows` never reads it.
    owner->windows.erase(std::remove(owner->windows.begin(), owner->windows.end(), this), owner->windows.end());
}

void FakePlatform::FakeWindow::orderFront()
{
    visible = true;
    owner->events.push_back("front:" + title);
}

std::unique_ptr<Window> FakePlatform::makeWindow(const WindowOptions& options)
{
    events.push_back("window:" + options.title);
    auto window = std::make_unique<FakeWindow>(this, options.title);
    window->options = options;
    if (!options.className.empty())
        window->className = options.className;
    windows.push_back(window.get());
    return window;
}

std::unique_ptr<MainWindowFrame> FakePlatform::makeMainWindowFrame(const MainWindowFrameOptions& options)
{
    events.push_back("window:" + options.window.title);
    auto frame = std::make_unique<FakeMainWindowFrame>(this, options);
    // The embedded window goes on the list, so it is what the visibility checks read, and its
    // destructor takes it off when the frame dies.
    windows.push_back(&frame->base);
    mainFrames.push_back(frame.get());
    return frame;
}

std::unique_ptr<CanvasWindowFrame> FakePlatform::makeCanvasWindowFrame(const CanvasWindowFrameOptions& options)
{
    events.push_back("window:" + options.window.title);
    auto frame = std::make_unique<FakeCanvasWindowFrame>(this, options);
    windows.push_back(&frame->base);
    canvasFrame = frame.get();
    return frame;
}

FakePlatform::FakeCanvasWindowFrame::FakePage* FakePlatform::FakeCanvasWindowFrame::find(Page page)
{
    for (auto& p : pageList)
        if (p.page == page)
            return &p;
    return nullptr;
}

void FakePlatform::FakeCanvasWindowFrame::addPage(Page page, WebView& webView, CanvasToolbarActions actions,
                                                 bool select)
{
    pageList.push_back({page, &webView, std::move(actions), {}});
    // The first page is selected even without `select`, so a window with pages has a selected one.
    if (select || pageList.size() == 1)
        selectPage(page);
}

void FakePlatform::FakeCanvasWindowFrame::removePage(Page page)
{
    auto it = std::find_if(pageList.begin(), pageList.end(), [&](const FakePage& p) { return p.page == page; });
    if (it == pageList.end())
        return;
    // The index is taken before the erase. With pages 1, 2, 3 and page 2 selected, removing 2
    // gives index 1, now page 3; removing a selected 3 gives index 2, cut to 1, which is page 2.
    size_t index = static_cast<size_t>(it - pageList.begin());
    pageList.erase(it);
    if (pageList.empty()) {
        selected.reset();
        base.hide();
        return;
    }
    // As a notebook does: the neighbour takes the removed page's place.
    if (selected == page)
        selectPage(pageList[std::min(index, pageList.size() - 1)].page);
}

void FakePlatform::FakeCanvasWindowFrame::selectPage(Page page)
{
    // Unknown pages and the page already selected end here, so `onPageSelected` runs only on a
    // real change.
    if (!find(page) || selected == page)
        return;
    // Stored before the handler runs, so a handler that asks for the selected page gets the new
    // one.
    selected = page;
    if (auto* p = find(page))
        base.title = p->chrome.title.empty() ? options.window.title : p->chrome.title;
    if (onPageSelected)
        onPageSelected(page);
}

std::vector<CanvasWindowFrame::Page> FakePlatform::FakeCanvasWindowFrame::pages() const
{
    std::vector<Page> out;
    for (const auto& p : pageList)
        out.push_back(p.page);
    return out;
}

void FakePlatform::FakeCanvasWindowFrame::setPageChrome(Page page, const CanvasPageChrome& chrome)
{
    auto* p = find(page);
    if (!p)
        return;
    p->chrome = chrome;
    if (selected == page)
        base.title = chrome.title;
}

bool FakePlatform::hasVisibleWindows() const
{
    return std::any_of(windows.begin(), windows.end(), [](auto* w) { return w->visible; });
}

FakePlatform::FakePopup::~FakePopup()
{
    // A newer popup may have taken the slot; clearing it then would lose the live one.
    if (owner->popup == this)
        owner->popup = nullptr;
}

std::unique_ptr<PopupWindow> FakePlatform::makePopupWindow(int width, int height)
{
    events.push_back("popup:make");
    auto made = std::make_unique<FakePopup>(this, width, height);
    popup = made.get();
    return made;
}

Task<PanelAnswer> FakePlatform::FakePanels::run(MessagePanel panel, Window* window)
{
    Completion<PanelAnswer> done;
    // `answer` sees the panel before it is moved into the record. A panel answered here is still
    // recorded, and its await finishes with the given answer; otherwise the test resolves the
    // stored `done`.
    if (answer)
        if (auto given = answer(panel))
            done.resolve(*given);
    shown.push_back(Shown{std::move(panel), window, done});
    co_return co_await done;
}

Task<std::optional<std::vector<std::string>>> FakePlatform::FakePanels::openFiles(OpenPanelOptions options,
                                                                                Window* window)
{
    Completion<std::optional<std::vector<std::string>>> done;
    files.push_back(FileShown{options, window, done});
    co_return co_await done;
}

std::vector<WindowDescription> FakePlatform::visibleWindows() const
{
    std::vector<WindowDescription> out;
    for (auto* window : windows)
        if (window->visible)
            out.push_back({window->title, window->className});
    return out;
}

uint32_t FakePlatform::inhibit(const std::string& reason)
{
    events.push_back("inhibit:" + reason);
    // Tokens count up from 1 and stay listed until released: two calls give 1 and 2, and
    // uninhibit(1) leaves 2.
    activeInhibits.push_back(nextInhibit);
    return nextInhibit++;
}

void FakePlatform::uninhibit(uint32_t token)
{
    events.push_back("uninhibit");
    activeInhibits.erase(std::remove(activeInhibits.begin(), activeInhibits.end(), token), activeInhibits.end());
}

void FakePlatform::runAlert(const std::string& message, const std::string& detail, std::function<void()> done)
{
    events.push_back("alert:" + message);
    alertDetails.push_back(detail);
    // Runs before runAlert returns, as if the alert were dismissed at once.
    if (done)
        done();
}

} // namespace orvel::test
