#pragma once

#include "OrvelCore/Platform/Window.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

namespace orvel {

// A picture of a widget as it is drawn now, at its own size, as PNG bytes:
// the widget's render nodes rendered by its window's renderer, so a window's
// picture holds its web views' pixels too. Nothing when the widget is not
// on screen or has no size.
std::optional<std::string> pictureOfWidget(GtkWidget* widget);

// The class name under which the developer probe lists a window.
void setDebugClassName(GtkWindow* window, const std::string& name);

// Shows a window in front without taking the focus from the key window
// (nothing for a window already on screen).
void orderWindowFront(GtkWindow* window);
// True while the desktop has the window minimised.
bool isWindowMinimized(GtkWindow* window);

// The process's visible top-level windows, in the toolkit's list order.
std::vector<WindowDescription> visibleToplevels();

} // namespace orvel
