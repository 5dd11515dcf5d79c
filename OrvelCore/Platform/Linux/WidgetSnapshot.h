#pragma once

#include "OrvelCore/Platform/WidgetPicture.h"
#include "OrvelCore/Platform/Window.h"

#include <gtk/gtk.h>

#include <vector>

namespace orvel {

// Sets an application window up from its options (title, default and least
// size, hiding on close, the class name the probe lists it under) with the
// program's menu bar, and adds it to the application.
void setUpApplicationWindow(GtkApplicationWindow* window, const WindowOptions& options, GtkApplication* app);
// Shows a window in front without taking the focus from the key window
// (nothing for a window already on screen).
void orderWindowFront(GtkWindow* window);
// True while the desktop has the window minimised.
bool isWindowMinimized(GtkWindow* window);

// The process's visible top-level windows, in the toolkit's list order.
std::vector<WindowDescription> visibleToplevels();

} // namespace orvel
