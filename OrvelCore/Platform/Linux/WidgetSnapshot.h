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

// A picture of a window with the popovers open over it: each popover is a
// surface of its own, which the window's own picture leaves out, so each is
// drawn in where it shows on screen.
std::optional<std::string> pictureOfWindow(GtkWindow* window);

// The class name under which the developer probe lists a window.
void setDebugClassName(GtkWindow* window, const std::string& name);

// The process's visible top-level windows, in the toolkit's list order.
std::vector<WindowDescription> visibleToplevels();

} // namespace orvel
