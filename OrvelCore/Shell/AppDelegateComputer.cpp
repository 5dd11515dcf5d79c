// "Let Orvel Do It" joins the program: the controller and what it needs of
// the account, the extension runtime, the main window and the desktop.
#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

void AppDelegate::buildComputerUse()
{
    std::weak_ptr<bool> alive = alive_;
    auto living = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    ComputerUseController::Services services;
    services.token = [this, living]() -> std::optional<std::string> {
        return living() && account ? account->token() : std::nullopt;
    };
    services.signedIn = [this, living] {
        return living() && account && account->state().kind == AccountController::State::Kind::signedIn;
    };
    services.showMainWindow = [this, living] {
        if (living())
            showMainWindow();
    };
    // The platform lives longer than every controller.
    services.http = std::shared_ptr<HttpClient>(&platform_.http(), [](HttpClient*) {});
    services.stepURL = *AppConfig::apiOrigin().resolve("/university/api/computer/step");
    services.webOrigin = AppConfig::webOrigin();
    // On X11 any client may capture the screen and post input; a desktop
    // without a synthetic-input device allows neither.
    services.desktopPermitted = [this] { return platform_.inputPoster() != nullptr; };
    services.requestDesktopPermissions = [] {};
    // The environments that act on a Canvas tab or on the desktop are not
    // part of this build yet: without one a run does not start.
    services.makeEnvironment = [](ComputerUseController::Scope) -> std::shared_ptr<ComputerEnvironment> {
        return nullptr;
    };
    services.isCanvasRelated = [this, living](const Url& url) { return living() && runtime && runtime->isCanvasRelated(url); };
    services.studentInput = platform_.studentInput();
    computer = std::make_unique<ComputerUseController>(std::move(services));
}

} // namespace orvel
