// "Ask About My Screen" at launch: the controller over the desktop's screen
// services, reaching the account and the main window through the delegate.
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/ScreenContext/ScreenAskView.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Settings/DebugRegistry.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

void AppDelegate::askAboutScreen()
{
    if (screen)
        screen->ask();
}

void AppDelegate::startScreenContext()
{
    ScreenServices* services = platform_.screenServices();
    if (!services || screen)
        return;
    ScreenContextController::Account reader{
        [this] { return account ? account->state() : AccountController::State::starting(); },
        [this] { return account ? account->token() : std::nullopt; }};
    ScreenContextController::Host host{[this] { showMainWindow(); },
                                       [this](const Url& url) { runtimeOpenInMainWindow(url); }};
    screen = std::make_unique<ScreenContextController>(
        *services, platform_.http(), std::move(reader), std::move(host),
        [](ScreenContextController& controller) { return std::make_unique<ScreenAskView>(controller); });

    // The developer probe's rows, actions and the panel's picture.
    debug.addRow("screen", [this] { return screen->debugSummary(); });
    debug.addRow("screenPermissions", [this] {
        ScreenPermissions& permissions = screen->services().permissions;
        return Json{{"accessibility", permissions.accessibilityTrusted()},
                    {"screenRecording", permissions.screenCaptureAllowed()}};
    });
    debug.addSimpleAction("askAboutScreen", [this](const auto&) { askAboutScreen(); });
    debug.addSimpleAction("closeScreenPanel", [this](const auto&) { screen->close(); });
    debug.addSimpleAction("screenSend", [this](const std::optional<std::string>& argument) {
        // No argument, or one that names no mode: the typed question.
        screen->send(argument ? ScreenContextController::mode(*argument) : nullptr);
    });
    debug.addNativeViews(DebugRegistry::screenPanelView, [this](std::vector<DebugNativeView>& out) {
        if (ScreenPanel* panel = screen->panel(); panel && panel->isVisible())
            out.push_back({"screenpanel", [panel] { return panel->picture(); }});
    });
}

} // namespace orvel
