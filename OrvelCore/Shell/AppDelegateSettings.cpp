// The settings window: made on first use over the extension's storage, the
// account and the login item, with the application's own actions behind its
// buttons; and its rows and actions in the developer probe.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/Settings/DebugRegistry.h"
#include "OrvelCore/Settings/SettingsWindow.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/LoginItem.h"

#include <charconv>

namespace orvel {

namespace {

// The probe's pane number: a bad value gives the first pane.
SettingsPane paneArgument(const std::optional<std::string>& argument)
{
    // The text must be a number from end to end. For "2x" from_chars reads 2 but stops at the x,
    // so end differs from last and the number goes back to -1. An empty argument fails with an
    // error and ends the same way.
    int number = -1;
    if (argument) {
        const char* first = argument->data();
        const char* last = first + argument->size();
        auto [end, error] = std::from_chars(first, last, number);
        if (error != std::errc() || end != last)
            number = -1;
    }
    return settingspane::fromRaw(number).value_or(SettingsPane::general);
}

bool alive(const std::weak_ptr<bool>& token)
{
    auto a = token.lock();
    return a && *a;
}

// The token is taken by value, so the coroutine's frame keeps its own copy, and it is checked when
// the body runs, not when the button is pressed.
Task<void> signOut(AppDelegate* app, std::weak_ptr<bool> token)
{
    if (alive(token))
        co_await app->account->signOut();
}

} // namespace

// Needs the runtime and the account, and does nothing without them. The window is built on the
// first call only; later calls bring the same one forward with the sources and actions it was
// given then.
void AppDelegate::showSettings()
{
    if (!runtime || !account)
        return;
    if (!settings) {
        // This local hides the alive() helper above, so the closures below lock the token
        // themselves.
        std::weak_ptr<bool> alive = alive_;
        // Every action reaches the application only while it is still there.
        auto guarded = [this, alive](void (AppDelegate::*action)()) {
            // Turns a member function without arguments into a callback that does nothing once the
            // delegate is gone. Actions that take an argument or return a value write out the same
            // check.
            return [this, alive, action] {
                if (auto a = alive.lock(); a && *a)
                    (this->*action)();
            };
        };
        // The members are filled by position, so their order here must match the declaration of
        // Sources.
        SettingsModel::Sources sources{
            *storage,
            [this, alive](Json message) -> Task<Json> {
                // Once the delegate is gone the caller still gets an object with "ok" false, and
                // so needs no separate path for that case.
                if (auto a = alive.lock(); !a || !*a)
                    co_return Json{{"ok", false}};
                co_return co_await runtime->sendAsPage(std::move(message));
            },
            [this, alive] {
                // The whole && chain is the condition of the ?: operator. Without a live delegate
                // or an account the state reads as starting.
                auto a = alive.lock();
                return a && *a && account ? account->state() : AccountController::State::starting();
            },
            [] { return LoginItem::status() == LoginItem::Status::enabled; },
            [](bool openAtLogin) { LoginItem::set(openAtLogin); },
        };
        SettingsModel::Actions actions;
        actions.openCanvas = guarded(&AppDelegate::openCanvas);
        actions.connectCanvas = guarded(&AppDelegate::connectCanvas);
        actions.openCanvasSettings = [this, alive] {
            if (auto a = alive.lock(); a && *a)
                openPage(ExtensionRuntime::optionsURL());
        };
        actions.syncNow = guarded(&AppDelegate::syncNow);
        actions.signOut = [this, alive] { spawn(signOut(this, alive)); };
        actions.permissions = [this, alive]() -> ScreenPermissions* {
            auto a = alive.lock();
            // Looked up on each call; the result is null when the delegate is gone or the platform
            // has no screen services.
            ScreenServices* services = a && *a ? platform_.screenServices() : nullptr;
            return services ? &services->permissions : nullptr;
        };
        settings = std::make_unique<SettingsWindowController>(
            std::make_unique<SettingsModel>(std::move(sources), std::move(actions)));
    }
    settings->present();
    platform_.application().activate();
}

// The hooks may run before showSettings() has made the window, so those that use it test settings
// at the time of the call. The window is listed only while it is visible.
void AppDelegate::registerSettingsHooks()
{
    debug.addSimpleAction("showSettings", [this](const auto&) { showSettings(); });
    debug.addSimpleAction("closeSettings", [this](const auto&) {
        if (settings)
            settings->close();
    });
    debug.addSimpleAction("settingsPane", [this](const std::optional<std::string>& argument) {
        // Nothing before the window exists.
        if (settings)
            settings->selectPane(paneArgument(argument));
    });
    debug.addWindows(DebugRegistry::settingsWindow, [this](std::vector<DebugWindow>& out) {
        if (settings && settings->isVisible())
            out.push_back({"settingswindow", &settings->window()});
    });
}

} // namespace orvel
