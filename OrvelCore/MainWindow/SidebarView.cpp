// The sidebar of the main window in GTK: the menu's sections, the recent
// chats and the account row with its menu. It holds no state of its own: it
// redraws from the model whenever the model changes.

#include "OrvelCore/MainWindow/SidebarView.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/MainWindow/MainWindowViews.h"

#include <gtkmm.h>

#include <map>

namespace orvel {

// ---------------------------------------------------------------------------
// Texts

std::optional<std::string> SidebarText::unreadLine(int64_t unread)
{
    if (unread < 1)
        return std::nullopt;
    return std::to_string(unread) + " new notification" + (unread == 1 ? "" : "s");
}

std::optional<std::string> SidebarText::badge(int64_t unread)
{
    if (unread < 1)
        return std::nullopt;
    return unread < 100 ? std::to_string(unread) : std::string("99+");
}

std::string SidebarText::avatarInitial(const std::string& name, const std::string& email)
{
    const std::string& source = name.empty() ? email : name;
    if (source.empty())
        return "";
    std::string first = SidebarModel::prefixCharacters(source, 1);
    if (!g_utf8_validate(first.c_str(), static_cast<gssize>(first.size()), nullptr))
        return first;
    char* upper = g_utf8_strup(first.c_str(), static_cast<gssize>(first.size()));
    std::string out = upper ? upper : first;
    g_free(upper);
    return out;
}

std::string SidebarText::accountTooltip(int64_t unread)
{
    auto line = unreadLine(unread);
    return line ? "Your account: " + *line : std::string("Your account");
}

std::string SidebarText::accountLabel(int64_t unread)
{
    auto line = unreadLine(unread);
    return line ? "Your account, " + *line : std::string("Your account");
}

std::vector<SidebarText::MenuEntry> SidebarText::accountMenu(const SidebarModel& model)
{
    std::vector<MenuEntry> entries;
    if (!model.email().empty()) {
        entries.push_back({MenuEntry::Kind::email, model.email(), "", "", std::nullopt});
        entries.push_back({MenuEntry::Kind::separator, "", "", "", std::nullopt});
    }
    for (const auto& item : model.shownYou()) {
        std::optional<int64_t> count;
        if (item.id == "/notifications" && model.unread() >= 1)
            count = model.unread();
        entries.push_back({MenuEntry::Kind::item, item.title, item.id, item.glyph, count});
    }
    entries.push_back({MenuEntry::Kind::separator, "", "", "", std::nullopt});
    entries.push_back({MenuEntry::Kind::settings, "App Settings\u2026", "", "", std::nullopt});
    entries.push_back({MenuEntry::Kind::signOut, "Sign Out", "", "", std::nullopt});
    return entries;
}

namespace {

// Until the line-icon set is drawn by the shell, the desktop theme's
// symbolic icons stand in for the glyphs.
const char* themeIcon(const std::string& glyph)
{
    static const std::map<std::string, const char*> icons{
        {"house", "go-home-symbolic"},
        {"sun", "weather-clear-symbolic"},
        {"calendar-range", "x-office-calendar-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"sunrise", "weather-few-clouds-symbolic"},
        {"school", "applications-science-symbolic"},
        {"file-text", "text-x-generic-symbolic"},
        {"folder-open", "folder-open-symbolic"},
        {"flask-conical", "applications-science-symbolic"},
        {"compass", "find-location-symbolic"},
        {"target", "emblem-ok-symbolic"},
        {"repeat", "media-playlist-repeat-symbolic"},
        {"book-open", "accessories-dictionary-symbolic"},
        {"briefcase", "emblem-documents-symbolic"},
        {"messages-square", "chat-message-new-symbolic"},
        {"microscope", "system-search-symbolic"},
        {"hand-coins", "emblem-favorite-symbolic"},
        {"graduation-cap", "accessories-dictionary-symbolic"},
        {"bell", "preferences-system-notifications-symbolic"},
        {"receipt-text", "document-open-recent-symbolic"},
        {"plug", "network-wired-symbolic"},
        {"gift", "emblem-favorite-symbolic"},
        {"user", "avatar-default-symbolic"},
        {"settings", "emblem-system-symbolic"},
        {"shield", "dialog-password-symbolic"},
        {"message-square", "chat-message-new-symbolic"},
        {"history", "document-open-recent-symbolic"},
    };
    auto it = icons.find(glyph);
    return it == icons.end() ? "text-x-generic-symbolic" : it->second;
}

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label)
{
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

void installStyle()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    auto css = Gtk::CssProvider::create();
    css->load_from_data(R"(
        .orvel-sidebar { font-family: "Geist", sans-serif; }
        .orvel-sidebar-header { font-family: "Geist"; font-weight: 600; font-size: 10.5px; letter-spacing: 1.4px;
                                opacity: 0.6; margin: 10px 8px 2px 8px; }
        .orvel-sidebar-row { font-family: "Geist"; font-weight: 500; font-size: 13px; }
        .orvel-sidebar-secondary { opacity: 0.6; }
        .orvel-account { padding: 4px; }
        .orvel-avatar { background-color: #5b4bdb; color: white; border-radius: 13px; font-weight: 600;
                        font-size: 12px; min-width: 26px; min-height: 26px; }
        .orvel-account-name { font-weight: 600; font-size: 12.5px; }
        .orvel-account-email { font-size: 10.5px; opacity: 0.6; }
        .orvel-badge { background-color: #5b4bdb; color: white; border-radius: 8px; padding: 0 6px;
                       min-width: 18px; min-height: 16px; font-weight: 600; font-size: 10.5px;
                       font-feature-settings: "tnum"; }
        .orvel-chevron { opacity: 0.4; }
    )");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

Gtk::Widget* rowContent(const std::string& title, const std::string& glyph, bool secondary = false)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    box->set_valign(Gtk::Align::CENTER);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(themeIcon(glyph));
    icon->set_pixel_size(16);
    setAccessibleLabel(*icon, glyph);
    auto* label = Gtk::make_managed<Gtk::Label>(title);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_single_line_mode(true);
    label->set_xalign(0);
    label->add_css_class("orvel-sidebar-row");
    if (secondary)
        box->add_css_class("orvel-sidebar-secondary");
    box->append(*icon);
    box->append(*label);
    return box;
}

class SidebarView final : public NativeView {
public:
    explicit SidebarView(SidebarModel& model) : model_(model), alive_(std::make_shared<bool>(true))
    {
        installStyle();
        root_.add_css_class("orvel-sidebar");
        root_.set_name("sidebar");
        list_.add_css_class("navigation-sidebar");
        list_.set_selection_mode(Gtk::SelectionMode::SINGLE);
        // Only a click (or Enter) chooses a row: the list also moves its
        // selection by itself (focus, rebuilds), and that must not open pages.
        list_.set_activate_on_single_click(true);
        list_.signal_row_activated().connect([this](Gtk::ListBoxRow* row) { rowActivated(row); });
        scroller_.set_child(list_);
        scroller_.set_vexpand(true);
        scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        root_.append(scroller_);
        root_.append(separator_);

        account_.add_css_class("flat");
        account_.add_css_class("orvel-account");
        account_.set_name("sidebar-account");
        account_.set_margin_start(12);
        account_.set_margin_end(12);
        account_.set_margin_top(10);
        account_.set_margin_bottom(10);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        avatar_.add_css_class("orvel-avatar");
        avatar_.set_valign(Gtk::Align::CENTER);
        box->append(avatar_);
        auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
        lines->set_valign(Gtk::Align::CENTER);
        name_.add_css_class("orvel-account-name");
        name_.set_xalign(0);
        name_.set_ellipsize(Pango::EllipsizeMode::END);
        email_.add_css_class("orvel-account-email");
        email_.set_xalign(0);
        email_.set_ellipsize(Pango::EllipsizeMode::END);
        lines->append(name_);
        lines->append(email_);
        lines->set_hexpand(true);
        box->append(*lines);
        badge_.add_css_class("orvel-badge");
        badge_.set_valign(Gtk::Align::CENTER);
        badge_.set_name("sidebar-badge");
        box->append(badge_);
        chevron_.set_from_icon_name("pan-up-symbolic");
        chevron_.set_pixel_size(9);
        chevron_.add_css_class("orvel-chevron");
        box->append(chevron_);
        account_.set_child(*box);
        account_.signal_clicked().connect([this] { showAccountMenu(); });
        root_.append(account_);

        menu_.set_parent(account_);
        menu_.set_has_arrow(false);
        menu_.set_position(Gtk::PositionType::TOP);
        menu_.set_name("account-menu");

        std::weak_ptr<bool> alive = alive_;
        model_.changed.connect([this, alive] {
            if (auto a = alive.lock(); a && *a)
                redraw();
        });
        redraw();
    }
    ~SidebarView() override
    {
        *alive_ = false;
        menu_.unparent();
    }

    void* nativeWidget() override { return root_.gobj(); }
    int listRows() override
    {
        int rows = 0;
        while (list_.get_row_at_index(rows))
            ++rows;
        return rows;
    }

private:
    void redraw()
    {
        updating_ = true;
        while (auto* row = list_.get_row_at_index(0))
            list_.remove(*row);
        rowIDs_.clear();
        for (const auto& group : model_.shownGroups()) {
            if (group.title)
                addHeader(*group.title);
            for (const auto& item : group.items)
                addRow(item.id, rowContent(item.title, item.glyph), std::nullopt);
        }
        if (!model_.chats().empty()) {
            addHeader("Recent chats");
            for (const auto& chat : model_.chats())
                addRow("chat:" + chat.id, rowContent(chat.title, "message-square"), chat.title);
            addRow(SidebarModel::allChatsID, rowContent("All Chats\u2026", "history", true), std::nullopt);
        }
        selectCurrent();
        updating_ = false;

        std::string initial = SidebarText::avatarInitial(model_.name(), model_.email());
        avatar_.set_text(initial);
        name_.set_text(model_.name().empty() ? "Your account" : model_.name());
        email_.set_text(model_.email());
        email_.set_visible(!model_.email().empty());
        auto badge = SidebarText::badge(model_.unread());
        badge_.set_text(badge.value_or(""));
        badge_.set_visible(badge.has_value());
        account_.set_tooltip_text(SidebarText::accountTooltip(model_.unread()));
        setAccessibleLabel(account_, SidebarText::accountLabel(model_.unread()));
    }

    void addHeader(const std::string& title)
    {
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_selectable(false);
        row->set_activatable(false);
        auto* label = Gtk::make_managed<Gtk::Label>(Glib::ustring(title).uppercase());
        label->set_xalign(0);
        label->add_css_class("orvel-sidebar-header");
        row->set_child(*label);
        list_.append(*row);
    }

    void addRow(const std::string& id, Gtk::Widget* content, const std::optional<std::string>& tooltip)
    {
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_child(*content);
        row->set_name("row:" + id);
        if (tooltip)
            row->set_tooltip_text(*tooltip);
        rowIDs_[row] = id;
        list_.append(*row);
    }

    void selectCurrent()
    {
        Gtk::ListBoxRow* target = nullptr;
        if (auto selection = model_.selection())
            for (auto& [row, id] : rowIDs_)
                if (id == *selection)
                    target = row;
        if (target)
            list_.select_row(*target);
        else
            list_.unselect_all();
    }

    void rowActivated(Gtk::ListBoxRow* row)
    {
        if (updating_ || !row)
            return;
        choose(row);
    }

    void choose(Gtk::ListBoxRow* row)
    {
        auto it = rowIDs_.find(row);
        if (it == rowIDs_.end())
            return;
        std::string id = it->second;
        // The model decides what stays selected; the list follows it after
        // this signal has returned.
        std::weak_ptr<bool> alive = alive_;
        Glib::signal_idle().connect_once([this, alive, id] {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            model_.choose(id);
            updating_ = true;
            selectCurrent();
            updating_ = false;
        });
    }

    void showAccountMenu()
    {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
        box->set_size_request(220, -1);
        for (const auto& entry : SidebarText::accountMenu(model_)) {
            using Kind = SidebarText::MenuEntry::Kind;
            if (entry.kind == Kind::separator) {
                auto* line = Gtk::make_managed<Gtk::Separator>();
                line->set_margin_top(4);
                line->set_margin_bottom(4);
                box->append(*line);
                continue;
            }
            if (entry.kind == Kind::email) {
                auto* label = Gtk::make_managed<Gtk::Label>(entry.title);
                label->set_xalign(0);
                label->set_sensitive(false);
                label->set_margin_start(10);
                label->set_margin_top(4);
                label->set_margin_bottom(4);
                box->append(*label);
                continue;
            }
            auto* button = Gtk::make_managed<Gtk::Button>();
            button->add_css_class("flat");
            auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            if (entry.kind == Kind::item) {
                auto* icon = Gtk::make_managed<Gtk::Image>();
                icon->set_from_icon_name(themeIcon(entry.glyph));
                icon->set_pixel_size(16);
                content->append(*icon);
            }
            auto* label = Gtk::make_managed<Gtk::Label>(entry.title);
            label->set_xalign(0);
            label->set_hexpand(true);
            content->append(*label);
            if (entry.badge) {
                auto* badge = Gtk::make_managed<Gtk::Label>(std::to_string(*entry.badge));
                badge->add_css_class("orvel-badge");
                content->append(*badge);
            }
            button->set_child(*content);
            button->set_name(entry.kind == Kind::item       ? "menu:" + entry.id
                             : entry.kind == Kind::settings ? std::string("menu:settings")
                                                            : std::string("menu:signOut"));
            std::weak_ptr<bool> alive = alive_;
            button->signal_clicked().connect([this, alive, entry] {
                auto a = alive.lock();
                if (!a || !*a)
                    return;
                menu_.popdown();
                if (entry.kind == SidebarText::MenuEntry::Kind::item)
                    model_.choose(entry.id);
                else if (entry.kind == SidebarText::MenuEntry::Kind::settings && model_.onSettings)
                    model_.onSettings();
                else if (entry.kind == SidebarText::MenuEntry::Kind::signOut && model_.onSignOut)
                    model_.onSignOut();
            });
            box->append(*button);
        }
        menu_.set_child(*box);
        menu_.popup();
    }

    SidebarModel& model_;
    std::shared_ptr<bool> alive_;
    Gtk::Box root_{Gtk::Orientation::VERTICAL, 0};
    Gtk::ScrolledWindow scroller_;
    Gtk::ListBox list_;
    Gtk::Separator separator_;
    Gtk::Button account_;
    Gtk::Label avatar_;
    Gtk::Label name_;
    Gtk::Label email_;
    Gtk::Label badge_;
    Gtk::Image chevron_;
    Gtk::Popover menu_;
    std::map<Gtk::ListBoxRow*, std::string> rowIDs_;
    bool updating_ = false;
};

class GtkMainWindowViews final : public MainWindowViews {
public:
    std::unique_ptr<NativeView> makeSidebar(SidebarModel& model) override
    {
        return std::make_unique<SidebarView>(model);
    }
    std::unique_ptr<NativeView> makeSignIn(AccountController& account) override
    {
        return makeGtkSignInScreen(account);
    }
};

} // namespace

std::unique_ptr<MainWindowViews> makeGtkMainWindowViews() { return std::make_unique<GtkMainWindowViews>(); }

} // namespace orvel
