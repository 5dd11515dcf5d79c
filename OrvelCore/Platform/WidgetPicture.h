#pragma once

#include <optional>
#include <string>

// The toolkit's own types, declared as the toolkit declares them, so that a
// view can ask for its picture without this header pulling the toolkit in.
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace orvel {

// A picture of one of the program's own widgets as it is drawn now, at its
// own size, as PNG bytes: the widget's render nodes rendered by its window's
// renderer, so a window's picture holds its web views' pixels too. Nothing
// when the widget is not on screen or has no size. The developer probe's
// snapshots are made of these.
std::optional<std::string> pictureOfWidget(GtkWidget* widget);

// A picture of a window with the popovers open over it: each popover is a
// surface of its own, which the window's own picture leaves out, so each is
// drawn in where it shows on screen.
std::optional<std::string> pictureOfWindow(GtkWindow* window);

// The class name under which the developer probe lists a window.
void setDebugClassName(GtkWindow* window, const std::string& name);

} // namespace orvel
