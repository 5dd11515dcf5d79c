#pragma once

#include "OrvelCore/Platform/Window.h"
#include "OrvelCore/Settings/SettingsModel.h"

#include <memory>
#include <optional>
#include <string>

namespace orvel {

// The settings window: one tab per pane, each pane at its own fixed size,
// titled and closable only. Made on first use and kept for the life of the
// process; closing it only hides it, and the next showing keeps the pane
// that was selected last.
class SettingsWindowController {
public:
    static constexpr const char* className = "OrvelSettingsWindow";

    explicit SettingsWindowController(std::unique_ptr<SettingsModel> model);
    ~SettingsWindowController();
    SettingsWindowController(const SettingsWindowController&) = delete;
    SettingsWindowController& operator=(const SettingsWindowController&) = delete;

    SettingsModel& model() { return *model_; }
    // Reads the model again (a change made while the window was hidden shows
    // at once), then shows the window in front and focused.
    void present();
    // As the window's close box does: hides it.
    void close();
    bool isVisible() const;

    // The tab, as the probe sets it.
    void selectPane(SettingsPane pane);
    SettingsPane selectedPane() const;

    // The window as the probe lists and pictures it.
    Window& window();

    struct Impl;

private:
    std::unique_ptr<SettingsModel> model_;
    std::unique_ptr<Impl> impl_;
};

} // namespace orvel
