#pragma once

#include <gtkmm.h>

#include <functional>
#include <vector>

namespace orvel {

// A GTK window's own signals as our windows' callbacks: becoming the key
// (active) window, the close request, and a change of its size. The owner
// calls `disconnect` first thing in its destructor, so that nothing the
// window emits while it is taken apart calls into a half-destroyed owner.
class GtkWindowSignals {
public:
    explicit GtkWindowSignals(Gtk::Window& window);
    ~GtkWindowSignals();
    GtkWindowSignals(const GtkWindowSignals&) = delete;
    GtkWindowSignals& operator=(const GtkWindowSignals&) = delete;

    // Called before the window closes (or hides, when it hides on close);
    // the close goes ahead.
    void onClosed(std::function<void()> handler) { closed_ = std::move(handler); }
    void onBecameKey(std::function<void()> handler);
    // Calls `listener`, when it is set, with the window's default size each
    // time that changes. `listener` is the owner's and outlives this object.
    void reportResizesTo(const std::function<void(int, int)>& listener);

    void disconnect();

private:
    void sizeChanged();

    Gtk::Window& window_;
    std::function<void()> closed_;
    std::function<void()> becameKey_;
    const std::function<void(int, int)>* resized_ = nullptr;
    sigc::connection active_;
    std::vector<sigc::connection> connections_;
    int lastWidth_ = 0;
    int lastHeight_ = 0;
};

// Takes a window off its application, if it is on one, and destroys it.
void destroyApplicationWindow(Gtk::Window& window);

} // namespace orvel
