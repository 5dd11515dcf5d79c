#include "OrvelCore/Platform/Linux/GtkWindowSignals.h"

namespace orvel {

GtkWindowSignals::GtkWindowSignals(Gtk::Window& window) : window_(window)
{
    // Before the default handler, which hides or destroys the window.
    connections_.push_back(window_.signal_close_request().connect(
        [this] {
            if (closed_)
                closed_();
            return false;
        },
        false));
}

GtkWindowSignals::~GtkWindowSignals() { disconnect(); }

void GtkWindowSignals::onBecameKey(std::function<void()> handler)
{
    becameKey_ = std::move(handler);
    // Watched from the first handler on: most windows never ask.
    if (!active_)
        active_ = window_.property_is_active().signal_changed().connect([this] {
            if (window_.is_active() && becameKey_)
                becameKey_();
        });
}

void GtkWindowSignals::reportResizesTo(const std::function<void(int, int)>& listener)
{
    if (!resized_) {
        connections_.push_back(window_.property_default_width().signal_changed().connect([this] { sizeChanged(); }));
        connections_.push_back(window_.property_default_height().signal_changed().connect([this] { sizeChanged(); }));
    }
    resized_ = &listener;
}

void GtkWindowSignals::sizeChanged()
{
    int width = 0, height = 0;
    window_.get_default_size(width, height);
    // Remembered only once heard, so that a first listener hears the size
    // the window has.
    if ((width != lastWidth_ || height != lastHeight_) && resized_ && *resized_) {
        lastWidth_ = width;
        lastHeight_ = height;
        (*resized_)(width, height);
    }
}

void GtkWindowSignals::disconnect()
{
    active_.disconnect();
    for (auto& connection : connections_)
        connection.disconnect();
    connections_.clear();
    closed_ = nullptr;
    becameKey_ = nullptr;
    resized_ = nullptr;
}

void destroyApplicationWindow(Gtk::Window& window)
{
    if (auto application = window.get_application())
        application->remove_window(window);
    window.destroy();
}

} // namespace orvel
