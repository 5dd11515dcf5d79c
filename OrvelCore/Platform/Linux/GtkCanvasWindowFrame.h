#pragma once

#include "OrvelCore/Platform/CanvasWindowFrame.h"
#include "OrvelCore/Platform/Linux/GtkWindowSignals.h"
#include "OrvelCore/Platform/Linux/LinuxDialogs.h"

#include <gtkmm.h>

#include <memory>
#include <vector>

namespace orvel {

// The Canvas window over GTK: an application window (with the program's
// menu bar) around a Gtk::Notebook whose pages are the Canvas tabs. Each
// page is a toolbar (back, forward, reload, the address, "Orvel") over the
// tab's web view; each tab has its title and a close button. The window's
// title follows the page shown. Closing hides the window.
class GtkCanvasWindowFrame final : public CanvasWindowFrame, public GtkBackedWindow {
public:
    GtkCanvasWindowFrame(const CanvasWindowFrameOptions& options, const Glib::RefPtr<Gtk::Application>& app);
    ~GtkCanvasWindowFrame() override;

    // Window
    void present() override;
    void hide() override;
    bool isVisible() const override;
    void setTitle(const std::string& title) override;
    void onClosed(std::function<void()> handler) override;
    void orderFront() override;
    bool isMinimized() const override;
    void close() override;
    void onBecameKey(std::function<void()> handler) override;
    std::optional<std::string> snapshot() override;

    // CanvasWindowFrame
    void addPage(Page page, WebView& webView, CanvasToolbarActions actions, bool select) override;
    void removePage(Page page) override;
    void selectPage(Page page) override;
    std::optional<Page> selectedPage() const override;
    std::vector<Page> pages() const override;
    void setPageChrome(Page page, const CanvasPageChrome& chrome) override;
    std::pair<int, int> size() const override;
    bool isActive() const override;

    GtkWindow* gtkWindow() override { return GTK_WINDOW(window_.gobj()); }

private:
    struct PageParts;
    PageParts* parts(Page page) const;
    PageParts* partsOf(Gtk::Widget* widget) const;
    void showTitleOfSelected();

    CanvasWindowFrameOptions options_;
    Gtk::ApplicationWindow window_;
    GtkWindowSignals signals_{window_};
    Gtk::Notebook notebook_;
    GdkTexture* orvelIcon_ = nullptr; // owned
    std::vector<std::unique_ptr<PageParts>> pages_;
    std::vector<sigc::connection> connections_;
};

} // namespace orvel
