#pragma once

#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/Platform/ComputerDesktop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace orvel {

// What the two panels show, apart from how they are drawn.
namespace computerpanels {

// The progress panel's footer for a phase.
enum class Footer { stop, confirm, resume, reply, close };
Footer footerFor(ComputerUseController::Phase::Kind phase);
// "Step 3 of 40 · Esc stops".
std::string stepLine(int step, int limit);
// "Send" needs a reply holding more than spaces and tabs.
bool canSend(const std::string& reply);
// "Start" needs a task holding more than white space and line ends, and on
// the whole desktop the permission to see it and use its input.
bool canStart(const std::string& draft, ComputerUseController::Scope scope, bool desktopPermitted);
// The sentence under the choice of where Orvel works.
std::string explanation(ComputerUseController::Scope scope);
// Where the progress panel goes: its top right corner 16 pixels inside the
// top right corner of the work area.
ScreenRect hudPlace(const ScreenRect& workArea, int width, int height);
// A window of this size in the middle of the area.
ScreenRect centred(const ScreenRect& area, int width, int height);

constexpr const char* promptTitle = "Let Orvel do it";
constexpr const char* hudTitle = "Orvel is working";
constexpr int promptWidth = 480;
constexpr int promptHeight = 420;
constexpr int hudWidth = 360;
constexpr int hudHeight = 300;

} // namespace computerpanels

// The task prompt and the progress panel as desktop windows: made on first
// use, kept for the life of the program and only hidden when closed. The
// progress panel floats above other windows on every desktop and never
// takes the keyboard focus unless the student clicks into its reply field.
class ComputerPanelsView final : public ComputerPanels {
public:
    struct Permissions {
        std::function<bool()> permitted;
        std::function<void()> request;
    };
    explicit ComputerPanelsView(Permissions permissions);
    ~ComputerPanelsView() override;

    // The controller the panels draw; set once, before the first showing.
    void attach(ComputerUseController& controller);

    void showPrompt() override;
    void hidePrompt() override;
    void showHUD() override;
    void hideHUD() override;
    void bringHUDForward() override;

    bool promptVisible() const;
    bool hudVisible() const;
    // The panels' windows and contents (made on first use), for pictures
    // and tests.
    Gtk::Window& promptWindow();
    Gtk::Window& hudWindow();
    std::optional<std::string> promptPicture();
    std::optional<std::string> hudPicture();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace orvel
