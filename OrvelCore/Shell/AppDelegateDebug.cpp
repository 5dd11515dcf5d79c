// The shell's part of the developer probe: the state rows and actions of the
// components the shell builds itself (account, extension runtime, Canvas
// windows, main window), and their named web views and windows. Other
// components add theirs to `debug` at their own launch step.
#include "OrvelCore/Shell/AppDelegate.h"

#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/MainWindow/CanvasWindow.h"
#include "OrvelCore/MainWindow/CanvasWindowController.h"
#include "OrvelCore/MainWindow/MainWindowController.h"

#include <algorithm>

namespace orvel {

namespace {

std::string accountText(const AccountController::State& state)
{
    using Kind = AccountController::State::Kind;
    switch (state.kind) {
    case Kind::starting:
        return "starting";
    case Kind::signedOut:
        return "signedOut";
    case Kind::signedIn:
        break;
    }
    return "signedIn(userID: " + debugtext::quoted(state.userID) + ", email: " + debugtext::optional(state.email)
           + ", name: " + debugtext::optional(state.name) + ")";
}

// A failure of the extension host's call, as its full description: the
// host's own error by type and labelled message, a script's failure in the
// engine's words.
std::string failureText(const std::exception& error)
{
    if (dynamic_cast<const ScriptError*>(&error))
        return error.what();
    if (dynamic_cast<const RuntimeError*>(&error))
        return "RuntimeError(message: " + debugtext::quoted(error.what()) + ")";
    return error.what();
}

} // namespace

void AppDelegate::registerDebugHooks()
{
    // State rows.
    debug.addRow("account", [this] { return Json(accountText(account->state())); });
    debug.addRow("accountMessage", [this] { return Json(account->message().value_or("")); });
    debug.addRow("backgroundReady", [this] { return Json(runtime->backgroundReady()); });
    debug.addRow("canvasOrigin", [this] {
        auto origin = runtime->canvasOrigin();
        return Json(origin ? origin->text() : "");
    });
    debug.addRow("canvasHosts", [this] {
        auto hosts = runtime->canvasHosts(); // a sorted set
        return Json(std::vector<std::string>(hosts.begin(), hosts.end()));
    });
    debug.addRow("canvasTabs", [this] {
        Json tabs = Json::array();
        // Every tab is a page of the one Canvas window; its window id is
        // its tab id, as the extension sees it.
        for (const auto& controller : canvasWindows)
            tabs.push_back({{"tab", controller->tabID},
                            {"url", controller->webView().url().value_or("")},
                            {"title", controller->webView().title()},
                            {"window", controller->tabID},
                            {"shown", controller->window()->isVisible()},
                            {"address", controller->shownChrome().address}});
        return tabs;
    });
    debug.addRow("storageKeys", [this] {
        // Names only: no stored value is ever part of the report.
        std::vector<std::string> keys;
        Json items = storage->get(ExtensionStorage::Area::local);
        for (const auto& [key, value] : items.items())
            keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        return Json(keys);
    });
    debug.addRow("proxyUserAgent", [this] { return Json(proxy->userAgent); });
    debug.addRow("windows", [this] {
        Json windows = Json::array();
        for (const auto& window : platform_.visibleWindows())
            windows.push_back(window.title + " [" + window.className + "]");
        return windows;
    });

    // Named web views and windows.
    debug.addWebViews(DebugRegistry::backgroundViews, [this](std::vector<DebugWebView>& out) {
        if (runtime && runtime->background())
            out.push_back({"background", runtime->background(), nullptr, false});
    });
    debug.addWebViews(DebugRegistry::canvasViews, [this](std::vector<DebugWebView>& out) {
        for (size_t i = 0; i < canvasWindows.size(); ++i)
            out.push_back({"canvas" + std::to_string(i), &canvasWindows[i]->webView(), canvasWindows[i]->window(),
                           false});
    });
    debug.addWindows(DebugRegistry::mainWindow, [this](std::vector<DebugWindow>& out) {
        if (mainWindow && mainWindow->isVisible())
            out.push_back({"window", &mainWindow->window()});
    });
    debug.addWindows(DebugRegistry::canvasWindow, [this](std::vector<DebugWindow>& out) {
        if (canvasWindow && canvasWindow->frame().isVisible())
            out.push_back({"canvaswindow", &canvasWindow->frame()});
    });

    // Actions.
    debug.addSimpleAction("openCanvas", [this](const std::optional<std::string>& argument) {
        // Only a web address opens a tab; anything else is the menu's Open Canvas.
        if (auto url = DebugRegistry::webURLArgument(argument))
            openCanvasTab(*url, std::nullopt, true);
        else
            openCanvas();
    });
    debug.addSimpleAction("connectCanvas", [this](const auto&) { connectCanvas(); });
    debug.addSimpleAction("hideMain", [this](const auto&) {
        // Asked to close, the main window hides itself.
        if (mainWindow)
            mainWindow->window().close();
    });
    debug.addSimpleAction("showMain", [this](const auto&) { showMainWindow(); });
    debug.addSimpleAction("options", [this](const auto&) { openPage(ExtensionRuntime::optionsURL()); });
    debug.addAction("signOut", [this](std::optional<std::string>) -> Task<Json> {
        co_await account->signOut();
        co_return DebugRegistry::ok();
    });
    debug.addAction("sendAsPage", [this](std::optional<std::string> argument) -> Task<Json> {
        co_return co_await runtime->sendAsPage(DebugRegistry::objectArgument(argument));
    });
    debug.addAction("host", [this](std::optional<std::string> argument) -> Task<Json> {
        Json call = DebugRegistry::objectArgument(argument);
        std::string name = json::stringOr(call, "name");
        std::vector<Json> arguments;
        if (auto it = call.find("args"); it != call.end() && it->is_array()
                                         && std::all_of(it->begin(), it->end(), [](const Json& a) { return a.is_string(); })) {
            // Each argument is JSON text; it travels as the value it parses
            // to, never as script text.
            for (size_t i = 0; i < it->size(); ++i) {
                auto parsed = json::tryParse((*it)[i].get<std::string>());
                if (!parsed)
                    co_return Json{{"error", "Argument " + std::to_string(i + 1) + " of the host call is not JSON text."}};
                arguments.push_back(std::move(*parsed));
            }
        }
        try {
            std::string result = co_await runtime->host(name, std::move(arguments));
            co_return Json{{"result", result}};
        } catch (const std::exception& e) {
            co_return Json{{"error", failureText(e)}};
        }
    });
}

} // namespace orvel
