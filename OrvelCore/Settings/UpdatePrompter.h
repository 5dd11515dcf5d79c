#pragma once

#include "OrvelCore/Platform/Dialogs.h"
#include "OrvelCore/Settings/Updates.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel {

// Shows the results of update checks as dialogs, one at a time: a failure
// or "up to date" after a manual check; a new version as a sheet on the main
// window (automatic checks; held until the main window becomes key when it
// cannot be shown) or modally (manual checks); a required version as a
// modal dialog that stays until the student downloads or quits.
class UpdatePrompter {
public:
    static constexpr int kFirstButton = 1000;
    static constexpr int kSecondButton = 1001;
    static constexpr int kAborted = -1001;

    // `mainWindow` gives the main window, or nothing once it is gone.
    UpdatePrompter(UpdateChecker& checker, DialogHost& dialogs, std::function<Window*()> mainWindow);
    ~UpdatePrompter();

    void present(const UpdateChecker::Prompt& prompt, bool manual);
    // Presses the open dialog's button of that title; false when there is
    // no dialog or no such button.
    bool press(const std::string& title);

    // Opens a download; the student's browser by default.
    std::function<void(const Url&)> openDownload;
    // Ends the program (the required dialog's "Quit Orvel").
    std::function<void()> quit;

    // The open dialog's message text, if any.
    std::optional<std::string> alertMessage() const;
    std::optional<DialogHost::Id> alert() const;
    const std::optional<UpdateManifest>& held() const { return held_; }

    // The texts the student reads.
    static DialogHost::Alert failedDialog(const std::string& message);
    static DialogHost::Alert upToDateDialog(const std::string& current);
    static DialogHost::Alert availableDialog(const UpdateManifest& manifest, const std::string& current);
    static DialogHost::Alert requiredDialog(const UpdateManifest& manifest, const std::string& current);

private:
    struct Open {
        DialogHost::Id id;
        DialogHost::Alert dialog;
        bool sheet;
    };
    void showAvailable(const UpdateManifest& manifest, bool manual);
    void require(const UpdateManifest& manifest);
    void runRequired(const UpdateManifest& manifest);
    void availableAnswered(const UpdateManifest& manifest, int response);
    void bringForward();
    void mainWindowBecameKey();

    UpdateChecker& checker_;
    DialogHost& dialogs_;
    std::function<Window*()> mainWindow_;
    std::optional<Open> alert_;
    std::optional<UpdateManifest> held_;
    std::optional<UpdateManifest> pendingRequired_;
    bool requiring_ = false;
    Window* watched_ = nullptr;
    std::shared_ptr<bool> alive_;
};

} // namespace orvel
