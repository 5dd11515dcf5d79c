#pragma once

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Signal.h"
#include "OrvelCore/Foundation/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

class ExtensionStorage;
class ScreenPermissions;

// The four panes of the settings window, in tab order.
enum class SettingsPane : int { general = 0, account = 1, canvas = 2, computer = 3 };

namespace settingspane {
constexpr int count = 4;
// The pane with this number; nothing outside 0 to 3.
std::optional<SettingsPane> fromRaw(int raw);
// The tab's title and label: "General", "Account", "Canvas", "Computer Use".
const char* title(SettingsPane pane);
// The desktop icon of the tab.
const char* iconName(SettingsPane pane);
} // namespace settingspane

// What the settings panes show, gathered from the three places that keep it:
// the login item (open at login), the extension's local storage (the sync
// preference, school, Canvas account, last sync) and the account (name and
// e-mail). It reads everything again on every change of the local storage
// area and whenever the window is shown; the one preference the extension
// owns is written by a message into the extension. Main thread only.
class SettingsModel {
public:
    // Where the model reads and writes. Every function may be called at any
    // time; the application's actions do nothing once the application is gone.
    struct Sources {
        // The extension's storage; the model observes its local area.
        ExtensionStorage& storage;
        // Sends a message into the extension as one of its pages; the answer.
        std::function<Task<Json>(Json message)> sendAsPage;
        std::function<AccountController::State()> accountState;
        // The login item: whether it is enabled now, and registering or
        // unregistering it.
        std::function<bool()> openAtLoginEnabled;
        std::function<void(bool)> setOpenAtLogin;
    };

    // What the panes' buttons do: the application's own actions. Empty
    // functions do nothing.
    struct Actions {
        std::function<void()> openCanvas;
        std::function<void()> connectCanvas;
        std::function<void()> openCanvasSettings;
        std::function<void()> syncNow;
        std::function<void()> signOut;
        // The desktop's permissions for reading other programs; absent where
        // the desktop offers none.
        std::function<ScreenPermissions*()> permissions;
    };

    SettingsModel(Sources sources, Actions actions = {});
    ~SettingsModel();
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // Published values; `changed` fires after every reload and every change
    // made here.
    bool openAtLogin = false;
    bool autoSync = true;
    std::string school;
    std::string canvasAccount;
    // Seconds since 1 January 1970 UTC.
    std::optional<double> lastSync;
    std::string name;
    std::string email;
    Signal<> changed;

    void reload();
    // The Canvas pane's toggle: shows the new value at once and sends
    // {"type":"prefs.set","patch":{"autoSync":value}}. Once the extension has
    // answered, whatever it says, the model reads the stored value again,
    // so a preference that was not stored never shows as saved.
    void setAutoSync(bool value);
    // The General pane's toggle: registers or unregisters the login item,
    // then shows whether it is enabled now (a registration that failed
    // leaves the toggle off).
    void setOpenAtLogin(bool value);

    const Actions& actions() const { return actions_; }

    // The readers of the storage values, each with its fallback.
    static bool autoSyncFrom(const std::optional<Json>& prefs);
    static std::string nameFrom(const std::optional<Json>& object);
    static std::optional<double> lastSyncFrom(const std::optional<Json>& history);

private:
    Task<void> sendAutoSync(bool value, std::weak_ptr<bool> alive);

    Sources sources_;
    Actions actions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvel
