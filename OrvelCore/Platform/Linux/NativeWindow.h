#pragma once

#include <gtk/gtk.h>

namespace orvel {

class Window;

// What the Linux adapters need of a window made by the Linux platform: its
// GTK window, for panels attached to it.
class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual GtkWindow* gtkWindow() const = 0;
};

// The GTK window behind `window`, or nullptr when it has none.
GtkWindow* gtkWindowOf(Window* window);

} // namespace orvel
