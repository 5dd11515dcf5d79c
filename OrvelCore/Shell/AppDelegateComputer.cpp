// "Let Orvel Do It" joins the program: the controller and what it needs of
// the account, the extension runtime, the main window and the desktop.
#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/ScreenContext/GlobalHotKey.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Settings/DebugRegistry.h"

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
    // Ctrl+Alt+K, taken after "Ask About My Screen" has taken Ctrl+Alt+L.
    if (ScreenServices* screen = platform_.screenServices()) {
        HotKeys& keys = screen->hotKeys;
        services.registerHotKey = [&keys](std::function<void()> action) -> std::shared_ptr<void> {
            return std::shared_ptr<GlobalHotKey>(
                GlobalHotKey::make(keys, GlobalHotKey::letOrvelDoIt, 2, std::move(action)));
        };
    }
    computer = std::make_unique<ComputerUseController>(std::move(services));

    debug.addRow("computer", [this] {
        const auto& phase = computer->phase();
        std::string phaseText = phase.name();
        if (phase.kind == ComputerUseController::Phase::Kind::confirming
            || phase.kind == ComputerUseController::Phase::Kind::paused
            || phase.kind == ComputerUseController::Phase::Kind::waiting
            || phase.kind == ComputerUseController::Phase::Kind::failed)
            phaseText = debugtext::withText(phase.name(), phase.text);
        return Json{{"phase", phaseText}, {"task", computer->task()}, {"step", computer->step()}, {"log", computer->log()}};
    });
    debug.addSimpleAction("computerPrompt", [this](const std::optional<std::string>& argument) {
        computer->showPrompt(argument);
    });
    debug.addSimpleAction("computerStart", [this](const std::optional<std::string>& argument) {
        const Json options = DebugRegistry::objectArgument(argument);
        computer->draft = json::stringOr(options, "task");
        computer->scope = json::stringOr(options, "scope") == "mac" ? ComputerUseController::Scope::mac
                                                                    : ComputerUseController::Scope::browser;
        computer->start();
    });
    debug.addSimpleAction("computerStop", [this](const auto&) { computer->stop(); });
    debug.addSimpleAction("computerAnswer", [this](const std::optional<std::string>& argument) {
        computer->answer(argument && *argument == "yes");
    });
    debug.addSimpleAction("computerReply", [this](const std::optional<std::string>& argument) {
        computer->reply = argument.value_or("");
        computer->sendReply();
    });
    debug.addSimpleAction("computerClose", [this](const auto&) { computer->close(); });
}

} // namespace orvel
