#pragma once

#include "OrvelCore/Foundation/Json.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Foundation/Url.h"
#include "OrvelCore/Settings/DebugProbe.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// What the developer probe reports and can do, collected from the
// components that exist. Each component registers its own state rows,
// actions and named views once, at its launch step:
//
//   debug.addRow("badge", [this] { return Json(statusItem->title()); });
//   debug.addSimpleAction("closePopup", [this](const auto&) { popup->close(); });
//   debug.addAction("signOut", [this](std::optional<std::string>) -> Task<Json> {
//       co_await account->signOut();
//       co_return DebugRegistry::ok();
//   });
//   debug.addWebViews(DebugRegistry::popupViews, [this](std::vector<DebugWebView>& out) {
//       if (popup->webView()) out.push_back({"popup", popup->webView(), nullptr, true});
//   });
//
// A row or action registered again replaces the earlier one. Keys of
// components that do not exist are simply absent from the report, and their
// actions answer "unknown action NAME".
class DebugRegistry final : public DebugProbeApp {
public:
    using Row = std::function<Json()>;
    using Action = std::function<Task<Json>(std::optional<std::string> argument)>;
    using SimpleAction = std::function<void(const std::optional<std::string>& argument)>;
    template <typename T>
    using Lister = std::function<void(std::vector<T>& into)>;

    // Places of the named lists: listers run in this order, whoever
    // registers first, so names keep the order the probe promises.
    enum Place : int {
        mainViews = 100,
        backgroundViews = 200,
        popupViews = 300,
        canvasViews = 400,
        pageViews = 500,
        mainWindow = 100,
        settingsWindow = 200,
        updateAlertWindow = 300,
        canvasWindow = 400,
        signInView = 100,
        screenPanelView = 200,
        computerHudView = 300,
        computerPromptView = 400,
    };

    void addRow(const std::string& key, Row row);
    // An action whose reply is its own (it may await).
    void addAction(const std::string& name, Action action);
    // An action that only starts something; its reply is {"ok": true}.
    void addSimpleAction(const std::string& name, SimpleAction action);
    void addWebViews(int place, Lister<DebugWebView> lister);
    void addWindows(int place, Lister<DebugWindow> lister);
    void addNativeViews(int place, Lister<DebugNativeView> lister);

    bool hasRow(const std::string& key) const { return rows_.count(key) > 0; }
    bool hasAction(const std::string& name) const { return actions_.count(name) > 0; }

    // DebugProbeApp
    Json debugState() override;
    std::vector<DebugWebView> debugWebViews() override;
    std::vector<DebugWindow> debugWindows() override;
    std::vector<DebugNativeView> debugNativeViews() override;
    Task<Json> debugAction(std::string name, std::optional<std::string> argument) override;

    // Helpers for actions and rows.
    static Json ok() { return Json{{"ok", true}}; }
    // A JSON argument: the object it holds, or {} when it is absent, not
    // JSON or not an object.
    static Json objectArgument(const std::optional<std::string>& argument);
    // An argument that must be an absolute web address: an http or https
    // URL with a host; nothing for anything else.
    static std::optional<Url> webURLArgument(const std::optional<std::string>& argument);

private:
    template <typename T>
    static std::vector<T> list(const std::multimap<int, Lister<T>>& listers);

    std::map<std::string, Row> rows_;
    std::map<std::string, Action> actions_;
    std::multimap<int, Lister<DebugWebView>> webViews_;
    std::multimap<int, Lister<DebugWindow>> windows_;
    std::multimap<int, Lister<DebugNativeView>> nativeViews_;
};

// The printed forms of the state report.
namespace debugtext {

// A text in quotation marks, with quotation marks, backslashes, line breaks,
// tabs and other control characters escaped: "a\"b\n".
std::string quoted(const std::string& text);
// An optional text: nil, or Optional("text").
std::string optional(const std::optional<std::string>& text);
// A case with one text: name("text").
std::string withText(const std::string& name, const std::string& text);
// Text for a log line: control characters written as escapes, so that
// outside input cannot start a new line or rewrite the terminal.
std::string forLog(const std::string& text);

} // namespace debugtext

} // namespace orvel
