// The menu bar, the tray item and the actions the menus send.
#include "OrvelCore/Shell/AppDelegate.h"

#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/MainWindow/BackgroundSync.h"
#include "OrvelCore/Settings/Updates.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/LoginItem.h"
#include "OrvelCore/Shell/MainMenu.h"
#include "OrvelCore/Shell/StatusItem.h"

#include <exception>

namespace orvel {

// On a platform without a menu bar this returns before the probe row is added, so "openAtLogin"
// exists only together with the bar.
void AppDelegate::installMainMenu()
{
    MenuBarHost* bar = platform_.menuBar();
    if (!bar)
        return;
    // The bar keeps the callback and may call it after the delegate has gone. It therefore holds a
    // weak token and touches this only when the token still locks and its bool is true.
    std::weak_ptr<bool> alive = alive_;
    bar->install(MainMenu::build(), [this, alive](const std::string& action) {
        if (auto a = alive.lock(); a && *a)
            performMenuAction(action);
    });
    // Only the status enabled gives a check mark. toggleOpenAtLogin sets the mark again after each
    // change.
    bar->setChecked(MainMenu::openAtLoginItem, LoginItem::status() == LoginItem::Status::enabled);
    debug.addRow("openAtLogin", [] { return Json(LoginItem::status() == LoginItem::Status::enabled); });
}

// The callbacks and the icon are in place before install(), and refreshBadge() then fills in the
// first title and tooltip. Tray actions go through performMenuAction, just as those of the menu
// bar do.
void AppDelegate::installStatusItem()
{
    StatusItemHost* item = platform_.statusItem();
    if (!item)
        return;
    std::weak_ptr<bool> alive = alive_;
    item->onActivate = [this, alive](std::optional<ScreenPoint> at) {
        if (auto a = alive.lock(); a && *a)
            statusItemClicked(at);
    };
    item->menuItems = [] { return MainMenu::statusMenu(); };
    item->onMenuAction = [this, alive](const std::string& action) {
        if (auto a = alive.lock(); a && *a)
            performMenuAction(action);
    };
    // The background sync's Canvas sign-in mark shows in the title.
    onCanvasSignInChanged = [this, alive] {
        if (auto a = alive.lock(); a && *a)
            refreshBadge();
    };
    item->setIcon(StatusItem::trayIcon(), "Orvel");
    item->install();
    refreshBadge();
    // The title as the tray shows it.
    debug.addRow("badge", [this] { return Json(statusItemTitle_); });
}

void AppDelegate::statusItemClicked(std::optional<ScreenPoint> at)
{
    // The tray opens the menu itself on a right click; a left click only
    // ever toggles the popup.
    togglePopup(at);
}

// Works out the tray title and tooltip from two inputs, the Canvas sign-in need and the
// extension's badge, so it has to run again whenever either changes. Without a background sync, no
// sign-in is needed. The title is also kept in statusItemTitle_, which the "badge" probe row
// reads.
void AppDelegate::refreshBadge()
{
    StatusItemHost* item = platform_.statusItem();
    if (!item)
        return;
    const bool needsCanvasSignIn = backgroundSync && backgroundSync->needsCanvasSignIn();
    auto badge = StatusItem::badge(needsCanvasSignIn, extensionBadge);
    statusItemTitle_ = badge.title;
    item->setTitle(badge.title);
    item->setTooltip(badge.tooltip);
}

// The item shows only for an account that is signed in; a missing account hides it as well.
void AppDelegate::updateSignOutItem()
{
    if (MenuBarHost* bar = platform_.menuBar())
        bar->setHidden(MainMenu::signOutItem, !(account && account->state().isSignedIn()));
}

// Dispatches on the action's name, compared exactly and with case. A new menu entry needs a branch
// here with the same string, otherwise choosing it only logs a warning.
void AppDelegate::performMenuAction(const std::string& action)
{
    if (action == "showMainWindow")
        showMainWindow();
    else if (action == "newChat")
        newChat();
    else if (action == "goHome")
        goHome();
    else if (action == "reloadPage")
        reloadPage();
    else if (action == "goBack")
        goBack();
    else if (action == "goForward")
        goForward();
    else if (action == "zoomIn")
        zoomIn();
    else if (action == "zoomOut")
        zoomOut();
    else if (action == "actualSize")
        actualSize();
    else if (action == "showPopup")
        showPopup();
    else if (action == "openCanvas")
        openCanvas();
    else if (action == "connectCanvas")
        connectCanvas();
    else if (action == "openCanvasSettings")
        openPage(ExtensionRuntime::optionsURL());
    else if (action == "syncNow")
        syncNow();
    else if (action == "askAboutScreen")
        askAboutScreen();
    else if (action == "showSettings")
        showSettings();
    else if (action == "checkForUpdates") {
        // The checker shows its own outcome.
        if (updates)
            spawn([](UpdateChecker* checker) -> Task<void> { co_await checker->check("menu"); }(updates.get()));
    } else if (action == "letOrvelDoIt") {
        if (computer)
            computer->showPrompt();
    }
    else if (action == "signOut")
        signOut();
    else if (action == "openHelp")
        openHelp();
    else if (action == "openPrivacy")
        openPrivacy();
    else if (action == "openTerms")
        openTerms();
    else if (action == MainMenu::openAtLoginItem)
        toggleOpenAtLogin();
    else if (action == "terminate")
        terminate();
    else
        Log::write("warn", "Unknown menu command " + action + ".");
}

// Any status other than enabled counts as off, so the toggle then asks for on. The status is read
// again after set(), so the mark shows the state actually reached and not the one requested.
void AppDelegate::toggleOpenAtLogin()
{
    LoginItem::set(LoginItem::status() != LoginItem::Status::enabled);
    if (MenuBarHost* bar = platform_.menuBar())
        bar->setChecked(MainMenu::openAtLoginItem, LoginItem::status() == LoginItem::Status::enabled);
}

namespace {

Task<void> syncNowTask(AppDelegate* self, std::weak_ptr<bool> alive)
{
    bool ok = false;
    Json message = {{"type", "sync.start"}};
    try {
        Json reply = co_await self->runtime->sendAsPage(message);
        // Success needs an object whose "ok" is the boolean true. {"ok": 1}, a missing key or a
        // reply that is no object all leave ok false, as does an exception, so each of them leads
        // to connectCanvas() below.
        auto it = reply.is_object() ? reply.find("ok") : reply.end();
        ok = reply.is_object() && it != reply.end() && it->is_boolean() && it->get<bool>();
    } catch (const std::exception& e) {
        Log::write("warn", std::string("Sync Now: ") + e.what());
    }
    // The delegate may have gone while the reply was awaited, so the token is checked again before
    // self is used.
    auto a = alive.lock();
    if (!a || !*a)
        co_return;
    if (!ok)
        self->connectCanvas();
    // The popup opens after success and failure alike.
    self->showPopup();
}

} // namespace

void AppDelegate::syncNow()
{
    if (runtime)
        spawn(syncNowTask(this, alive_));
}

} // namespace orvel
