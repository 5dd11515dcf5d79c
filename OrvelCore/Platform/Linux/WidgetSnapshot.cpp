#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"

namespace orvel {

namespace {
constexpr const char* classKey = "orvel-debug-class-name";
}

namespace {

// Renders `node` over (0, 0, width, height) with the renderer of `native`,
// as PNG bytes.
std::optional<std::string> renderToPNG(GtkNative* native, GskRenderNode* node, int width, int height)
{
    GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
    if (!renderer || !node)
        return std::nullopt;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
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

void drawWidget(GtkSnapshot* snapshot, GtkWidget* widget, int width, int height)
{
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    g_object_unref(paintable);
}

// The popovers on screen among `widget` and its descendants. A popover is
// a child of the widget it points at, so the tree walk finds it.
void collectPopovers(GtkWidget* widget, std::vector<GtkWidget*>& out)
{
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && gtk_widget_get_mapped(child))
            out.push_back(child);
        collectPopovers(child, out);
    }
}

// Where `popover`'s widget shows, in the coordinates of `window`'s widget:
// each popup surface is placed relative to its parent surface, and each
// surface may hold its widget at an offset (shadows, the arrow).
std::optional<graphene_point_t> popoverOrigin(GtkWidget* popover, GtkWidget* window)
{
    GdkSurface* top = gtk_native_get_surface(GTK_NATIVE(window));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover));
    double x = 0, y = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(popover), &x, &y);
    while (surface && surface != top) {
        if (!GDK_IS_POPUP(surface))
            return std::nullopt;
        x += gdk_popup_get_position_x(GDK_POPUP(surface));
        y += gdk_popup_get_position_y(GDK_POPUP(surface));
        surface = gdk_popup_get_parent(GDK_POPUP(surface));
    }
    if (!surface)
        return std::nullopt;
    double wx = 0, wy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window), &wx, &wy);
    return graphene_point_t{static_cast<float>(x - wx), static_cast<float>(y - wy)};
}

// The picture of `widget`, with the popovers open among its descendants
// drawn in when `popovers` holds.
std::optional<std::string> picture(GtkWidget* widget, bool popovers)
{
    if (!widget || !gtk_widget_get_mapped(widget))
        return std::nullopt;
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    std::vector<GtkWidget*> open;
    if (popovers && GTK_IS_WINDOW(widget))
        collectPopovers(widget, open);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    drawWidget(snapshot, widget, width, height);
    for (GtkWidget* popover : open) {
        auto origin = popoverOrigin(popover, widget);
        int w = gtk_widget_get_width(popover), h = gtk_widget_get_height(popover);
        if (!origin || w <= 0 || h <= 0)
            continue;
        gtk_snapshot_save(snapshot);
        gtk_snapshot_translate(snapshot, &*origin);
        drawWidget(snapshot, popover, w, h);
        gtk_snapshot_restore(snapshot);
    }
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    auto png = renderToPNG(gtk_widget_get_native(widget), node, width, height);
    if (node)
        gsk_render_node_unref(node);
    return png;
}

} // namespace

std::optional<std::string> pictureOfWidget(GtkWidget* widget) { return picture(widget, false); }

std::optional<std::string> pictureOfWindow(GtkWindow* window) { return picture(GTK_WIDGET(window), true); }

void setDebugClassName(GtkWindow* window, const std::string& name)
{
    g_object_set_data_full(G_OBJECT(window), classKey, g_strdup(name.c_str()), g_free);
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
