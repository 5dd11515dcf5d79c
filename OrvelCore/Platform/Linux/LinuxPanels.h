#pragma once

#include "OrvelCore/Platform/Panels.h"

typedef struct _GtkWindow GtkWindow;

namespace orvel {

class Window;

// The GTK window behind `window`, or nullptr when it has none.
GtkWindow* gtkWindowOf(Window* window);

// Panels as GTK 4.8 dialogs: a message dialog (modal to its window and
// closed with it, or modal on its own) and the desktop's native file
// chooser. Each is awaited; a dialog that goes away unanswered answers as
// dismissed.
class LinuxPanels final : public Panels {
public:
    Task<PanelAnswer> run(MessagePanel panel, Window* window) override;
    Task<std::optional<std::vector<std::string>>> openFiles(OpenPanelOptions options, Window* window) override;
};

} // namespace orvel
