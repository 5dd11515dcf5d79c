#pragma once

#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Platform/Panels.h"
#include "OrvelCore/Platform/WebView.h"
#include "OrvelCore/Platform/Window.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel {

// The panels that answer a page's JavaScript alert, confirmation, prompt and
// file input. They are titled by the asking page's host ("This page" when
// the host is empty). A message panel is attached to its window while that
// window is on screen and modal to the program otherwise; the file panel is
// always attached to a given window.
struct WebPanels {
    // "<host> says" / "This page says"; prompts "asks".
    static std::string title(ScriptDialog::Kind kind, const std::string& host);

    static Task<void> alert(Panels& panels, std::string message, std::string host, Window* window);
    // True when "OK" was chosen.
    static Task<bool> confirm(Panels& panels, std::string message, std::string host, Window* window);
    // The field's text when "OK" was chosen, nothing on "Cancel".
    static Task<std::optional<std::string>> prompt(Panels& panels, std::string message,
                                                   std::optional<std::string> defaultText, std::string host,
                                                   Window* window);
    // The chosen files, or nothing when the panel was cancelled.
    static Task<std::optional<std::vector<std::string>>> openPanel(Panels& panels, FileChooserRequest request,
                                                                   Window* window);

    // Answers a page's dialog with the matching panel. A question about
    // leaving the page lets it go without asking.
    static Task<void> answer(Panels& panels, ScriptDialog dialog, std::unique_ptr<ScriptDialogReply> reply,
                             std::string host, Window* window);
    static Task<void> answer(Panels& panels, FileChooserRequest request, std::unique_ptr<FileChooserReply> reply,
                             Window* window);
};

} // namespace orvel
