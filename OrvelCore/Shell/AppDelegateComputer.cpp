// "Let Orvel Do It" joins the program: the controller and what it needs of
// the account, the extension runtime, the main window and the desktop.
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/ComputerUse/BrowserEnvironment.h"
#include "OrvelCore/ComputerUse/ComputerPanels.h"
#include "OrvelCore/ComputerUse/ComputerUseController.h"
#include "OrvelCore/ComputerUse/DesktopEnvironment.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/ScreenContext/GlobalHotKey.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Settings/DebugRegistry.h"

#include <unistd.h>

namespace orvel {

// Fills a table of services, hands it to a new controller for "Let Orvel Do It", and then adds
// debug hooks that drive and report on that controller. The services are mostly callbacks, so
// account, runtime and Canvas tabs are looked up when a run needs them, not when this runs.
// Callbacks that reach the delegate's own members first check that it is still alive. Order
// matters: the panels go into the services before the controller takes them, and are attached to
// the controller once it exists.
void AppDelegate::buildComputerUse()
{
    // The callbacks below capture a plain `this`, which cannot tell whether the delegate still
    // exists. This weak flag can: an expired flag and one set to false both read as gone. Each
    // callback holds its own copy, so the check touches no member of the delegate.
    std::weak_ptr<bool> alive = alive_;
    auto living = [alive] {
        auto a = alive.lock();
        return a && *a;
    };
    ComputerUseController::Services services;
    // A delegate that is gone and a missing account both give an empty token, the same answer as
    // an account that has none.
    services.token = [this, living]() -> std::optional<std::string> {
        return living() && account ? account->token() : std::nullopt;
    };
    services.signedIn = [this, living] {
        return living() && account && account->state().kind == AccountController::State::Kind::signedIn;
    };
    services.showMainWindow = [this, living] {
        // The platform owns the client. The deleter does nothing, so dropping the last shared
        // pointer leaves the client alone.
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
    // There is nothing to ask the student for here, so the request is an empty function.
    services.requestDesktopPermissions = [] {};
    // A run in the browser works in the Canvas tab's view, found by its id
    // on every call, so a closed tab reads as gone; on the desktop it works
    // wherever the student lets it.
    services.makeEnvironment = [this, living](ComputerUseController::Scope scope) -> std::shared_ptr<ComputerEnvironment> {
        if (!living())
            return nullptr;
        // The scope named `mac` means the whole desktop here. Any other scope falls through to the
        // browser branch. Each branch returns null when its desktop, view or surface is
        // unavailable.
        if (scope == ComputerUseController::Scope::mac) {
            auto desktop = platform_.computerDesktop();
            if (!desktop)
                return nullptr;
            DesktopEnvironment::Services parts;
            parts.poster = platform_.inputPoster();
            parts.desktop = std::move(desktop);
            // This process's own id goes along, so the environment can tell the program's own
            // windows from others.
            parts.selfPid = static_cast<int>(getpid());
            return std::make_shared<DesktopEnvironment>(std::move(parts));
        }
        WebView* view = computerBrowser();
        if (!view)
            return nullptr;
        // The lookup keeps the id and not the pointer, because the tab and its view can be
        // destroyed during a run and the pointer would then dangle.
        const WebView::Id id = view->id();
        auto surface = platform_.browserSurface([this, living, id]() -> WebView* {
            if (!living())
                return nullptr;
            for (auto& controller : canvasWindows)
                if (controller->webView().id() == id)
                    return &controller->webView();
            return nullptr;
        });
        if (!surface)
            return nullptr;
        return std::make_shared<BrowserEnvironment>(BrowserEnvironment::Services{std::move(surface), {}});
    };
    auto panels = std::make_shared<ComputerPanelsView>(ComputerPanelsView::Permissions{
        [this] { return platform_.inputPoster() != nullptr; }, [] {}});
    // The panels are shared: the services hold one reference, and the local one is still needed
    // for the attach step below.
    services.panels = panels;
    services.isCanvasRelated = [this, living](const Url& url) { return living() && runtime && runtime->isCanvasRelated(url); };
    services.studentInput = platform_.studentInput();
    // Ctrl+Alt+K, taken after "Ask About My Screen" has taken Ctrl+Alt+L.
    if (ScreenServices* screen = platform_.screenServices()) {
        // The hot keys are captured by reference, so they must outlive the controller. Without
        // screen services the callback is never set and stays at its default.
        HotKeys& keys = screen->hotKeys;
        services.registerHotKey = [&keys](std::function<void()> action) -> std::shared_ptr<void> {
            return std::shared_ptr<GlobalHotKey>(
                GlobalHotKey::make(keys, GlobalHotKey::letOrvelDoIt, 2, std::move(action)));
        };
    }
    // The services are moved from here, so anything the controller needs must be set above this
    // line.
    computer = std::make_unique<ComputerUseController>(std::move(services));
    panels->attach(*computer);
    // The debug hooks hold the panels weakly, so registering them does not prolong the panels'
    // life.
    std::weak_ptr<ComputerPanelsView> weakPanels = panels;
    debug.addNativeViews(DebugRegistry::computerHudView, [weakPanels](std::vector<DebugNativeView>& into) {
        // A panel is listed only while it shows. The picture is taken later, when asked for, so
        // the inner callback locks again and gives nothing if the panels have gone meanwhile.
        if (auto p = weakPanels.lock(); p && p->hudVisible())
            into.push_back({"computerhud", [weakPanels]() -> std::optional<std::string> {
                                auto p = weakPanels.lock();
                                return p ? p->hudPicture() : std::nullopt;
                            }});
    });
    debug.addNativeViews(DebugRegistry::computerPromptView, [weakPanels](std::vector<DebugNativeView>& into) {
        if (auto p = weakPanels.lock(); p && p->promptVisible())
            into.push_back({"computerprompt", [weakPanels]() -> std::optional<std::string> {
                                auto p = weakPanels.lock();
                                return p ? p->promptPicture() : std::nullopt;
                            }});
    });

    debug.addRow("computer", [this] {
        const auto& phase = computer->phase();
        std::string phaseText = phase.name();
        // Only these four phases add their text to the reported name. The others report the name
        // alone.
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
        // The argument is an object such as {"task": "Open my grades", "scope": "mac"}. Only the
        // exact scope "mac" picks the desktop; a missing or different one picks the browser. Draft
        // and scope are set before the start.
        const Json options = DebugRegistry::objectArgument(argument);
        computer->draft = json::stringOr(options, "task");
        computer->scope = json::stringOr(options, "scope") == "mac" ? ComputerUseController::Scope::mac
                                                                    : ComputerUseController::Scope::browser;
        computer->start();
    });
    debug.addSimpleAction("computerStop", [this](const auto&) { computer->stop(); });
    debug.addSimpleAction("computerAnswer", [this](const std::optional<std::string>& argument) {
        // Only the exact text "yes" agrees. No argument, "Yes" or "true" all count as a refusal.
        computer->answer(argument && *argument == "yes");
    });
    debug.addSimpleAction("computerReply", [this](const std::optional<std::string>& argument) {
        // The reply is stored first and then sent. A missing argument sends an empty one.
        computer->reply = argument.value_or("");
        computer->sendReply();
    });
    debug.addSimpleAction("computerClose", [this](const auto&) { computer->close(); });
}

} // namespace orvel
