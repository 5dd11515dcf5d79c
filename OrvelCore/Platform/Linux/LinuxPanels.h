#pragma once

#include "OrvelCore/Platform/Panels.h"

namespace orvel {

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
