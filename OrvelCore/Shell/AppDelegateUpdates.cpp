// The update check joins the program: the checker with its manifest and
// clock, the prompter over the main window, and what the probe sees of them.
#include "OrvelCore/Foundation/Log.h"
#include "OrvelCore/MainWindow/MainWindowController.h"
#include "OrvelCore/Settings/DebugRegistry.h"
#include "OrvelCore/Settings/UpdatePrompter.h"
#include "OrvelCore/Settings/Updates.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"

namespace orvel {

void AppDelegate::buildUpdates()
{
    std::weak_ptr<bool> alive = alive_;
    // The platform lives longer than every controller.
    std::shared_ptr<HttpClient> http(&platform_.http(), [](HttpClient*) {});
    updates = std::make_unique<UpdateChecker>(AppConfig::version(), defaults_,
                                              [http] { return UpdateChecker::download(http, AppConfig::updateManifestURL()); });
    if (DialogHost* dialogs = platform_.dialogs()) {
        updatePrompt = std::make_unique<UpdatePrompter>(*updates, *dialogs, [this, alive]() -> Window* {
            auto a = alive.lock();
            return a && *a && mainWindow ? &mainWindow->window() : nullptr;
        });
        // The program never runs what it downloads: the browser fetches the
        // installer and the student installs it.
        updatePrompt->openDownload = [this](const Url& url) { platform_.uriOpener().openInBrowser(url); };
        updatePrompt->quit = [this, alive] {
            // After the dialog's answer has returned, as a menu's Quit would.
            spawn([](AppDelegate* self, std::weak_ptr<bool> alive) -> Task<void> {
                if (auto a = alive.lock(); a && *a)
                    self->terminate();
                co_return;
            }(this, alive));
        };
        updates->present = [this](const UpdateChecker::Prompt& prompt, bool manual) {
            updatePrompt->present(prompt, manual);
        };
    }
    updates->start();

    debug.addRow("updates", [this] {
        Json answer = updates->lastAnswer();
        answer["alert"] = updatePrompt ? updatePrompt->alertMessage().value_or("") : "";
        answer["held"] =
            updatePrompt && updatePrompt->held() ? updatePrompt->held()->latest.description : std::string();
        return answer;
    });
    auto checkWith = [this](std::string trigger) -> Task<Json> {
        std::optional<UpdateChecker::Outcome> outcome = co_await updates->check(std::move(trigger));
        if (!outcome)
            co_return Json{{"skipped", true}};
        co_return updates->lastAnswer();
    };
    debug.addAction("checkForUpdates", [checkWith](std::optional<std::string>) { return checkWith("menu"); });
    debug.addAction("updateCheck", [checkWith](std::optional<std::string> argument) {
        return checkWith(argument.value_or("launch"));
    });
    debug.addAction("updateButton", [this](std::optional<std::string> argument) -> Task<Json> {
        // A press that quits must not end the program before this reply is
        // written: the quit itself waits for the next turn of the loop.
        const bool pressed = updatePrompt && updatePrompt->press(argument.value_or(""));
        co_return Json{{"pressed", pressed}};
    });
    debug.addSimpleAction("updateDryRun", [this](const auto&) {
        if (updatePrompt)
            updatePrompt->openDownload = [](const Url& url) {
                Log::write("info", "Update download (dry run): " + url.text());
            };
    });
    debug.addWindows(DebugRegistry::updateAlertWindow, [this](std::vector<DebugWindow>& out) {
        if (!updatePrompt || !updatePrompt->alert())
            return;
        if (Window* window = platform_.dialogs()->window(*updatePrompt->alert()); window && window->isVisible())
            out.push_back({"updatealert", window});
    });
}

} // namespace orvel
