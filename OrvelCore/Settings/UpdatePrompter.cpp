/*
 * Turns the result of an update check into a dialog and acts on the button pressed. A prompt
 * enters through present(), and the answer comes back later in a callback. alert_ is the single
 * slot for the open dialog; held_ keeps a new version until the main window becomes key, and
 * pendingRequired_ keeps a required one until the open modal dialog is answered. Once a required
 * update has arrived, requiring_ stays set and shuts out offers of a merely available one.
 * Callbacks carry a weak reference to alive_, so an answer that arrives after destruction does
 * nothing.
 */
#include "OrvelCore/Settings/UpdatePrompter.h"

#include "OrvelCore/Foundation/Log.h"

namespace orvel {

namespace {

// What to do with the download on this desktop.
constexpr const char* kInstallSentence = "Download it, quit Orvel, then install the download and open Orvel again.";

std::string withNotes(std::string text, const UpdateManifest& manifest)
{
    if (manifest.notes)
        text += "\n\n" + *manifest.notes;
    return text;
}

// A manifest without a minimum gives its latest version, so the required dialog's sentence still
// has a number to name.
std::string neededVersion(const UpdateManifest& manifest)
{
    return manifest.minimum ? manifest.minimum->description : manifest.latest.description;
}

} // namespace

UpdatePrompter::UpdatePrompter(UpdateChecker& checker, DialogHost& dialogs, std::function<Window*()> mainWindow)
    : checker_(checker), dialogs_(dialogs), mainWindow_(std::move(mainWindow)), alive_(std::make_shared<bool>(true))
{
    openDownload = [](const Url& url) { Log::write("info", "Update download: " + url.text()); };
    if (Window* window = mainWindow_ ? mainWindow_() : nullptr) {
        watched_ = window;
        // The callback gets its own weak copy, because reading the alive_ member after destruction
        // would itself touch freed memory.
        std::weak_ptr<bool> alive = alive_;
        dialogs_.watchKey(*window, [this, alive] {
            if (auto living = alive.lock(); living && *living)
                mainWindowBecameKey();
        });
    }
}

// Sets the flag as well as dropping the reference, so a callback that holds a locked copy at that
// moment also sees the prompter is gone.
UpdatePrompter::~UpdatePrompter() { *alive_ = false; }

DialogHost::Alert UpdatePrompter::failedDialog(const std::string& message)
{
    return {"Couldn't check for updates",
            message + " Try again later, or download the newest Orvel from " + UpdateManifest::siteName() + ".",
            {{"OK", kFirstButton}},
            kFirstButton};
}

DialogHost::Alert UpdatePrompter::upToDateDialog(const std::string& current)
{
    return {"You're up to date", "Orvel " + current + " is the newest version.", {{"OK", kFirstButton}}, kFirstButton};
}

DialogHost::Alert UpdatePrompter::availableDialog(const UpdateManifest& manifest, const std::string& current)
{
    // The last value makes Escape and the close button count as "Later", which also puts the
    // version off.
    return {"Orvel " + manifest.latest.description + " is available",
            withNotes("You have " + current + ". " + kInstallSentence, manifest),
            {{"Download", kFirstButton}, {"Later", kSecondButton}},
            kSecondButton};
}

DialogHost::Alert UpdatePrompter::requiredDialog(const UpdateManifest& manifest, const std::string& current)
{
    // Escape and the close button do nothing here: a stray key must not
    // quit the program.
    return {"This version of Orvel is no longer supported",
            withNotes("Orvel " + manifest.latest.description + " is available. You have " + current
                          + ", and Orvel needs " + neededVersion(manifest) + " or later. " + kInstallSentence,
                      manifest),
            {{"Download", kFirstButton}, {"Quit Orvel", kSecondButton}},
            std::nullopt};
}

std::optional<DialogHost::Id> UpdatePrompter::alert() const
{
    if (alert_)
        return alert_->id;
    return std::nullopt;
}

std::optional<std::string> UpdatePrompter::alertMessage() const
{
    if (alert_)
        return alert_->dialog.message;
    return std::nullopt;
}

void UpdatePrompter::bringForward()
{
    if (alert_)
        dialogs_.bringForward(alert_->id);
}

// The manifest is dereferenced untested for required and available prompts, so a caller must fill
// it for those two kinds.
void UpdatePrompter::present(const UpdateChecker::Prompt& prompt, bool manual)
{
    using Kind = UpdateChecker::Prompt::Kind;
    switch (prompt.kind) {
    case Kind::required:
        require(*prompt.manifest);
        return;
    case Kind::available:
        showAvailable(*prompt.manifest, manual);
        return;
    case Kind::failed:
    case Kind::upToDate: {
        // These results are not queued: an open dialog comes to the front and the new result is
        // dropped.
        if (alert_) {
            bringForward();
            return;
        }
        DialogHost::Alert dialog =
            prompt.kind == Kind::failed ? failedDialog(prompt.message) : upToDateDialog(checker_.current());
        std::weak_ptr<bool> alive = alive_;
        // The callback needs its own dialog's id, which showModal returns only after the callback
        // was made; the shared cell carries it in.
        auto id = std::make_shared<DialogHost::Id>(0);
        *id = dialogs_.showModal(dialog, [this, alive, id](int) {
            auto living = alive.lock();
            if (!living || !*living)
                return;
            if (alert_ && alert_->id == *id)
                alert_.reset();
            // Comes after alert_ is cleared, since runRequired puts its own dialog there and a
            // later reset would lose it. The exchange empties the slot first, so one manifest is
            // not shown twice.
            if (pendingRequired_)
                runRequired(*std::exchange(pendingRequired_, std::nullopt));
        });
        alert_ = Open{*id, dialog, false};
        return;
    }
    }
}

void UpdatePrompter::showAvailable(const UpdateManifest& manifest, bool manual)
{
    if (requiring_ || alert_) {
        if (manual && alert_)
            bringForward();
        return;
    }
    DialogHost::Alert dialog = availableDialog(manifest, checker_.current());
    std::weak_ptr<bool> alive = alive_;
    // The manifest is captured by value because the answer can come long after the caller's copy
    // is gone.
    auto answered = [this, alive, manifest](int response) {
        if (auto living = alive.lock(); living && *living)
            availableAnswered(manifest, response);
    };
    if (manual) {
        const DialogHost::Id id = dialogs_.showModal(dialog, answered);
        alert_ = Open{id, dialog, false};
        return;
    }
    Window* window = mainWindow_ ? mainWindow_() : nullptr;
    if (window && window->isVisible()) {
        // An id of 0 means no sheet was opened; control then falls through and the version is
        // held.
        if (const DialogHost::Id id = dialogs_.beginSheet(*window, dialog, answered)) {
            alert_ = Open{id, dialog, true};
            return;
        }
    }
    held_ = manifest;
}

void UpdatePrompter::availableAnswered(const UpdateManifest& manifest, int response)
{
    alert_.reset();
    held_.reset();
    // A sheet ended with kAborted is logged as "closed (-1001)" and matches neither branch below,
    // so it neither downloads nor puts the version off.
    std::string what = response == kFirstButton    ? "Download"
                       : response == kSecondButton ? "Later"
                                                   : "closed (" + std::to_string(response) + ")";
    Log::write("info", "Update prompt for " + manifest.latest.description + ": " + what);
    if (response == kSecondButton)
        checker_.later(manifest);
    else if (response == kFirstButton && openDownload)
        openDownload(manifest.download);
    if (pendingRequired_)
        runRequired(*std::exchange(pendingRequired_, std::nullopt));
}

void UpdatePrompter::mainWindowBecameKey()
{
    if (!held_)
        return;
    // Emptied before the call, because showAvailable may fill held_ again when the sheet still
    // cannot be shown.
    UpdateManifest manifest = *std::exchange(held_, std::nullopt);
    showAvailable(manifest, false);
}

void UpdatePrompter::require(const UpdateManifest& manifest)
{
    if (requiring_)
        return;
    requiring_ = true;
    held_.reset();
    if (alert_ && alert_->sheet) {
        // The sheet's own callback logs it as closed and does nothing else.
        dialogs_.end(alert_->id, kAborted);
        alert_.reset();
    }
    if (alert_) {
        // An open modal dialog is not ended: the required one follows it.
        pendingRequired_ = manifest;
        return;
    }
    runRequired(manifest);
}

// Choosing "Download" calls this method again from the callback, so the dialog returns under a new
// id, and alert_ is overwritten with it. Every response other than the first button takes the quit
// path.
void UpdatePrompter::runRequired(const UpdateManifest& manifest)
{
    DialogHost::Alert dialog = requiredDialog(manifest, checker_.current());
    std::weak_ptr<bool> alive = alive_;
    const DialogHost::Id id = dialogs_.showModal(dialog, [this, alive, manifest](int response) {
        auto living = alive.lock();
        if (!living || !*living)
            return;
        if (response == kFirstButton) {
            Log::write("info", "Update required (" + neededVersion(manifest) + "): Download");
            if (openDownload)
                openDownload(manifest.download);
            runRequired(manifest);
            return;
        }
        Log::write("info", "Update required (" + neededVersion(manifest) + "): Quit Orvel");
        if (quit)
            quit();
    });
    alert_ = Open{id, dialog, false};
}

bool UpdatePrompter::press(const std::string& title)
{
    if (!alert_ || !dialogs_.isOpen(alert_->id))
        return false;
    for (const auto& [name, response] : alert_->dialog.buttons) {
        if (name == title) {
            // The response goes through the dialog's ordinary callback, as a click would: "Later"
            // ends it with 1001. Return at once, since that callback may clear alert_ and with it
            // the list being looped over.
            dialogs_.end(alert_->id, response);
            return true;
        }
    }
    return false;
}

} // namespace orvel
