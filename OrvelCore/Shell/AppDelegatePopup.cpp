// The shell's side of the action popup and the extension-page windows.
#include "OrvelCore/ExtensionHost/ExtensionPageWindowController.h"
#include "OrvelCore/Foundation/ReleaseLater.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/PopupController.h"
#include "OrvelCore/Shell/AppDelegate.h"

#include <algorithm>

namespace orvel {

void AppDelegate::showPopup(std::optional<ScreenPoint> anchor)
{
    if (popup)
        popup->show(anchor);
}

void AppDelegate::closePopup()
{
    if (popup)
        popup->close();
}

void AppDelegate::togglePopup(std::optional<ScreenPoint> anchor)
{
    if (!popup)
        return;
    // A click on the status item first takes the focus from the popup,
    // which closes it; that click must not open it again.
    if (popup->isShown() || popup->closedRecently())
        popup->close();
    else
        popup->show(anchor);
}

void AppDelegate::runtimeShowPopup() { showPopup(std::nullopt); }

void AppDelegate::openPage(const Url& url)
{
    if (!runtime)
        return;
    ExtensionPageWindowController* controller = nullptr;
    for (auto& open : pageWindows)
        if (open->pageURL().path() == url.path()) {
            controller = open.get();
            break;
        }
    if (controller) {
        // Compared with what the window shows now, not with the URL it was
        // opened for: the page may have moved on since.
        if (controller->webView().url() != url.text())
            controller->webView().load(url.text());
    } else {
        pageWindows.push_back(std::make_unique<ExtensionPageWindowController>(*runtime, this, platform_, url));
        controller = pageWindows.back().get();
    }
    platform_.application().activate();
    controller->window()->present();
}

void AppDelegate::registerPopupDebugHooks()
{
    debug.addRow("popupShown", [this] { return Json(popup && popup->isShown()); });
    debug.addRow("pages", [this] {
        Json pages = Json::array();
        for (const auto& controller : pageWindows)
            pages.push_back(controller->pageURL().text());
        return pages;
    });
    debug.addSimpleAction("showPopup", [this](const auto&) { showPopup(); });
    debug.addSimpleAction("closePopup", [this](const auto&) { closePopup(); });
    debug.addSimpleAction("options", [this](const auto&) { openPage(ExtensionRuntime::optionsURL()); });
    // The popup's page is pictured even while the popup is closed.
    debug.addWebViews(DebugRegistry::popupViews, [this](std::vector<DebugWebView>& out) {
        if (popup && popup->webView())
            out.push_back({"popup", popup->webView(), nullptr, true});
    });
    debug.addWebViews(DebugRegistry::pageViews, [this](std::vector<DebugWebView>& out) {
        for (size_t i = 0; i < pageWindows.size(); ++i)
            out.push_back({"page" + std::to_string(i), &pageWindows[i]->webView(), pageWindows[i]->window(), false});
    });
}

void AppDelegate::pageWindowClosed(ExtensionPageWindowController& controller) { releaseLater(pageWindows, controller); }

} // namespace orvel
