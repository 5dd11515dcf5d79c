#pragma once

#include "OrvelCore/Foundation/Task.h"

#include <optional>
#include <string>
#include <vector>

namespace orvel {

class Window;

// A question panel: a title, a message below it, buttons from left to right
// in reading order (the first is the default), and an optional text field.
struct MessagePanel {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    // When set, a text field holding this text.
    std::optional<std::string> field;
    int fieldWidth = 280;
    int fieldHeight = 24;
};

// How the student ended a message panel.
struct PanelAnswer {
    // The index of the chosen button; -1 when the panel was dismissed
    // another way (closed, or its window went away).
    int button = -1;
    std::string text; // the field's text
};

struct OpenPanelOptions {
    bool allowsMultiple = false;
    bool allowsDirectories = false;
};

// The desktop's modal panels. A panel with a window is attached to it
// (modal to that window, and closed with it); without one it is modal to
// the whole program. The window is only read when the panel opens.
class Panels {
public:
    virtual ~Panels() = default;
    virtual Task<PanelAnswer> run(MessagePanel panel, Window* window) = 0;
    // Chosen file paths, or nothing when cancelled.
    virtual Task<std::optional<std::vector<std::string>>> openFiles(OpenPanelOptions options, Window* window) = 0;
};

} // namespace orvel
