/*
 * Keeps one GTK window that is built once and then shown and hidden repeatedly. show() remembers
 * the anchor, realizes the window so that a surface exists before it is mapped, and moves it; the
 * map handler moves it again once the window manager has had its say. Escape, a close request and
 * lost focus all end in close(), whose shown_ test lets closed_ run once per showing. place()
 * works from anchor_, the stored size and workArea(), and leaves the arithmetic to origin(), which
 * touches no window.
 */
#include "OrvelCore/Platform/Linux/LinuxPopupWindow.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace orvel {

namespace {
// The gap between the popup and its anchor, and the popup and the screen's
// edge.
constexpr int kGap = 4;
constexpr int kEdge = 8;
// With no anchor the popup hangs where a status item at the top right would be.
constexpr int kRightInset = 60;
} // namespace

LinuxPopupWindow::LinuxPopupWindow(GtkApplication* application, int width, int height)
    : width_(width), height_(height)
{
    window_ = GTK_WINDOW(gtk_window_new());
    // GTK holds a reference of its own to a top-level window. This second one keeps window_ valid
    // until the destructor gives it up, even after gtk_window_destroy().
    g_object_ref_sink(window_);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_title(window_, "Orvel");
    gtk_window_set_hide_on_close(window_, TRUE);
    gtk_window_set_default_size(window_, width, height);
    if (application)
        gtk_application_add_window(application, window_);

    g_signal_connect_swapped(window_, "notify::is-active", G_CALLBACK(+[](LinuxPopupWindow* self) {
        self->activeChanged();
    }), this);
    // TRUE stops GTK's default handling, so the window is hidden by close() and not destroyed, and
    // can be shown again.
    g_signal_connect_swapped(window_, "close-request", G_CALLBACK(+[](LinuxPopupWindow* self) -> gboolean {
        self->close();
        return TRUE;
    }), this);
    // Mapped: the window manager placed it; put it where it belongs.
    g_signal_connect_swapped(window_, "map", G_CALLBACK(+[](LinuxPopupWindow* self) { self->place(); }), this);

    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect_swapped(keys, "key-pressed",
                             G_CALLBACK(+[](LinuxPopupWindow* self, guint key, guint, GdkModifierType) -> gboolean {
                                 // FALSE lets other keys travel on. The controller runs in the
                                 // bubble phase, so focused content sees a key before this handler
                                 // does.
                                 if (key != GDK_KEY_Escape)
                                     return FALSE;
                                 self->close();
                                 return TRUE;
                             }),
                             this);
    gtk_widget_add_controller(GTK_WIDGET(window_), keys);
}

LinuxPopupWindow::~LinuxPopupWindow()
{
    // Dropped first, so that nothing during the teardown can call back into the owner.
    closed_ = nullptr;
    // Must precede the destruction below, which can change the active state and would otherwise
    // call activeChanged() on an object that is going away.
    g_signal_handlers_disconnect_by_data(window_, this);
    // The web view belongs to its controller, not to the window.
    gtk_window_set_child(window_, nullptr);
    if (GtkApplication* app = gtk_window_get_application(window_))
        gtk_application_remove_window(app, window_);
    gtk_window_destroy(window_);
    g_object_unref(window_);
}

void LinuxPopupWindow::setContent(WebView& webView)
{
    // A web view of another kind is ignored and the present child stays. The size request matters
    // because a window that cannot be resized takes its size from its content.
    if (auto* view = dynamic_cast<LinuxWebView*>(&webView)) {
        gtk_widget_set_size_request(view->widget(), width_, height_);
        gtk_window_set_child(window_, view->widget());
    }
}

void LinuxPopupWindow::setContentSize(int width, int height)
{
    // Stored before place() runs, which reads both to centre the popup and keep it inside the work
    // area.
    width_ = width;
    height_ = height;
    if (GtkWidget* child = gtk_window_get_child(window_))
        gtk_widget_set_size_request(child, width, height);
    gtk_window_set_default_size(window_, width, height);
    if (shown_)
        place();
}

void LinuxPopupWindow::show(std::optional<ScreenPoint> anchor)
{
    // A call without an anchor keeps the last one given, so the top right corner is used only
    // until a first anchor arrives.
    if (anchor)
        anchor_ = anchor;
    // Forget the focus of an earlier showing, or the first inactive notice of this one could close
    // the popup at once.
    wasActive_ = false;
    // Realizing creates the surface without mapping it; the hints and the first move below need
    // its X11 window.
    gtk_widget_realize(GTK_WIDGET(window_));
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)); surface && GDK_IS_X11_SURFACE(surface)) {
        gdk_x11_surface_set_skip_taskbar_hint(GDK_X11_SURFACE(surface), TRUE);
        gdk_x11_surface_set_skip_pager_hint(GDK_X11_SURFACE(surface), TRUE);
    }
    place();
    shown_ = true;
    gtk_window_present(window_);
}

void LinuxPopupWindow::close()
{
    if (!shown_)
        return;
    // Both flags are cleared before hiding, because hiding takes the focus away and
    // activeChanged() may then run: with shown_ false it does not close again. The handler comes
    // last and finds isShown() false.
    shown_ = false;
    wasActive_ = false;
    gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
    if (closed_)
        closed_();
}

void LinuxPopupWindow::activeChanged()
{
    bool active = gtk_window_is_active(window_);
    if (active) {
        wasActive_ = true;
        return;
    }
    // Only a focus that the popup had and lost closes it: a window manager
    // may map it before giving it the focus.
    if (shown_ && wasActive_)
        close();
}

LinuxPopupWindow::Area LinuxPopupWindow::workArea() const
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = nullptr;
    GListModel* monitors = gdk_display_get_monitors(display);
    // The monitor under the anchor, else the first one.
    for (guint i = 0; i < g_list_model_get_n_items(monitors) && !monitor; ++i) {
        auto* candidate = GDK_MONITOR(g_list_model_get_item(monitors, i));
        GdkRectangle geometry;
        gdk_monitor_get_geometry(candidate, &geometry);
        // The right and bottom edges are exclusive: with two monitors 1920 wide side by side, x =
        // 1920 belongs to the second. Without an anchor the first monitor matches.
        bool under = !anchor_ || (anchor_->x >= geometry.x && anchor_->x < geometry.x + geometry.width
                                  && anchor_->y >= geometry.y && anchor_->y < geometry.y + geometry.height);
        if (under)
            monitor = candidate;
        // The list returned a new reference; the display's own list keeps the monitor alive for
        // the use below.
        g_object_unref(candidate);
    }
    if (!monitor && g_list_model_get_n_items(monitors) > 0) {
        monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
        g_object_unref(monitor);
    }
    Area area{0, 0, 1280, 800};
    if (!monitor)
        return area;
    // The X11 work area leaves out panels and docks, while the geometry is the whole monitor.
    GdkRectangle rect;
    if (GDK_IS_X11_MONITOR(monitor))
        gdk_x11_monitor_get_workarea(monitor, &rect);
    else
        gdk_monitor_get_geometry(monitor, &rect);
    return Area{rect.x, rect.y, rect.width, rect.height};
}

ScreenPoint LinuxPopupWindow::origin(std::optional<ScreenPoint> anchor, const Area& area, int width, int height)
{
    // Example: no anchor, an area of 1920 by 1080 at 0,0 and a popup of 400 by 600. The point is
    // 1860,0, so x starts at 1660 and is pulled back to 1920 - 8 - 400 = 1512; y is 0 + 4 = 4.
    ScreenPoint point = anchor ? *anchor : ScreenPoint{area.x + area.width - kRightInset, area.y};
    int x = point.x - width / 2;
    bool below = point.y < area.y + area.height / 2;
    int y = below ? point.y + kGap : point.y - kGap - height;
    // std::clamp needs low <= high. A popup too big for the area breaks that, and is then pinned
    // to the low edge so that its top left corner stays visible.
    auto fit = [](int value, int low, int high) { return high < low ? low : std::clamp(value, low, high); };
    x = fit(x, area.x + kEdge, area.x + area.width - kEdge - width);
    y = fit(y, area.y + kGap, area.y + area.height - kGap - height);
    return {x, y};
}

void LinuxPopupWindow::place()
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return; // Wayland: the compositor places the window
    ScreenPoint at = origin(anchor_, workArea(), width_, height_);
    Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    ::Window xid = gdk_x11_surface_get_xid(surface);
    XMoveWindow(xdisplay, xid, at.x, at.y);
    // Sends the queued move now instead of at the next time Xlib happens to flush.
    XFlush(xdisplay);
}

std::optional<ScreenPoint> LinuxPopupWindow::screenPosition() const
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    ::Window xid = gdk_x11_surface_get_xid(surface);
    int x = 0, y = 0;
    ::Window child;
    // Translating the window's own 0,0 to the root gives screen coordinates even when the window
    // manager has put the window inside a frame, where its plain position would be relative to
    // that frame.
    XTranslateCoordinates(xdisplay, xid, DefaultRootWindow(xdisplay), 0, 0, &x, &y, &child);
    return ScreenPoint{x, y};
}

} // namespace orvel
