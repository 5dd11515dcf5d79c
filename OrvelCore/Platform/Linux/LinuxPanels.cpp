/*
 * Shows message and file dialogs and turns GTK's signal callbacks into answers that a coroutine
 * awaits. Both methods follow the same path: build the dialog, put a completion on the heap for
 * the signal handlers, keep a copy in the coroutine, show the dialog and suspend. A handler later
 * resolves the completion from the main loop and frees the heap state.
 */
#include "OrvelCore/Platform/Linux/LinuxPanels.h"

#include "OrvelCore/Platform/Linux/LinuxDialogs.h"
#include "OrvelCore/Platform/Window.h"

#include <gtk/gtk.h>

#include <memory>

namespace orvel {

// The cast goes sideways, from one base class to another, so it works for a window class that
// derives from both. A null `window` gives nullptr.
GtkWindow* gtkWindowOf(Window* window)
{
    auto* native = dynamic_cast<GtkBackedWindow*>(window);
    return native ? native->gtkWindow() : nullptr;
}

namespace {

struct OpenDialog {
    Completion<PanelAnswer> done;
    GtkWidget* field = nullptr;
};

} // namespace

Task<PanelAnswer> LinuxPanels::run(MessagePanel panel, Window* window)
{
    GtkWindow* parent = gtkWindowOf(window);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", panel.title.c_str());
    if (!panel.message.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", panel.message.c_str());
    // The response id is the button's index, so with "Save" and "Cancel" a click on "Cancel"
    // answers 1.
    for (size_t i = 0; i < panel.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), panel.buttons[i].c_str(), static_cast<int>(i));
    if (!panel.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

    auto* open = new OpenDialog;
    // The coroutine awaits its own copy because the "destroy" handler deletes `open`.
    Completion<PanelAnswer> done = open->done;
    if (panel.field) {
        GtkWidget* field = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(field), panel.field->c_str());
        gtk_widget_set_size_request(field, panel.fieldWidth, panel.fieldHeight);
        // Enter in the field answers with the default response, which is button 0.
        gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), field);
        open->field = field;
    }
    G_GNUC_END_IGNORE_DEPRECATIONS

    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* open = static_cast<OpenDialog*>(data);
        PanelAnswer answer;
        // GTK's own responses are negative: closing the dialog gives -4, which becomes -1, no
        // button.
        answer.button = response >= 0 ? response : -1;
        if (open->field)
            answer.text = gtk_editable_get_text(GTK_EDITABLE(open->field));
        // Resolve comes before destroy, which emits "destroy": that handler resolves with an empty
        // answer and frees `open`. The field's text must be read by then too.
        open->done.resolve(std::move(answer));
        gtk_window_destroy(GTK_WINDOW(d));
    }), open);
    // Destroyed without an answer (its window closed): dismissed.
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* open = static_cast<OpenDialog*>(data);
        open->done.resolve(PanelAnswer{});
        delete open;
    }), open);
    gtk_window_present(GTK_WINDOW(dialog));
    co_return co_await done;
}

Task<std::optional<std::vector<std::string>>> LinuxPanels::openFiles(OpenPanelOptions options, Window* window)
{
    GtkWindow* parent = gtkWindowOf(window);
    // A GTK chooser picks either files or folders, so allowing directories means that folders are
    // chosen instead of files.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Open", parent, options.allowsDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "Open", "Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.allowsMultiple);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

    auto* done = new Completion<std::optional<std::vector<std::string>>>;
    Completion<std::optional<std::vector<std::string>>> result = *done;
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
        std::unique_ptr<Completion<std::optional<std::vector<std::string>>>> done(
            static_cast<Completion<std::optional<std::vector<std::string>>>*>(data));
        // Stays empty unless the user accepts, so a cancelled panel differs from an accepted one
        // with an empty list.
        std::optional<std::vector<std::string>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
            G_GNUC_END_IGNORE_DEPRECATIONS
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                auto* file = G_FILE(g_list_model_get_item(files, i));
                // A file without a local path gives null and is left out.
                if (char* path = g_file_get_path(file)) {
                    chosen->emplace_back(path);
                    g_free(path);
                }
                g_object_unref(file);
            }
            g_object_unref(files);
        }
        done->resolve(std::move(chosen));
        g_object_unref(d);
    }), done);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    co_return co_await result;
}

} // namespace orvel
