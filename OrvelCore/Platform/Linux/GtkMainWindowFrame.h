#pragma once

#include "OrvelCore/Platform/Linux/GtkWindowSignals.h"
#include "OrvelCore/Platform/Linux/LinuxDialogs.h"
#include "OrvelCore/Platform/MainWindowFrame.h"

#include <gtkmm.h>

#include <memory>

namespace orvel {

// The main window over GTK: a header bar holding the toolbar's buttons, a
// Gtk::Paned with the sidebar (its divider kept within bounds, collapsed by
// hiding the pane) and the web view, and a Gtk::Overlay over both for the
// sign-in screen. Closing hides the window.
class GtkMainWindowFrame final : public MainWindowFrame, public GtkBackedWindow {
public:
    GtkMainWindowFrame(const MainWindowFrameOptions& options, const Glib::RefPtr<Gtk::Application>& app);
    ~GtkMainWindowFrame() override;

    // Window
    void present() override;
    void hide() override;
    bool isVisible() const override;
    void setTitle(const std::string& title) override;
    void onClosed(std::function<void()> handler) override;
    void setContent(WebView& webView) override;
    void close() override;
    void onBecameKey(std::function<void()> handler) override;

    // MainWindowFrame
    void setSidebar(NativeView* view) override;
    void setOverlay(NativeView* view) override;
    void setBackdrop(NativeView* view) override;
    void setSidebarCollapsed(bool collapsed) override;
    bool sidebarCollapsed() const override;
    int sidebarWidth() const override;
    void setSidebarWidth(int width) override;
    void setToolbar(std::vector<ToolbarItem> items) override;
    void setToolbarVisible(bool visible) override;
    bool toolbarVisible() const override;
    std::pair<int, int> size() const override;
    bool isActive() const override;
    std::optional<std::string> snapshot() override;
    std::optional<std::string> overlaySnapshot() override;

    GtkWindow* gtkWindow() override { return GTK_WINDOW(window_.gobj()); }

private:
    void clampDivider();

    MainWindowFrameOptions options_;
    Gtk::ApplicationWindow window_;
    GtkWindowSignals signals_{window_};
    Gtk::HeaderBar header_;
    Gtk::Overlay overlay_;
    Gtk::Box frameBox_{Gtk::Orientation::VERTICAL};
    Gtk::Paned paned_{Gtk::Orientation::HORIZONTAL};
    Gtk::Box sidebarBox_{Gtk::Orientation::VERTICAL};
    Gtk::Box contentBox_{Gtk::Orientation::VERTICAL};
    // The backdrop under the content box.
    Gtk::Overlay contentOverlay_;
    Gtk::Box backdropPlace_{Gtk::Orientation::VERTICAL};
    GtkWidget* backdropWidget_ = nullptr;
    std::vector<Gtk::Button*> buttons_;
    Gtk::ToggleButton* sidebarToggle_ = nullptr;
    GtkWidget* sidebarWidget_ = nullptr;
    GtkWidget* overlayWidget_ = nullptr;
    GtkWidget* contentWidget_ = nullptr;
    std::vector<ToolbarItem> items_;
    sigc::connection dividerMoved_;
    bool toolbarVisible_ = true;
    bool clamping_ = false;
};

} // namespace orvel
