/*
 * Shows a page's script dialogs and file inputs as panels and sends the outcome back through the
 * engine's reply object. The two answer() overloads are the entry points: they own the request and
 * the reply, wait for the matching panel function, then send. Strings and replies are taken by
 * value so that they live in the coroutine across the wait. The panels and the window are only
 * borrowed, and the caller must keep them alive meanwhile.
 */
#include "OrvelCore/ExtensionHost/WebPanels.h"

namespace orvel {

namespace {
// A message panel goes on its window only while the window is on screen.
Window* sheetWindow(Window* window) { return window && window->isVisible() ? window : nullptr; }
} // namespace

std::string WebPanels::title(ScriptDialog::Kind kind, const std::string& host)
{
    std::string who = host.empty() ? std::string("This page") : host;
    return who + (kind == ScriptDialog::Kind::prompt ? " asks" : " says");
}

Task<void> WebPanels::alert(Panels& panels, std::string message, std::string host, Window* window)
{
    MessagePanel panel{title(ScriptDialog::Kind::alert, host), std::move(message), {"OK"}, std::nullopt};
    co_await panels.run(std::move(panel), sheetWindow(window));
}

Task<bool> WebPanels::confirm(Panels& panels, std::string message, std::string host, Window* window)
{
    MessagePanel panel{title(ScriptDialog::Kind::confirm, host), std::move(message), {"OK", "Cancel"}, std::nullopt};
    PanelAnswer answer = co_await panels.run(std::move(panel), sheetWindow(window));
    // The answer's button is an index into the list given above: 0 is "OK", and any other value
    // counts as a refusal.
    co_return answer.button == 0;
}

Task<std::optional<std::string>> WebPanels::prompt(Panels& panels, std::string message,
                                                   std::optional<std::string> defaultText, std::string host,
                                                   Window* window)
{
    // A missing default becomes an empty string, not the nullopt that alert() and confirm() pass
    // in this place.
    MessagePanel panel{title(ScriptDialog::Kind::prompt, host), std::move(message), {"OK", "Cancel"},
                       defaultText.value_or("")};
    PanelAnswer answer = co_await panels.run(std::move(panel), sheetWindow(window));
    // The button is tested, not the text, so an empty text entered with "OK" is not mistaken for
    // "Cancel".
    if (answer.button != 0)
        co_return std::nullopt;
    co_return answer.text;
}

Task<std::optional<std::vector<std::string>>> WebPanels::openPanel(Panels& panels, FileChooserRequest request,
                                                                   Window* window)
{
    // The engine does not say whether a file input takes folders.
    OpenPanelOptions options{request.allowsMultiple, false};
    co_return co_await panels.openFiles(options, window);
}

Task<void> WebPanels::answer(Panels& panels, ScriptDialog dialog, std::unique_ptr<ScriptDialogReply> reply,
                             std::string host, Window* window)
{
    // Each case sends exactly one reply. There is no default branch, so a new dialog kind needs
    // its own case, or its reply would be destroyed unsent.
    switch (dialog.kind) {
    case ScriptDialog::Kind::alert:
        co_await alert(panels, std::move(dialog.message), std::move(host), window);
        // An alert has no result, but the reply still waits until the panel is done.
        reply->send(true);
        break;
    case ScriptDialog::Kind::confirm:
        reply->send(co_await confirm(panels, std::move(dialog.message), std::move(host), window));
        break;
    case ScriptDialog::Kind::prompt: {
        auto text = co_await prompt(panels, std::move(dialog.message), dialog.defaultText, std::move(host), window);
        // The first argument says whether the prompt was accepted; the second carries the text, or
        // nothing after "Cancel".
        reply->send(text.has_value(), text);
        break;
    }
    case ScriptDialog::Kind::beforeUnload:
        reply->send(true);
        break;
    }
}

Task<void> WebPanels::answer(Panels& panels, FileChooserRequest request, std::unique_ptr<FileChooserReply> reply,
                             Window* window)
{
    // A cancelled panel gives nothing, and that is sent too, so the page's request is answered
    // either way.
    reply->send(co_await openPanel(panels, std::move(request), window));
}

} // namespace orvel
