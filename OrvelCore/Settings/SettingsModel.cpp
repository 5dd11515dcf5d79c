/*
 * Gathers what the settings panes show into plain fields and sends the user's changes back to
 * where they are kept. Reads meet in reload(), which refills every published field and then fires
 * `changed` once; the constructor, a change of the local storage area and the end of a sync
 * preference message all lead there. The static readers turn stored JSON of any shape into a
 * usable value, so malformed data gives a fallback. Work that can outlast the model holds `alive_`
 * weakly and checks it before touching a member.
 */
#include "OrvelCore/Settings/SettingsModel.h"

#include "OrvelCore/ExtensionHost/ExtensionStorage.h"

namespace orvel {

namespace settingspane {

std::optional<SettingsPane> fromRaw(int raw)
{
    // `count` itself is out of range: 3 gives a pane, while 4 and -1 give nothing. Without this
    // test the cast would make a value that matches no enumerator.
    if (raw < 0 || raw >= count)
        return std::nullopt;
    return static_cast<SettingsPane>(raw);
}

const char* title(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return "General";
    case SettingsPane::account:
        return "Account";
    case SettingsPane::canvas:
        return "Canvas";
    case SettingsPane::computer:
        return "Computer Use";
    }
    return "";
}

const char* iconName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::general:
        return "emblem-system-symbolic";
    case SettingsPane::account:
        return "avatar-default-symbolic";
    case SettingsPane::canvas:
        return "accessories-dictionary-symbolic";
    case SettingsPane::computer:
        return "input-mouse-symbolic";
    }
    return "";
}

} // namespace settingspane

SettingsModel::SettingsModel(Sources sources, Actions actions)
    : sources_(std::move(sources)), actions_(std::move(actions))
{
    // The storage keeps its observers for good: this one holds the model
    // weakly and does nothing once the model is gone. Which keys changed does
    // not matter; any change of the local area may touch what is shown.
    std::weak_ptr<bool> alive = alive_;
    sources_.storage.addObserver([this, alive](const StorageChanges&, ExtensionStorage::Area area) {
        if (area != ExtensionStorage::Area::local || !alive.lock())
            return;
        reload();
    });
    reload();
}

SettingsModel::~SettingsModel() { *alive_ = false; }

// Only a stored boolean counts: {"autoSync": false} gives false, while absent preferences, a
// missing key or a string such as "false" all give true.
bool SettingsModel::autoSyncFrom(const std::optional<Json>& prefs)
{
    if (!prefs || !prefs->is_object())
        return true;
    auto it = prefs->find("autoSync");
    return it != prefs->end() && it->is_boolean() ? it->get<bool>() : true;
}

std::string SettingsModel::nameFrom(const std::optional<Json>& object)
{
    if (!object || !object->is_object())
        return {};
    auto it = object->find("name");
    return it != object->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// History is read from its end, so the last element counts as the newest. With a "done" entry
// finished at 5000 followed by one whose status is none of the three below, the second is skipped
// and the result is 5.0.
std::optional<double> SettingsModel::lastSyncFrom(const std::optional<Json>& history)
{
    if (!history || !history->is_array())
        return std::nullopt;
    // The newest finished entry decides, even when it lacks its time.
    for (auto entry = history->rbegin(); entry != history->rend(); ++entry) {
        if (!entry->is_object())
            continue;
        auto status = entry->find("status");
        if (status == entry->end() || !status->is_string())
            continue;
        const std::string& text = status->get_ref<const std::string&>();
        if (text != "done" && text != "error" && text != "cancelled")
            continue;
        auto finished = entry->find("finishedAt");
        if (finished == entry->end() || !finished->is_number())
            return std::nullopt;
        // The stored time is in milliseconds and `lastSync` in seconds: 1700000000000 becomes
        // 1700000000.
        return finished->get<double>() / 1000.0;
    }
    return std::nullopt;
}

void SettingsModel::reload()
{
    openAtLogin = sources_.openAtLoginEnabled ? sources_.openAtLoginEnabled() : false;
    ExtensionStorage& storage = sources_.storage;
    autoSync = autoSyncFrom(storage.value("orvelPrefs"));
    school = nameFrom(storage.value("orvelSchool"));
    canvasAccount = nameFrom(storage.value("orvelCanvasUser"));
    lastSync = lastSyncFrom(storage.value("orvelSyncHistory"));
    AccountController::State state = sources_.accountState ? sources_.accountState() : AccountController::State{};
    if (state.isSignedIn()) {
        email = state.email.value_or("");
        name = state.name.value_or("");
    } else {
        // Clearing both keeps the previous account's name and e-mail from staying on show after a
        // sign-out.
        email.clear();
        name.clear();
    }
    changed();
}

void SettingsModel::setAutoSync(bool value)
{
    autoSync = value;
    changed();
    spawn(sendAutoSync(value, alive_));
}

Task<void> SettingsModel::sendAutoSync(bool value, std::weak_ptr<bool> alive)
{
    Json message = {{"type", "prefs.set"}, {"patch", {{"autoSync", value}}}};
    // A copy held by the coroutine, so the function outlives the model if that goes away during
    // the wait. When it is empty nothing is sent, and the reload below puts the toggle back to the
    // stored value.
    auto send = sources_.sendAsPage;
    if (send) {
        try {
            (void)co_await send(std::move(message));
        } catch (const std::exception&) {
            // No answer is an answer too: the stored value is shown below.
        }
    }
    if (auto a = alive.lock(); a && *a)
        reload();
}

void SettingsModel::setOpenAtLogin(bool value)
{
    if (sources_.setOpenAtLogin)
        sources_.setOpenAtLogin(value);
    openAtLogin = sources_.openAtLoginEnabled ? sources_.openAtLoginEnabled() : false;
    changed();
}

} // namespace orvel
