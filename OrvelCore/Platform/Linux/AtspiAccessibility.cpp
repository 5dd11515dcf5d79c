#include "OrvelCore/Platform/Linux/AtspiAccessibility.h"

#include "OrvelCore/Foundation/Worker.h"

#include <atspi/atspi.h>

namespace orvel {

namespace {

AxRole roleFor(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_FRAME:
        return AxRole::frame;
    case ATSPI_ROLE_WINDOW:
        return AxRole::window;
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
        return AxRole::dialog;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
        return AxRole::panel;
    case ATSPI_ROLE_LABEL:
        return AxRole::label;
    case ATSPI_ROLE_STATIC:
        return AxRole::staticText;
    case ATSPI_ROLE_TEXT:
        return AxRole::text;
    case ATSPI_ROLE_ENTRY:
        return AxRole::entry;
    case ATSPI_ROLE_HEADING:
        return AxRole::heading;
    case ATSPI_ROLE_LINK:
        return AxRole::link;
    case ATSPI_ROLE_TABLE_CELL:
        return AxRole::tableCell;
    case ATSPI_ROLE_LIST_ITEM:
        return AxRole::listItem;
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return AxRole::documentText;
    case ATSPI_ROLE_PARAGRAPH:
        return AxRole::paragraph;
    case ATSPI_ROLE_SECTION:
        return AxRole::section;
    case ATSPI_ROLE_CAPTION:
        return AxRole::caption;
    case ATSPI_ROLE_BLOCK_QUOTE:
        return AxRole::blockQuote;
    case ATSPI_ROLE_DOCUMENT_WEB:
        return AxRole::documentWeb;
    case ATSPI_ROLE_DOCUMENT_FRAME:
        return AxRole::documentFrame;
    case ATSPI_ROLE_MENU_BAR:
        return AxRole::menuBar;
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
        return AxRole::menu;
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return AxRole::menuItem;
    case ATSPI_ROLE_CHECK_MENU_ITEM:
        return AxRole::checkMenuItem;
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return AxRole::radioMenuItem;
    case ATSPI_ROLE_TOOL_BAR:
        return AxRole::toolBar;
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return AxRole::pageTabList;
    case ATSPI_ROLE_SCROLL_BAR:
        return AxRole::scrollBar;
    case ATSPI_ROLE_PUSH_BUTTON:
        return AxRole::pushButton;
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return AxRole::toggleButton;
    case ATSPI_ROLE_COMBO_BOX:
        return AxRole::comboBox;
    case ATSPI_ROLE_CHECK_BOX:
        return AxRole::checkBox;
    case ATSPI_ROLE_RADIO_BUTTON:
        return AxRole::radioButton;
    case ATSPI_ROLE_SLIDER:
        return AxRole::slider;
    case ATSPI_ROLE_SPIN_BUTTON:
        return AxRole::spinButton;
    case ATSPI_ROLE_IMAGE:
        return AxRole::image;
    case ATSPI_ROLE_ICON:
        return AxRole::icon;
    case ATSPI_ROLE_SEPARATOR:
        return AxRole::separator;
    case ATSPI_ROLE_PASSWORD_TEXT:
        return AxRole::passwordText;
    default:
        return AxRole::other;
    }
}

std::optional<std::string> taken(gchar* text)
{
    if (!text)
        return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
}

// Removes U+FFFC, which stands for embedded objects in a text.
std::string withoutObjects(std::string text)
{
    static const std::string mark = "\xEF\xBF\xBC";
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
        text.erase(at, mark.size());
    return text;
}

class AtspiNode final : public AxNode {
public:
    explicit AtspiNode(AtspiAccessible* accessible) : a_(accessible) {}
    ~AtspiNode() override
    {
        if (states_)
            g_object_unref(states_);
        g_object_unref(a_);
    }
    AtspiNode(const AtspiNode&) = delete;
    AtspiNode& operator=(const AtspiNode&) = delete;

    std::unique_ptr<AxNode> childAtPoint(int x, int y) override
    {
        AtspiComponent* component = atspi_accessible_get_component_iface(a_);
        if (!component)
            return nullptr;
        GError* error = nullptr;
        // GTK answers window coordinates only; screen ones come back
        // relative to the window anyway.
        AtspiAccessible* child = atspi_component_get_accessible_at_point(component, x, y, ATSPI_COORD_TYPE_WINDOW, &error);
        g_object_unref(component);
        g_clear_error(&error);
        if (child && child != a_)
            return std::make_unique<AtspiNode>(child);
        if (child)
            g_object_unref(child);
        // The toolkit's hit test lands on the deepest widget, which may not
        // be exposed (a button's own label): then the exposed child whose
        // box holds the point, the top-most (last) one first.
        const gint count = std::min(atspi_accessible_get_child_count(a_, &error), 512);
        g_clear_error(&error);
        for (gint i = count - 1; i >= 0; --i) {
            AtspiAccessible* candidate = atspi_accessible_get_child_at_index(a_, i, &error);
            g_clear_error(&error);
            if (!candidate)
                continue;
            bool hit = false;
            if (AtspiComponent* box = atspi_accessible_get_component_iface(candidate)) {
                if (AtspiRect* r = atspi_component_get_extents(box, ATSPI_COORD_TYPE_WINDOW, &error)) {
                    hit = x >= r->x && y >= r->y && x < r->x + r->width && y < r->y + r->height;
                    g_free(r);
                }
                g_clear_error(&error);
                g_object_unref(box);
            }
            if (hit)
                return std::make_unique<AtspiNode>(candidate);
            g_object_unref(candidate);
        }
        return nullptr;
    }

    AxRole role() override
    {
        if (!role_) {
            GError* error = nullptr;
            AtspiRole role = atspi_accessible_get_role(a_, &error);
            if (error) {
                g_error_free(error);
                role = ATSPI_ROLE_INVALID;
            }
            role_ = roleFor(role);
        }
        return *role_;
    }
    std::optional<std::string> name() override
    {
        GError* error = nullptr;
        auto out = taken(atspi_accessible_get_name(a_, &error));
        if (error)
            g_error_free(error);
        return out;
    }
    std::optional<std::string> description() override
    {
        GError* error = nullptr;
        auto out = taken(atspi_accessible_get_description(a_, &error));
        if (error)
            g_error_free(error);
        return out;
    }
    std::optional<std::string> text() override
    {
        if (role() == AxRole::passwordText)
            return std::nullopt;
        AtspiText* text = atspi_accessible_get_text_iface(a_);
        if (!text)
            return std::nullopt;
        GError* error = nullptr;
        const gint count = atspi_text_get_character_count(text, &error);
        std::optional<std::string> out;
        if (!error && count > 0) {
            // An end of -1 gives nothing on some toolkits: ask for the count.
            out = taken(atspi_text_get_text(text, 0, count, &error));
        }
        if (error)
            g_error_free(error);
        g_object_unref(text);
        if (out)
            out = withoutObjects(*out);
        return out;
    }
    std::optional<std::string> selectedText() override
    {
        if (role() == AxRole::passwordText)
            return std::nullopt;
        AtspiText* text = atspi_accessible_get_text_iface(a_);
        if (!text)
            return std::nullopt;
        GError* error = nullptr;
        std::optional<std::string> out;
        if (atspi_text_get_n_selections(text, &error) > 0 && !error) {
            AtspiRange* range = atspi_text_get_selection(text, 0, &error);
            if (range && !error && range->end_offset > range->start_offset)
                out = taken(atspi_text_get_text(text, range->start_offset, range->end_offset, &error));
            if (range)
                g_free(range);
        }
        if (error)
            g_error_free(error);
        g_object_unref(text);
        if (out)
            out = withoutObjects(*out);
        return out;
    }
    std::optional<std::string> documentURL() override
    {
        AtspiDocument* document = atspi_accessible_get_document_iface(a_);
        if (!document)
            return std::nullopt;
        std::optional<std::string> out;
        for (const char* key : {"DocURL", "URI"}) {
            GError* error = nullptr;
            out = taken(atspi_document_get_document_attribute_value(document, const_cast<gchar*>(key), &error));
            if (error)
                g_error_free(error);
            if (out && !out->empty())
                break;
            out.reset();
        }
        g_object_unref(document);
        return out;
    }
    bool isActive() override { return has(ATSPI_STATE_ACTIVE); }
    bool isShowing() override { return has(ATSPI_STATE_SHOWING); }
    bool isVisible() override { return has(ATSPI_STATE_VISIBLE) || has(ATSPI_STATE_SHOWING); }
    bool isFocused() override { return has(ATSPI_STATE_FOCUSED); }
    bool isDefault() override { return has(ATSPI_STATE_IS_DEFAULT); }
    int childCount() override
    {
        GError* error = nullptr;
        const gint count = atspi_accessible_get_child_count(a_, &error);
        if (error) {
            g_error_free(error);
            return 0;
        }
        return count;
    }
    std::unique_ptr<AxNode> child(int index) override
    {
        GError* error = nullptr;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(a_, index, &error);
        if (error) {
            g_error_free(error);
            if (child)
                g_object_unref(child);
            return nullptr;
        }
        return child ? std::make_unique<AtspiNode>(child) : nullptr;
    }

private:
    // One request for the states of an element, however many of them a
    // search asks about: the node lives for one job only.
    bool has(AtspiStateType state)
    {
        if (!states_)
            states_ = atspi_accessible_get_state_set(a_);
        return states_ && atspi_state_set_contains(states_, state);
    }

    AtspiAccessible* a_;
    AtspiStateSet* states_ = nullptr;
    std::optional<AxRole> role_;
};

} // namespace

namespace {

struct AtspiThread {
    Worker worker{"orvel-atspi"};
    GMainContext* context = nullptr;
    bool ready = false; // used on the worker only

    AtspiThread()
    {
        worker.post([this] {
            // libatspi's connection belongs to this thread's own main
            // context, never to the program's main loop.
            context = g_main_context_new();
            g_main_context_push_thread_default(context);
            atspi_set_main_context(context);
            ready = atspi_init() >= 0;
            atspi_set_timeout(1500, 5000);
        });
    }
};

// Made on first use and never destroyed: the thread waits idle at exit.
AtspiThread& atspiThread()
{
    static AtspiThread* thread = new AtspiThread;
    return *thread;
}

} // namespace

Task<void> AtspiAccessibility::withWindows(int pid, std::function<void(std::vector<std::unique_ptr<AxNode>>&)> job)
{
    // The job is named before the co_await: temporaries inside a co_await
    // expression are not safe with this compiler.
    AtspiThread& state = atspiThread();
    auto work = [&state, pid, job = std::move(job)] {
        std::vector<std::unique_ptr<AxNode>> windows;
        if (state.ready) {
            // Signals queued since the last call.
            while (g_main_context_iteration(state.context, FALSE)) {
            }
            AtspiAccessible* desktop = atspi_get_desktop(0);
            GError* error = nullptr;
            const gint count = desktop ? atspi_accessible_get_child_count(desktop, &error) : 0;
            if (error) {
                g_error_free(error);
                error = nullptr;
            }
            for (gint i = 0; i < count; ++i) {
                AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
                if (error) {
                    g_error_free(error);
                    error = nullptr;
                    continue;
                }
                if (!app)
                    continue;
                const guint appPid = atspi_accessible_get_process_id(app, &error);
                if (error) {
                    g_error_free(error);
                    error = nullptr;
                }
                if (static_cast<int>(appPid) == pid) {
                    atspi_accessible_clear_cache(app);
                    AtspiNode node(app); // takes the reference
                    windows = node.children();
                    job(windows);
                    windows.clear();
                    if (desktop)
                        g_object_unref(desktop);
                    return;
                }
                g_object_unref(app);
            }
            if (desktop)
                g_object_unref(desktop);
        }
        job(windows);
    };
    co_await state.worker.run(std::move(work));
}

} // namespace orvel
