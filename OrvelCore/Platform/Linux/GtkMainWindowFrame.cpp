#include "OrvelCore/Platform/Linux/GtkMainWindowFrame.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"

#include <algorithm>

namespace orvel {

GtkMainWindowFrame::GtkMainWindowFrame(const MainWindowFrameOptions& options, const Glib::RefPtr<Gtk::Application>& app)
    : options_(options)
{
    const auto& w = options.window;
    window_.set_title(w.title);
    window_.set_default_size(w.width, w.height);
    if (w.minWidth > 0 || w.minHeight > 0)
        window_.set_size_request(w.minWidth, w.minHeight);
    window_.set_hide_on_close(w.hideOnClose);
    // The program's menus are reached from every one of its windows, as from
    // the Canvas and page windows: a desktop without a global menu bar would
    // otherwise leave the main window with none.
    window_.set_show_menubar(true);
    app->add_window(window_);

    // The toolbar is a bar at the top of the window, under the desktop's own
    // title bar: the window manager draws the frame, so the window on screen
    // is exactly the window GTK draws.
    header_.set_show_title_buttons(false);
    header_.set_title_widget(*Gtk::make_managed<Gtk::Label>(""));
    header_.set_name("toolbar");

    sidebarBox_.set_size_request(options.sidebarMinWidth, -1);
    sidebarBox_.set_name("orvel-sidebar");
    contentBox_.set_hexpand(true);
    contentBox_.set_vexpand(true);
    contentBox_.set_name("orvel-content");
    paned_.set_start_child(sidebarBox_);
    // The content lies over the backdrop and is measured with it, so the
    // web view keeps its own minimum size.
    backdropPlace_.set_hexpand(true);
    backdropPlace_.set_vexpand(true);
    contentOverlay_.set_child(backdropPlace_);
    contentOverlay_.add_overlay(contentBox_);
    contentOverlay_.set_measure_overlay(contentBox_, true);
    paned_.set_end_child(contentOverlay_);
    paned_.set_resize_start_child(false);
    paned_.set_shrink_start_child(false);
    paned_.set_resize_end_child(true);
    paned_.set_shrink_end_child(false);
    paned_.set_position(std::clamp(options.sidebarWidth, options.sidebarMinWidth, options.sidebarMaxWidth));
    frameBox_.append(header_);
    paned_.set_vexpand(true);
    frameBox_.append(paned_);
    overlay_.set_child(frameBox_);
    window_.set_child(overlay_);

    dividerMoved_ = paned_.property_position().signal_changed().connect([this] { clampDivider(); });
    signals_.reportResizesTo(onResized);
}

GtkMainWindowFrame::~GtkMainWindowFrame()
{
    signals_.disconnect();
    dividerMoved_.disconnect();
    onResized = nullptr;
    onSidebarResized = nullptr;
    // The web view and the native views belong to their owners.
    if (contentWidget_)
        gtk_box_remove(contentBox_.gobj(), contentWidget_);
    if (sidebarWidget_)
        gtk_box_remove(sidebarBox_.gobj(), sidebarWidget_);
    if (backdropWidget_)
        gtk_box_remove(backdropPlace_.gobj(), backdropWidget_);
    if (overlayWidget_)
        gtk_overlay_remove_overlay(overlay_.gobj(), overlayWidget_);
    destroyApplicationWindow(window_);
}

void GtkMainWindowFrame::clampDivider()
{
    if (clamping_)
        return;
    int position = paned_.get_position();
    int clamped = std::clamp(position, options_.sidebarMinWidth, options_.sidebarMaxWidth);
    if (clamped != position) {
        clamping_ = true;
        paned_.set_position(clamped);
        clamping_ = false;
    }
    if (onSidebarResized && sidebarBox_.get_visible())
        onSidebarResized(clamped);
}

void GtkMainWindowFrame::present() { window_.present(); }
void GtkMainWindowFrame::hide() { window_.hide(); }
bool GtkMainWindowFrame::isVisible() const { return window_.get_visible(); }
void GtkMainWindowFrame::setTitle(const std::string& title) { window_.set_title(title); }
void GtkMainWindowFrame::onClosed(std::function<void()> handler) { signals_.onClosed(std::move(handler)); }
void GtkMainWindowFrame::close() { window_.close(); }
void GtkMainWindowFrame::onBecameKey(std::function<void()> handler) { signals_.onBecameKey(std::move(handler)); }

void GtkMainWindowFrame::setContent(WebView& webView)
{
    auto* view = dynamic_cast<LinuxWebView*>(&webView);
    if (!view)
        return;
    if (contentWidget_)
        gtk_box_remove(contentBox_.gobj(), contentWidget_);
    contentWidget_ = view->widget();
    gtk_widget_set_hexpand(contentWidget_, TRUE);
    gtk_widget_set_vexpand(contentWidget_, TRUE);
    gtk_box_append(contentBox_.gobj(), contentWidget_);
}

namespace {

// Puts `view`'s widget into `box` in place of `current` (either may be
// none); returns the widget now there.
GtkWidget* place(GtkBox* box, GtkWidget* current, NativeView* view, bool fillWidth)
{
    if (current)
        gtk_box_remove(box, current);
    GtkWidget* widget = view ? static_cast<GtkWidget*>(view->nativeWidget()) : nullptr;
    if (widget) {
        gtk_widget_set_vexpand(widget, TRUE);
        if (fillWidth)
            gtk_widget_set_hexpand(widget, TRUE);
        gtk_box_append(box, widget);
    }
    return widget;
}

} // namespace

void GtkMainWindowFrame::setSidebar(NativeView* view)
{
    sidebarWidget_ = place(sidebarBox_.gobj(), sidebarWidget_, view, false);
}

void GtkMainWindowFrame::setOverlay(NativeView* view)
{
    if (overlayWidget_)
        gtk_overlay_remove_overlay(overlay_.gobj(), overlayWidget_);
    overlayWidget_ = view ? static_cast<GtkWidget*>(view->nativeWidget()) : nullptr;
    if (overlayWidget_) {
        gtk_widget_set_halign(overlayWidget_, GTK_ALIGN_FILL);
        gtk_widget_set_valign(overlayWidget_, GTK_ALIGN_FILL);
        gtk_overlay_add_overlay(overlay_.gobj(), overlayWidget_);
    }
    // The web view under the screen must not take the keyboard's focus.
    frameBox_.set_can_target(!overlayWidget_);
    frameBox_.set_can_focus(!overlayWidget_);
}

void GtkMainWindowFrame::setBackdrop(NativeView* view)
{
    backdropWidget_ = place(backdropPlace_.gobj(), backdropWidget_, view, true);
}

void GtkMainWindowFrame::setSidebarCollapsed(bool collapsed)
{
    sidebarBox_.set_visible(!collapsed);
    if (sidebarToggle_ && sidebarToggle_->get_active() == collapsed)
        sidebarToggle_->set_active(!collapsed);
}

bool GtkMainWindowFrame::sidebarCollapsed() const { return !sidebarBox_.get_visible(); }

int GtkMainWindowFrame::sidebarWidth() const { return paned_.get_position(); }

void GtkMainWindowFrame::setSidebarWidth(int width)
{
    paned_.set_position(std::clamp(width, options_.sidebarMinWidth, options_.sidebarMaxWidth));
}

void GtkMainWindowFrame::setToolbar(std::vector<ToolbarItem> items)
{
    for (auto* button : buttons_)
        header_.remove(*button);
    buttons_.clear();
    items_ = std::move(items);

    // The sidebar's toggle leads, as the desktop's sidebar apps have it.
    auto* toggle = Gtk::make_managed<Gtk::ToggleButton>();
    toggle->set_icon_name("sidebar-show-symbolic");
    toggle->set_tooltip_text("Toggle Sidebar");
    toggle->set_active(!sidebarCollapsed());
    toggle->set_name("toolbar-sidebar");
    toggle->signal_toggled().connect([this, toggle] { sidebarBox_.set_visible(toggle->get_active()); });
    header_.pack_start(*toggle);
    buttons_.push_back(toggle);
    sidebarToggle_ = toggle;

    bool afterSpace = false;
    std::vector<Gtk::Button*> trailing;
    for (size_t i = 0; i < items_.size(); ++i) {
        const auto& item = items_[i];
        if (item.id.empty()) { // a flexible space: the rest go to the end
            afterSpace = true;
            continue;
        }
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_icon_name(item.icon);
        button->set_tooltip_text(item.title);
        button->set_name("toolbar-" + item.id);
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, item.title.c_str(), -1);
        button->signal_clicked().connect([this, i] {
            if (i < items_.size() && items_[i].action)
                items_[i].action();
        });
        if (afterSpace)
            trailing.push_back(button);
        else
            header_.pack_start(*button);
        buttons_.push_back(button);
    }
    // pack_end places from the edge inwards.
    for (auto it = trailing.rbegin(); it != trailing.rend(); ++it)
        header_.pack_end(**it);
    setToolbarVisible(toolbarVisible_);
}

void GtkMainWindowFrame::setToolbarVisible(bool visible)
{
    toolbarVisible_ = visible;
    for (auto* button : buttons_)
        button->set_visible(visible);
}

bool GtkMainWindowFrame::toolbarVisible() const { return toolbarVisible_; }

std::pair<int, int> GtkMainWindowFrame::size() const
{
    int width = 0, height = 0;
    window_.get_default_size(width, height);
    return {width, height};
}

bool GtkMainWindowFrame::isActive() const { return window_.is_active(); }

// With the account menu, when it is open.
std::optional<std::string> GtkMainWindowFrame::snapshot() { return pictureOfWindow(GTK_WINDOW(window_.gobj())); }

std::optional<std::string> GtkMainWindowFrame::overlaySnapshot()
{
    if (!overlayWidget_)
        return std::nullopt;
    return pictureOfWidget(overlayWidget_);
}

} // namespace orvel
