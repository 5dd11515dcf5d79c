#pragma once

#include "OrvelCore/Platform/Window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel {

// Alert dialogs of the program: a message, a detail text and buttons, shown
// modally or as a sheet (a dialog attached to one window). Texts are plain:
// they are never read as markup.
class DialogHost {
public:
    struct Alert {
        std::string message;
        std::string detail;
        // Titles and the response each gives, in order; the first is the
        // default.
        std::vector<std::pair<std::string, int>> buttons;
        // What Escape and the window's close button answer; nothing: they
        // do nothing and the dialog stays.
        std::optional<int> dismissResponse;
    };
    using Id = uint64_t;

    virtual ~DialogHost() = default;
    // Shows the dialog in front, modal for the program; `response` runs once
    // with the answer.
    virtual Id showModal(const Alert& alert, std::function<void(int)> response) = 0;
    // Attaches the dialog to `parent`; 0 (and nothing shown) when the parent
    // is not visible or already has a sheet.
    virtual Id beginSheet(Window& parent, const Alert& alert, std::function<void(int)> response) = 0;
    // Ends an open dialog with that answer, as if a button gave it.
    virtual void end(Id dialog, int response) = 0;
    virtual bool isOpen(Id dialog) const = 0;
    virtual bool isSheet(Id dialog) const = 0;
    virtual void bringForward(Id dialog) = 0;
    // The dialog's own window, for pictures; nothing once it is closed.
    virtual Window* window(Id dialog) = 0;
    // Runs `handler` each time `window` becomes the key window, beside any
    // other handler the window has.
    virtual void watchKey(Window& window, std::function<void()> handler) = 0;
};

} // namespace orvel
