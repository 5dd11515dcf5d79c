#include "OrvelCore/MainWindow/MainWindowController.h"

#include "OrvelCore/Shell/AppConfig.h"

namespace orvel {

MainWindowController::MainWindowController(Platform& platform)
{
    WindowOptions options;
    options.title = AppConfig::appName;
    options.width = 1280;
    options.height = 820;
    options.minWidth = 900;
    options.minHeight = 600;
    options.hideOnClose = true;
    window_ = platform.makeWindow(options);
}

void MainWindowController::showWindow() { window_->present(); }

bool MainWindowController::isVisible() const { return window_->isVisible(); }

} // namespace orvel
