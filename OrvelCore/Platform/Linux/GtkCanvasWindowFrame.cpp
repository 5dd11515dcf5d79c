#include "OrvelCore/Platform/Linux/GtkCanvasWindowFrame.h"

#include "OrvelCore/Platform/Linux/LinuxWebView.h"
#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"

#include <algorithm>

namespace orvel {

namespace {

// The toolbar's look: a thin bar over the page, the address in a smaller
// grey type.
const char* const kStyle = R"CSS(
.orvel-canvas-toolbar { padding: 4px 6px; border-bottom: 1px solid alpha(currentColor, 0.12); }
.orvel-canvas-address { font-size: 12pt; opacity: 0.7; }
)CSS";

void installStyleOnce()
{
    static bool installed = false;
    if (installed)
        return;
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kStyle, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

GdkTexture* textureOf(const Pixmap& pixmap)
{
    if (pixmap.width <= 0 || pixmap.height <= 0
        || pixmap.argb.size() != static_cast<size_t>(pixmap.width) * static_cast<size_t>(pixmap.height))
        return nullptr;
    // ARGB words in memory order are B, G, R, A on this machine's byte order.
    GBytes* bytes = g_bytes_new(pixmap.argb.data(), pixmap.argb.size() * sizeof(uint32_t));
    GdkTexture* texture = gdk_memory_texture_new(pixmap.width, pixmap.height,
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
                                                 GDK_MEMORY_B8G8R8A8,
#else
                                                 GDK_MEMORY_A8R8G8B8,
#endif
                                                 bytes, static_cast<gsize>(pixmap.width) * 4);
    g_bytes_unref(bytes);
    return texture;
}

Gtk::Button* toolButton(const char* icon, const char* name, const char* id)
{
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_icon_name(icon);
    button->set_tooltip_text(name);
    button->set_has_frame(false);
    button->set_name(id);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    return button;
}

} // namespace

struct GtkCanvasWindowFrame::PageParts {
    Page page = 0;
    Gtk::Box* box = nullptr; // the notebook's page: toolbar over the web view
    Gtk::Button* back = nullptr;
    Gtk::Button* forward = nullptr;
    Gtk::Label* address = nullptr;
    Gtk::Label* tabLabel = nullptr;
    GtkWidget* web = nullptr; // the web view's widget, owned by its view
    CanvasToolbarActions actions;
    CanvasPageChrome chrome;
};

GtkCanvasWindowFrame::GtkCanvasWindowFrame(const CanvasWindowFrameOptions& options,
                                           const Glib::RefPtr<Gtk::Application>& app)
    : options_(options)
{
    installStyleOnce();
    setUpApplicationWindow(window_.gobj(), options.window, app->gobj());
    orvelIcon_ = textureOf(options.orvelIcon);

    notebook_.set_scrollable(true);
    notebook_.set_show_border(false);
    notebook_.set_show_tabs(false);
    notebook_.set_name("canvas-tabs");
    window_.set_child(notebook_);

    connections_.push_back(notebook_.signal_switch_page().connect([this](Gtk::Widget* widget, guint) {
        auto* shown = partsOf(widget);
        if (!shown)
            return;
        window_.set_title(shown->chrome.title.empty() ? options_.window.title : shown->chrome.title);
        if (onPageSelected)
            onPageSelected(shown->page);
    }));
    signals_.reportResizesTo(onResized);
}

GtkCanvasWindowFrame::~GtkCanvasWindowFrame()
{
    signals_.disconnect();
    for (auto& c : connections_)
        c.disconnect();
    onPageSelected = nullptr;
    onPageCloseRequested = nullptr;
    onResized = nullptr;
    // The web views belong to their tabs.
    for (auto& parts : pages_)
        if (parts->web)
            gtk_box_remove(parts->box->gobj(), parts->web);
    destroyApplicationWindow(window_);
    if (orvelIcon_)
        g_object_unref(orvelIcon_);
}

GtkCanvasWindowFrame::PageParts* GtkCanvasWindowFrame::parts(Page page) const
{
    for (const auto& p : pages_)
        if (p->page == page)
            return p.get();
    return nullptr;
}

GtkCanvasWindowFrame::PageParts* GtkCanvasWindowFrame::partsOf(Gtk::Widget* widget) const
{
    for (const auto& p : pages_)
        if (p->box == widget)
            return p.get();
    return nullptr;
}

void GtkCanvasWindowFrame::present() { window_.present(); }
void GtkCanvasWindowFrame::hide() { window_.hide(); }
bool GtkCanvasWindowFrame::isVisible() const { return window_.get_visible(); }
void GtkCanvasWindowFrame::setTitle(const std::string& title) { window_.set_title(title); }
void GtkCanvasWindowFrame::onClosed(std::function<void()> handler) { signals_.onClosed(std::move(handler)); }
void GtkCanvasWindowFrame::orderFront() { orderWindowFront(GTK_WINDOW(window_.gobj())); }
bool GtkCanvasWindowFrame::isMinimized() const
{
    return isWindowMinimized(GTK_WINDOW(const_cast<GtkApplicationWindow*>(window_.gobj())));
}
void GtkCanvasWindowFrame::close() { window_.close(); }
void GtkCanvasWindowFrame::onBecameKey(std::function<void()> handler) { signals_.onBecameKey(std::move(handler)); }
std::optional<std::string> GtkCanvasWindowFrame::snapshot() { return pictureOfWidget(GTK_WIDGET(window_.gobj())); }
std::pair<int, int> GtkCanvasWindowFrame::size() const
{
    int width = 0, height = 0;
    window_.get_default_size(width, height);
    return {width, height};
}
bool GtkCanvasWindowFrame::isActive() const { return window_.is_active(); }

void GtkCanvasWindowFrame::addPage(Page page, WebView& webView, CanvasToolbarActions actions, bool select)
{
    auto* view = dynamic_cast<LinuxWebView*>(&webView);
    if (!view || parts(page))
        return;
    auto owned = std::make_unique<PageParts>();
    PageParts& p = *owned;
    p.page = page;
    p.actions = std::move(actions);

    p.box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    bar->add_css_class("orvel-canvas-toolbar");
    bar->set_name("canvas-toolbar");
    p.back = toolButton("go-previous-symbolic", "Back", "canvas-back");
    p.forward = toolButton("go-next-symbolic", "Forward", "canvas-forward");
    auto* reload = toolButton("view-refresh-symbolic", "Reload", "canvas-reload");
    p.back->set_sensitive(false);
    p.forward->set_sensitive(false);
    // The buttons look their actions up by page: a page's parts live as
    // long as the page, and the frame outlives both.
    p.back->signal_clicked().connect([this, page] {
        if (auto* q = parts(page); q && q->actions.back)
            q->actions.back();
    });
    p.forward->signal_clicked().connect([this, page] {
        if (auto* q = parts(page); q && q->actions.forward)
            q->actions.forward();
    });
    reload->signal_clicked().connect([this, page] {
        if (auto* q = parts(page); q && q->actions.reload)
            q->actions.reload();
    });
    bar->append(*p.back);
    bar->append(*p.forward);
    bar->append(*reload);

    p.address = Gtk::make_managed<Gtk::Label>("");
    p.address->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    p.address->set_size_request(260, -1);
    p.address->set_hexpand(true);
    p.address->set_halign(Gtk::Align::CENTER);
    p.address->add_css_class("orvel-canvas-address");
    p.address->set_name("canvas-address");
    gtk_accessible_update_property(GTK_ACCESSIBLE(p.address->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Address", -1);
    bar->append(*p.address);

    auto* orvel = Gtk::make_managed<Gtk::Button>();
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    if (orvelIcon_) {
        GtkWidget* image = gtk_image_new_from_paintable(GDK_PAINTABLE(orvelIcon_));
        gtk_image_set_pixel_size(GTK_IMAGE(image), 18);
        gtk_accessible_update_property(GTK_ACCESSIBLE(image), GTK_ACCESSIBLE_PROPERTY_LABEL, "Orvel", -1);
        gtk_box_append(content->gobj(), image);
    }
    content->append(*Gtk::make_managed<Gtk::Label>("Orvel"));
    orvel->set_child(*content);
    orvel->set_has_frame(false);
    orvel->set_tooltip_text(options_.orvelTooltip);
    orvel->set_name("canvas-orvel");
    orvel->signal_clicked().connect([this, page] {
        if (auto* q = parts(page); q && q->actions.orvel)
            q->actions.orvel();
    });
    bar->append(*orvel);
    p.box->append(*bar);

    p.web = view->widget();
    gtk_widget_set_hexpand(p.web, TRUE);
    gtk_widget_set_vexpand(p.web, TRUE);
    if (GtkWidget* parent = gtk_widget_get_parent(p.web)) {
        // A view shown elsewhere before (it never is): taken out first.
        if (GTK_IS_BOX(parent))
            gtk_box_remove(GTK_BOX(parent), p.web);
        else if (GTK_IS_WINDOW(parent))
            gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    }
    gtk_box_append(p.box->gobj(), p.web);

    // The tab: the page's title and its close button.
    auto* tab = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    p.tabLabel = Gtk::make_managed<Gtk::Label>(options_.window.title);
    p.tabLabel->set_ellipsize(Pango::EllipsizeMode::END);
    p.tabLabel->set_max_width_chars(24);
    p.tabLabel->set_width_chars(12);
    tab->append(*p.tabLabel);
    auto* closeButton = toolButton("window-close-symbolic", "Close Tab", "canvas-close-tab");
    closeButton->signal_clicked().connect([this, page] {
        if (onPageCloseRequested)
            onPageCloseRequested(page);
    });
    tab->append(*closeButton);

    pages_.push_back(std::move(owned));
    int index = notebook_.append_page(*p.box, *tab);
    notebook_.set_tab_reorderable(*p.box, true);
    notebook_.set_show_tabs(pages_.size() > 1);
    if (select || pages_.size() == 1) {
        notebook_.set_current_page(index);
        showTitleOfSelected();
    }
}

void GtkCanvasWindowFrame::removePage(Page page)
{
    auto it = std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p->page == page; });
    if (it == pages_.end())
        return;
    std::unique_ptr<PageParts> leaving = std::move(*it);
    pages_.erase(it);
    // The web view goes back to its tab before the page is dropped.
    if (leaving->web)
        gtk_box_remove(leaving->box->gobj(), leaving->web);
    int index = notebook_.page_num(*leaving->box);
    if (index >= 0)
        notebook_.remove_page(index);
    notebook_.set_show_tabs(pages_.size() > 1);
    if (pages_.empty())
        window_.hide();
    else
        showTitleOfSelected();
}

void GtkCanvasWindowFrame::selectPage(Page page)
{
    auto* p = parts(page);
    if (!p)
        return;
    int index = notebook_.page_num(*p->box);
    if (index >= 0 && index != notebook_.get_current_page())
        notebook_.set_current_page(index);
}

std::optional<GtkCanvasWindowFrame::Page> GtkCanvasWindowFrame::selectedPage() const
{
    int index = notebook_.get_current_page();
    if (index < 0)
        return std::nullopt;
    auto* p = partsOf(const_cast<Gtk::Notebook&>(notebook_).get_nth_page(index));
    return p ? std::optional<Page>(p->page) : std::nullopt;
}

std::vector<GtkCanvasWindowFrame::Page> GtkCanvasWindowFrame::pages() const
{
    std::vector<Page> out;
    auto& notebook = const_cast<Gtk::Notebook&>(notebook_);
    for (int i = 0; i < notebook.get_n_pages(); ++i)
        if (auto* p = partsOf(notebook.get_nth_page(i)))
            out.push_back(p->page);
    return out;
}

void GtkCanvasWindowFrame::setPageChrome(Page page, const CanvasPageChrome& chrome)
{
    auto* p = parts(page);
    if (!p)
        return;
    p->chrome = chrome;
    p->back->set_sensitive(chrome.canGoBack);
    p->forward->set_sensitive(chrome.canGoForward);
    p->address->set_text(chrome.address);
    p->tabLabel->set_text(chrome.title);
    p->tabLabel->set_tooltip_text(chrome.title);
    if (selectedPage() == page)
        showTitleOfSelected();
}

void GtkCanvasWindowFrame::showTitleOfSelected()
{
    auto page = selectedPage();
    auto* p = page ? parts(*page) : nullptr;
    window_.set_title(p && !p->chrome.title.empty() ? p->chrome.title : options_.window.title);
}

} // namespace orvel
