/*
 * Shows alerts as GTK message dialogs and brings their answers together on one path. open() builds
 * the dialog, files an Entry under a new id and connects the signals. A button, Escape, the close
 * button and end() lead to the dialog's response signal and from there to answered(), which drops
 * the entry, destroys the dialog and calls the caller's handler. Ids count up from 1, which leaves
 * 0 for beginSheet() to say that no sheet was opened.
 */
#include "OrvelCore/Platform/Linux/LinuxDialogs.h"

#include "OrvelCore/Platform/Linux/WidgetSnapshot.h"

#include <gtk/gtk.h>

namespace orvel {

namespace {

// The dialog's window as the probe pictures it.
class DialogWindow final : public Window {
public:
    explicit DialogWindow(GtkWidget* dialog) : dialog_(dialog) {}
    void present() override { gtk_window_present(GTK_WINDOW(dialog_)); }
    void hide() override { gtk_widget_set_visible(dialog_, FALSE); }
    bool isVisible() const override { return gtk_widget_get_visible(dialog_); }
    void setTitle(const std::string& title) override { gtk_window_set_title(GTK_WINDOW(dialog_), title.c_str()); }
    void onClosed(std::function<void()>) override {}
    std::optional<std::string> snapshot() override { return pictureOfWidget(dialog_); }

private:
    // Borrowed: the host destroys the dialog, not this wrapper.
    GtkWidget* dialog_;
};

struct Callback {
    std::function<void()> fn;
};

} // namespace

// The signal handlers hold a plain pointer to this, so it lives behind a unique_ptr: its address
// stays the same when ownership moves into the map and out again.
struct GtkDialogHost::Entry {
    GtkWidget* dialog = nullptr;
    // Null for showModal(), which is how isSheet() tells the two kinds apart.
    GtkWindow* parent = nullptr;
    std::function<void(int)> response;
    std::optional<int> dismiss;
    std::unique_ptr<DialogWindow> window;
    GtkDialogHost* host = nullptr;
    Id id = 0;
};

GtkDialogHost::GtkDialogHost() : alive_(std::make_shared<bool>(true)) {}

GtkDialogHost::~GtkDialogHost()
{
    *alive_ = false;
    // Alerts still open go unanswered: destroying a dialog sends no response, so their handlers
    // are not called.
    for (auto& [id, entry] : entries_)
        gtk_window_destroy(GTK_WINDOW(entry->dialog));
}

DialogHost::Id GtkDialogHost::open(GtkWindow* parent, const Alert& alert, std::function<void(int)> response)
{
    // The texts go in as format arguments: never as format or markup.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                               alert.message.c_str());
    if (!alert.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvel");
    for (const auto& [title, code] : alert.buttons)
        gtk_dialog_add_button(GTK_DIALOG(dialog), title.c_str(), code);
    // The first button is the default one: with codes 1 and 0 in that order, Enter answers 1
    // unless another button has the focus.
    if (!alert.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), alert.buttons.front().second);
    gtk_window_set_deletable(GTK_WINDOW(dialog), alert.dismissResponse.has_value());

    const Id id = next_++;
    auto entry = std::make_unique<Entry>();
    entry->dialog = dialog;
    entry->parent = parent;
    entry->response = std::move(response);
    entry->dismiss = alert.dismissResponse;
    entry->window = std::make_unique<DialogWindow>(dialog);
    entry->host = this;
    entry->id = id;
    Entry* raw = entry.get();
    entries_[id] = std::move(entry);

    // Escape and the close button: the dismiss answer, or nothing.
    g_signal_connect(dialog, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         auto* e = static_cast<Entry*>(data);
                         // The response runs answered() at once, which frees e, so e must not be
                         // touched after this.
                         if (e->dismiss)
                             gtk_dialog_response(GTK_DIALOG(e->dialog), *e->dismiss);
                         // TRUE stops GTK's own handling, which would destroy the dialog behind
                         // the host's back; without a dismiss answer the alert simply stays open.
                         return TRUE;
                     }),
                     raw);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int code, gpointer data) {
                         auto* e = static_cast<Entry*>(data);
                         // This code can also come in through end(), so it is turned into the
                         // dismiss answer here too, or ignored without one.
                         if (code == GTK_RESPONSE_DELETE_EVENT) {
                             if (!e->dismiss)
                                 return;
                             code = *e->dismiss;
                         }
                         e->host->answered(e->id, code);
                     }),
                     raw);
    gtk_window_present(GTK_WINDOW(dialog));
    return id;
}

void GtkDialogHost::answered(Id id, int response)
{
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    // The entry leaves the map and the dialog is destroyed before the handler runs, so inside the
    // handler isOpen(id) is false and a new sheet can be attached to the same window. A second
    // response for the id finds nothing.
    std::unique_ptr<Entry> entry = std::move(it->second);
    entries_.erase(it);
    gtk_window_destroy(GTK_WINDOW(entry->dialog));
    if (entry->response)
        entry->response(response);
}

DialogHost::Id GtkDialogHost::showModal(const Alert& alert, std::function<void(int)> response)
{
    return open(nullptr, alert, std::move(response));
}

DialogHost::Id GtkDialogHost::beginSheet(Window& parent, const Alert& alert, std::function<void(int)> response)
{
    auto* backed = dynamic_cast<GtkBackedWindow*>(&parent);
    GtkWindow* window = backed ? backed->gtkWindow() : nullptr;
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window)))
        return 0;
    // Any visible modal window attached to it (ours or a page's panel) is a
    // sheet already.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* other = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        const bool attached = gtk_window_get_transient_for(other) == window && gtk_window_get_modal(other)
                              && gtk_widget_get_visible(GTK_WIDGET(other));
        // The list model returned a reference of its own, which must be dropped before either way
        // out of the loop body.
        g_object_unref(other);
        if (attached)
            return 0;
    }
    return open(window, alert, std::move(response));
}

void GtkDialogHost::end(Id id, int response)
{
    // Goes through the response signal, so the caller's handler runs as it would for a click; an
    // id already answered is ignored.
    auto it = entries_.find(id);
    if (it != entries_.end())
        gtk_dialog_response(GTK_DIALOG(it->second->dialog), response);
}

bool GtkDialogHost::isOpen(Id id) const { return entries_.count(id) > 0; }

bool GtkDialogHost::isSheet(Id id) const
{
    auto it = entries_.find(id);
    return it != entries_.end() && it->second->parent != nullptr;
}

void GtkDialogHost::bringForward(Id id)
{
    auto it = entries_.find(id);
    if (it == entries_.end())
        return;
    // Parent first, so that the dialog ends up in front with the focus.
    if (it->second->parent)
        gtk_window_present(it->second->parent);
    gtk_window_present(GTK_WINDOW(it->second->dialog));
}

Window* GtkDialogHost::window(Id id)
{
    auto it = entries_.find(id);
    // Owned by the entry: the pointer is good until the dialog is answered or the host goes.
    return it == entries_.end() ? nullptr : it->second->window.get();
}

void GtkDialogHost::watchKey(Window& window, std::function<void()> handler)
{
    auto* backed = dynamic_cast<GtkBackedWindow*>(&window);
    if (!backed || !backed->gtkWindow())
        return;
    // The property changes both ways, so the handler is called on becoming active and not on
    // losing it. The connection lasts as long as the window, and the closure's notifier frees the
    // Callback with it.
    g_signal_connect_data(backed->gtkWindow(), "notify::is-active",
                          G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer data) {
                              if (gtk_window_is_active(w))
                                  static_cast<Callback*>(data)->fn();
                          }),
                          new Callback{std::move(handler)},
                          [](gpointer data, GClosure*) { delete static_cast<Callback*>(data); }, GConnectFlags(0));
}

} // namespace orvel
