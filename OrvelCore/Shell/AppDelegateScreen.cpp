// "Ask About My Screen" at launch: the controller over the desktop's screen
// services, reaching the account and the main window through the delegate.
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/ScreenContext/ScreenAskView.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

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
}

} // namespace orvel
