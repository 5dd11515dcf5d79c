#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace orvel {

namespace {
constexpr const char* classKey = "orvel-debug-class-name";
}

std::optional<std::string> pictureOfWidget(GtkWidget* widget)
{
    if (!widget || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer)
        return std::nullopt;

    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node)
        return std::nullopt;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    if (!texture)
        return std::nullopt;
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    g_object_unref(texture);
    if (!png)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(png, &size));
    std::string bytes(data, size);
    g_bytes_unref(png);
    return bytes;
}

void setDebugClassName(GtkWindow* window, const std::string& name)
{
    g_object_set_data_full(G_OBJECT(window), classKey, g_strdup(name.c_str()), g_free);
}

void orderWindowFront(GtkWindow* window)
{
    if (gtk_widget_get_visible(GTK_WIDGET(window)))
        return;
#ifdef GDK_WINDOWING_X11
    // A user time of 0 asks the X11 window manager not to give the new
    // window the focus: it comes up in front, but the key window stays.
    gtk_widget_realize(GTK_WIDGET(window));
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)); surface && GDK_IS_X11_SURFACE(surface))
        gdk_x11_surface_set_user_time(surface, 0);
#endif
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
}

bool isWindowMinimized(GtkWindow* window)
{
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    return surface && GDK_IS_TOPLEVEL(surface)
           && (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

std::vector<WindowDescription> visibleToplevels()
{
    std::vector<WindowDescription> out;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        WindowDescription entry;
        const char* title = gtk_window_get_title(window);
        entry.title = title ? title : "";
        if (const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(window), classKey))) {
            entry.className = name;
        } else {
            // gtkmm derives its own types ("gtkmm__GtkWindow",
            // "gtkmm__CustomObject_Name"): the class without that module.
            std::string type = G_OBJECT_TYPE_NAME(window);
            for (const char* prefix : {"gtkmm__CustomObject_", "gtkmm__"})
                if (type.rfind(prefix, 0) == 0) {
                    type = type.substr(std::char_traits<char>::length(prefix));
                    break;
                }
            entry.className = type;
        }
        out.push_back(std::move(entry));
    }
    g_list_free(windows);
    return out;
}

} // namespace orvel
