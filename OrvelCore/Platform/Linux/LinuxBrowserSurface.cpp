/*
 * Lets an agent drive a WebKitGTK view. The view is looked up afresh through find_ rather than
 * kept, so once it has gone the calls answer with false, 0, 1 or nothing. Size, focus, history and
 * pictures come straight from GTK and WebKit. Input goes another way: place() finds the X window
 * and the view's corner in root pixels, and the poster then posts inside aimed(). Where place()
 * gives nothing, as on Wayland or without a poster, the input calls return false.
 */
#include "OrvelCore/Platform/Linux/LinuxBrowserSurface.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/X11Input.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cmath>

namespace orvel {

struct LinuxBrowserSurface::Place {
    unsigned long window = 0;
    // The view's top left corner in root coordinates.
    double x = 0;
    double y = 0;
};

namespace {

// A null view and a view of another class both give nullptr, as dynamic_cast passes null through.
GtkWidget* widgetOf(WebView* view)
{
    auto* lv = dynamic_cast<LinuxWebView*>(view);
    return lv ? lv->widget() : nullptr;
}

GtkWindow* windowOf(GtkWidget* widget)
{
    if (!widget)
        return nullptr;
    GtkRoot* root = gtk_widget_get_root(widget);
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

} // namespace

LinuxBrowserSurface::LinuxBrowserSurface(std::function<WebView*()> find, std::shared_ptr<XTestInputPoster> poster)
    : find_(std::move(find)), poster_(std::move(poster))
{
}

LinuxBrowserSurface::~LinuxBrowserSurface() { *alive_ = false; }

WebView* LinuxBrowserSurface::view() { return find_ ? find_() : nullptr; }

bool LinuxBrowserSurface::hasWindow() { return windowOf(widgetOf(view())) != nullptr; }

void LinuxBrowserSurface::makeKey()
{
    GtkWidget* widget = widgetOf(view());
    GtkWindow* window = windowOf(widget);
    if (!window)
        return;
    // Presenting activates the window; the focus then picks the view inside it, so that keys reach
    // the page and not a neighbouring widget.
    gtk_window_present(window);
    gtk_widget_grab_focus(widget);
}

bool LinuxBrowserSurface::active()
{
    GtkWidget* widget = widgetOf(view());
    GtkWindow* window = windowOf(widget);
    return window && gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_active(window);
}

double LinuxBrowserSurface::width()
{
    GtkWidget* widget = widgetOf(view());
    return widget ? gtk_widget_get_width(widget) : 0;
}

double LinuxBrowserSurface::height()
{
    GtkWidget* widget = widgetOf(view());
    return widget ? gtk_widget_get_height(widget) : 0;
}

double LinuxBrowserSurface::zoom()
{
    auto* lv = dynamic_cast<LinuxWebView*>(view());
    return lv ? webkit_web_view_get_zoom_level(lv->webKitView()) : 1;
}

void LinuxBrowserSurface::goBack()
{
    if (auto* lv = dynamic_cast<LinuxWebView*>(view()))
        webkit_web_view_go_back(lv->webKitView());
}

void LinuxBrowserSurface::goForward()
{
    if (auto* lv = dynamic_cast<LinuxWebView*>(view()))
        webkit_web_view_go_forward(lv->webKitView());
}

// With no view, done runs before this returns; otherwise it runs later, from the main loop, with
// nullopt if the picture failed.
void LinuxBrowserSurface::snapshot(std::function<void(std::optional<WindowPicture>)> done)
{
    auto* lv = dynamic_cast<LinuxWebView*>(view());
    if (!lv) {
        done(std::nullopt);
        return;
    }
    // Carries done through WebKit's untyped data pointer; the unique_ptr in the callback takes it
    // back and frees it on both ways out.
    struct Pending {
        std::function<void(std::optional<WindowPicture>)> done;
    };
    webkit_web_view_get_snapshot(
        lv->webKitView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            g_clear_error(&error);
            if (!texture) {
                pending->done(std::nullopt);
                return;
            }
            const int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
            // Widening w first makes the product a size_t, where int could overflow. Rows have no
            // padding, so pixel i starts at byte i * 4.
            std::vector<uint8_t> bgra(size_t(w) * h * 4);
            // Cairo's premultiplied ARGB32: B, G, R, A in memory here.
            gdk_texture_download(texture, bgra.data(), size_t(w) * 4);
            g_object_unref(texture);
            WindowPicture picture;
            picture.width = w;
            picture.height = h;
            picture.rgb.resize(size_t(w) * h * 3);
            for (size_t i = 0, n = size_t(w) * h; i < n; ++i) {
                // Reverses the colour order and drops alpha: bytes 10, 20, 30, 255 become 30, 20,
                // 10.
                picture.rgb[i * 3] = bgra[i * 4 + 2];
                picture.rgb[i * 3 + 1] = bgra[i * 4 + 1];
                picture.rgb[i * 3 + 2] = bgra[i * 4];
            }
            pending->done(std::move(picture));
        },
        new Pending{std::move(done)});
}

std::optional<LinuxBrowserSurface::Place> LinuxBrowserSurface::place()
{
#ifdef GDK_WINDOWING_X11
    GtkWidget* widget = widgetOf(view());
    GtkWindow* window = windowOf(widget);
    if (!window || !poster_)
        return std::nullopt;
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    // A Wayland surface has no XID to aim at, so the search for a place ends here.
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return std::nullopt;
    Place p;
    p.window = GDK_SURFACE_XID(surface);
    auto origin = poster_->origin(p.window);
    if (!origin)
        return std::nullopt;
    double wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(widget, GTK_WIDGET(native), 0, 0, &wx, &wy))
        return std::nullopt;
    // Client-side shadows lie between the surface's edge and the window.
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const int scale = gdk_surface_get_scale_factor(surface);
    // X counts device pixels while GTK's offsets are logical, so the offsets alone are scaled:
    // origin 100, view offset 10, shadow 26 and scale 2 give 100 + 36 * 2 = 172.
    p.x = origin->x + (wx + sx) * scale;
    p.y = origin->y + (wy + sy) * scale;
    return p;
#else
    return std::nullopt;
#endif
}

bool LinuxBrowserSurface::pointer(Pointer action, double x, double y)
{
    auto p = place();
    if (!p)
        return false;
    GtkWidget* widget = widgetOf(view());
    const int scale = widget ? gtk_widget_get_scale_factor(widget) : 1;
    // x and y are logical pixels from the view's corner. With the corner at 172 and scale 2, x =
    // 10.3 gives 192.6 and so pixel 192.
    const int rx = static_cast<int>(std::floor(p->x + x * scale)), ry = static_cast<int>(std::floor(p->y + y * scale));
    XTestInputPoster& poster = *poster_;
    return poster.aimed(p->window, XTestInputPoster::RootPoint{rx, ry}, [&] {
        // The motion comes first so that a press or release lands on the point; an action that is
        // neither just moves the pointer.
        poster.motion(rx, ry);
        if (action == Pointer::press)
            poster.button(1, true);
        else if (action == Pointer::release)
            poster.button(1, false);
    });
}

bool LinuxBrowserSurface::key(uint32_t keysym, bool down)
{
    auto p = place();
    if (!p)
        return false;
    // Stays false if aimed() does not run the callback, and both answers must be true for success.
    // No point is passed, since a key goes to the focus and not to a place.
    bool posted = false;
    const bool aimed = poster_->aimed(p->window, std::nullopt, [&] { posted = poster_->key(keysym, down); });
    return aimed && posted;
}

bool LinuxBrowserSurface::typeText(const std::u32string& characters)
{
    auto p = place();
    if (!p)
        return false;
    bool typed = false;
    const bool aimed = poster_->aimed(p->window, std::nullopt, [&] { typed = poster_->typeText(characters); });
    return aimed && typed;
}

void LinuxBrowserSurface::releaseAll()
{
    // Needs no place(), so the call reaches the poster even after the view or its window has gone.
    if (poster_)
        poster_->releaseAll();
}

} // namespace orvel
