#pragma once

#include "OrvelCore/ScreenContext/ScreenContextController.h"

#include <memory>
#include <string>

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace orvel {

// The floating panel "Ask Orvel about this", 440 wide: a progress line
// while a window is read or the context is sent, the failure sentence with
// its buttons, the permission explanation, or the reading with the seven
// modes and the question row. It draws the controller's phase and holds no
// state of its own.
class ScreenAskView final : public ScreenPanel {
public:
    explicit ScreenAskView(ScreenContextController& controller);
    ~ScreenAskView() override;

    void present() override;
    void hide() override;
    bool isVisible() const override;
    std::optional<std::string> picture() override;

    // The panel's window and its content, for pictures of it.
    Gtk::Window& window();
    Gtk::Widget& content();

    // The text of the preview box: the selection's first 300 characters,
    // an empty line, then the window text's first 1200.
    static std::string preview(const ScreenReading& reading);
    // The line under the title: the program, the page's host and where the
    // words came from, joined by " · ".
    static std::string origin(const ScreenReading& reading);
    // "Ask" is enabled by a question holding more than spaces and tabs.
    static bool canAsk(const std::string& question);
    // The desktop icon shown for a mode's symbol.
    static const char* iconFor(const std::string& symbol);

    static constexpr const char* title = "Ask Orvel about this";
    static constexpr int width = 440;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace orvel
