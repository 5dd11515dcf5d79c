// The sidebar of the main window in GTK: the menu's sections, the recent
// chats and the account row with its menu. It holds no state of its own: it
// redraws from the model whenever the model changes.

#include "OrvelCore/MainWindow/SidebarView.h"

#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/MainWindow/MainWindowViews.h"

#include "OrvelCore/Shell/Brand.h"
#include "OrvelCore/Shell/BrandStyle.h"
#include "OrvelCore/Shell/LucideIcon.h"

#include <gtkmm.h>

#include <map>
#include <sstream>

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

// Takes a whole cluster, so an accented letter written as two code points stays together. Without
// a name or an e-mail the avatar is blank.
std::string SidebarText::avatarInitial(const std::string& name, const std::string& email)
{
    const std::string& source = name.empty() ? email : name;
    if (source.empty())
        return "";
    std::string first = SidebarModel::prefixCharacters(source, 1);
    // Invalid text is cut by bytes in prefixCharacters, so this may be a lone byte, which
    // g_utf8_strup must not be given.
    if (!g_utf8_validate(first.c_str(), static_cast<gssize>(first.size()), nullptr))
        return first;
    // Upper-casing can lengthen the text: "ß" becomes "SS". Hence the result is a string of any
    // length, not one character.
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

// The order here is the order on screen. The e-mail and its separator come and go together, so the
// menu never opens with a bare line.
std::vector<SidebarText::MenuEntry> SidebarText::accountMenu(const SidebarModel& model)
{
    std::vector<MenuEntry> entries;
    if (!model.email().empty()) {
        entries.push_back({MenuEntry::Kind::email, model.email(), "", "", std::nullopt});
        entries.push_back({MenuEntry::Kind::separator, "", "", "", std::nullopt});
    }
    for (const auto& item : model.shownYou()) {
        std::optional<int64_t> count;
        // Only the notifications entry carries a count, and none at zero. It is the plain number,
        // so 120 reads "120" here while the account row's badge shows "99+".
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

void setAccessibleLabel(Gtk::Widget& widget, const std::string& label)
{
    // The property list is variadic and has to end with -1.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// The sidebar's look in one appearance: the brand's colours and Geist. The
// sidebar paints its own ground, so its texts stay legible whichever theme
// the desktop's toolkit draws the rest of the window in.
std::string sidebarCss(Appearance a)
{
    auto c = [a](const DynamicColor& colour) { return colour.resolve(a).css(); };
    auto font = [](double size, FontWeight weight) { return Brand::text(size, weight).css(); };
    std::ostringstream s;
    // The avatar's radius of 13 is half its 26 pixels, which makes a circle. The badge's radius of
    // 8 is half its height of 16, and its padding of 6 on both sides plus the minimum width of 6
    // keeps it at least 18 wide, so a single digit sits in a pill.
    s << ".orvel-sidebar { background-color: " << c(Brand::skyTop) << "; color: " << c(Brand::textPrimary) << "; }\n"
      << ".orvel-sidebar list.navigation-sidebar { background: transparent; }\n"
      << ".orvel-sidebar list.navigation-sidebar > row { color: " << c(Brand::textPrimary)
      << "; min-height: 30px; }\n"
      << ".orvel-sidebar list.navigation-sidebar > row:selected { background-color: " << c(Brand::primarySoft)
      << "; color: " << c(Brand::primarySoftText) << "; }\n"
      << ".orvel-sidebar-header { " << font(10.5, FontWeight::semibold) << " letter-spacing: 1.4px; color: "
      << c(Brand::textSecondary) << "; margin: 10px 8px 2px 8px; }\n"
      << ".orvel-sidebar-row { " << font(13, FontWeight::medium) << " }\n"
      << ".orvel-sidebar-secondary { color: " << c(Brand::textSecondary) << "; }\n"
      << ".orvel-sidebar separator.orvel-sidebar-line { background-color: " << c(Brand::line) << "; min-height: 1px; }\n"
      << ".orvel-account { padding: 4px; color: " << c(Brand::textPrimary) << "; }\n"
      << ".orvel-avatar { background-color: " << c(Brand::primary) << "; color: white; border-radius: 13px; "
      << font(12, FontWeight::semibold) << " min-width: 26px; min-height: 26px; }\n"
      << ".orvel-account-name { " << font(12.5, FontWeight::semibold) << " }\n"
      << ".orvel-account-email { " << font(10.5, FontWeight::regular) << " color: " << c(Brand::textSecondary) << "; }\n"
      << ".orvel-badge { background-color: " << c(Brand::primary) << "; color: white; border-radius: 8px; "
      << "padding: 0 6px; min-width: 6px; min-height: 16px; " << font(10.5, FontWeight::semibold)
      << " font-feature-settings: \"tnum\"; }\n"
      << ".orvel-chevron { color: " << c(Brand::textTertiary) << "; }\n"
      << "popover.orvel-account-menu > contents { background-color: " << c(Brand::cardSolid) << "; color: "
      << c(Brand::textPrimary) << "; padding: 6px; }\n"
      << "popover.orvel-account-menu button { " << font(13, FontWeight::regular) << " color: "
      << c(Brand::textPrimary) << "; }\n"
      << "popover.orvel-account-menu .orvel-menu-email { " << font(12, FontWeight::regular) << " color: "
      << c(Brand::textMuted) << "; }\n"
      << "popover.orvel-account-menu separator { background-color: " << c(Brand::line) << "; }\n";
    return s.str();
}

// One style sheet for every sidebar, reloaded when the appearance changes.
void installStyle()
{
    // A function-local static: built when the first sidebar is made and shared by later ones.
    static BrandStyleSheet sheet(&sidebarCss);
    sheet.install();
}

// A line icon for a glyph name; a name outside the set draws nothing.
Gtk::Widget* glyphIcon(const std::string& glyph, double size)
{
    auto known = Lucide::fromRawValue(glyph);
    if (!known) {
        auto* blank = Gtk::make_managed<Gtk::Box>();
        blank->set_size_request(int(size), int(size));
        return blank;
    }
    auto* icon = Gtk::make_managed<LucideIcon>(*known, size, 1.8);
    setAccessibleLabel(*icon, glyph);
    return icon;
}

// The account row's up-and-down chevron, 9 points high in the text colour.
class UpDownChevron final : public Gtk::DrawingArea {
public:
    UpDownChevron()
    {
        set_content_width(7);
        set_content_height(12);
        // Lets clicks pass through to the account button that contains the chevron.
        set_can_target(false);
        set_valign(Gtk::Align::CENTER);
        add_css_class("orvel-chevron");
        set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& context, int width, int height) {
            cairo_t* cr = context->cobj();
            LucideIcon::useTextColour(cr, GTK_WIDGET(gobj()));
            double x = width / 2.0, y = height / 2.0;
            cairo_set_line_width(cr, 1.4);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            // Both strokes are placed from the centre. At the requested height of 12, y is 6: the
            // upper one rises from 4.5 to 1.5 and the lower one falls from 7.5 to 10.5, which
            // leaves room for the round caps.
            cairo_move_to(cr, x - 3, y - 1.5);
            cairo_line_to(cr, x, y - 4.5);
            cairo_line_to(cr, x + 3, y - 1.5);
            cairo_move_to(cr, x - 3, y + 1.5);
            cairo_line_to(cr, x, y + 4.5);
            cairo_line_to(cr, x + 3, y + 1.5);
            cairo_stroke(cr);
        });
    }
};

// Returns a managed widget that the caller must put into a parent, which then owns it. The
// secondary class sits on the box, so the icon and the title both inherit its colour.
Gtk::Widget* rowContent(const std::string& title, const std::string& glyph, bool secondary = false)
{
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    box->set_valign(Gtk::Align::CENTER);
    Gtk::Widget* icon = glyphIcon(glyph, 16);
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

// Shows one model and passes the user's choices back to it. The model is held by reference and
// must outlive the view's use of it. Callbacks that can fire later hold a weak pointer to alive_
// and do nothing once the view is gone.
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
        // With no sideways scrolling, a long title is shortened with an ellipsis instead of
        // widening the list.
        scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
        root_.append(scroller_);
        separator_.add_css_class("orvel-sidebar-line");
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
        // The name and e-mail take the spare width, which pushes the badge and chevron to the
        // right edge.
        lines->set_hexpand(true);
        box->append(*lines);
        badge_.add_css_class("orvel-badge");
        badge_.set_valign(Gtk::Align::CENTER);
        badge_.set_name("sidebar-badge");
        box->append(badge_);
        box->append(chevron_);
        account_.set_child(*box);
        account_.signal_clicked().connect([this] { showAccountMenu(); });
        root_.append(account_);

        // A popover attached with set_parent is not a child the button manages, so the destructor
        // has to detach it again.
        menu_.set_parent(account_);
        menu_.set_has_arrow(false);
        // The account row is at the bottom of the sidebar, so the menu opens upwards.
        menu_.set_position(Gtk::PositionType::TOP);
        menu_.set_name("account-menu");
        menu_.add_css_class("orvel-account-menu");

        // The connection is not cut when the view goes; the flag turns a later signal into a
        // no-op. A weak pointer is captured so that the model's slot does not keep the flag alive.
        std::weak_ptr<bool> alive = alive_;
        model_.changed.connect([this, alive] {
            if (auto a = alive.lock(); a && *a)
                redraw();
        });
        // The first fill: the signal reports only later changes.
        redraw();
    }
    ~SidebarView() override
    {
        *alive_ = false;
        // Has to happen while account_ still exists, since members are destroyed after this body.
        // The flag is cleared before it, so callbacks set off by the teardown find the view dead.
        menu_.unparent();
    }

    void* nativeWidget() override { return root_.gobj(); }
    bool showMenu(bool shown) override
    {
        if (!shown) {
            menu_.popdown();
            return true;
        }
        showAccountMenu();
        return true;
    }
    // Mapped means on screen, so this reads false for a menu that was built and then closed.
    bool menuShown() override { return menu_.get_mapped(); }
    int listRows() override
    {
        // Counts by asking for rows until the list has none at that index. Section headers are
        // rows too and are included.
        int rows = 0;
        while (list_.get_row_at_index(rows))
            ++rows;
        return rows;
    }

private:
    void redraw()
    {
        // Rows are removed and selected below, and the flag makes rowActivated ignore anything the
        // list reports meanwhile.
        updating_ = true;
        // Removing a row moves the rest up, so index 0 is taken until the list is empty.
        while (auto* row = list_.get_row_at_index(0))
            list_.remove(*row);
        // The keys are pointers to the rows just removed. They must go before new rows are added,
        // as a new row could get an old address.
        rowIDs_.clear();
        for (const auto& group : model_.shownGroups()) {
            if (group.title)
                addHeader(*group.title);
            for (const auto& item : group.items)
                addRow(item.id, rowContent(item.title, item.glyph), std::nullopt);
        }
        if (!model_.chats().empty()) {
            addHeader("Recent chats");
            // The "chat:" prefix keeps chat ids apart from page ids such as "/notifications". The
            // tooltip carries the title that the row may have to shorten.
            for (const auto& chat : model_.chats())
                addRow("chat:" + chat.id, rowContent(chat.title, "message-square"), chat.title);
            addRow(SidebarModel::allChatsID, rowContent("All Chats\u2026", "history", true), std::nullopt);
        }
        // Runs after the rows are added, because it can only select a row already in rowIDs_.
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

    // Headers are not entered in rowIDs_, so even an activation that reached one would choose
    // nothing.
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

    // Takes over the managed content by making it the row's child. The id goes both into the
    // widget name and into rowIDs_, and the click handling uses only the latter.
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

    // If no row carries the model's selection, as with an open chat that is not among the recent
    // ones, the highlight is cleared rather than left on an old row.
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
        // Copied out, because the row and its map entry may be gone by the time the idle callback
        // runs.
        std::string id = it->second;
        // The model decides what stays selected; the list follows it after
        // this signal has returned.
        std::weak_ptr<bool> alive = alive_;
        // model_.choose can signal a change, and redraw then removes every row, including the one
        // whose signal is still being handled. Waiting for the idle loop lets that signal finish
        // first. The view may be destroyed in between, hence the flag.
        Glib::signal_idle().connect_once([this, alive, id] {
            auto a = alive.lock();
            if (!a || !*a)
                return;
            model_.choose(id);
            // The click has already moved the list's own highlight. Selecting again puts it back
            // where the model says, even if the model did not accept the choice and sent no
            // change.
            updating_ = true;
            selectCurrent();
            updating_ = false;
        });
    }

    // Builds the entries anew at each opening, so they match the model at that moment. A menu that
    // is already open is not refreshed by redraw.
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
                // Insensitive, so the e-mail is shown greyed and does not react like an entry.
                label->set_sensitive(false);
                label->add_css_class("orvel-menu-email");
                label->set_margin_start(10);
                label->set_margin_top(4);
                label->set_margin_bottom(4);
                box->append(*label);
                continue;
            }
            auto* button = Gtk::make_managed<Gtk::Button>();
            button->add_css_class("flat");
            auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            // Entries without an icon keep their titles in line with the others.
            content->append(*glyphIcon(entry.kind == Kind::item ? entry.glyph : std::string(), 16));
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
            // The entry is captured by value: the loop variable refers to a temporary list that
            // ends with this method, while the button lives on in the popover.
            button->signal_clicked().connect([this, alive, entry] {
                auto a = alive.lock();
                if (!a || !*a)
                    return;
                // Closed before the action, since choosing an entry or signing out may rebuild or
                // remove this view. The two callbacks of the model may be unset and are tested
                // before the call.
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
        // Replaces the box from the previous opening, which is released together with its buttons.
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
    UpDownChevron chevron_;
    Gtk::Popover menu_;
    // Maps selectable rows to the ids the model knows. The pointers are not owned and hold good
    // only until the next redraw.
    std::map<Gtk::ListBoxRow*, std::string> rowIDs_;
    // True while the view itself changes the list, so that only the user's activations reach the
    // model.
    bool updating_ = false;
};

// Gives the toolkit-neutral window code its GTK views. The sidebar keeps a reference to the model
// it is given, so the caller has to keep that model alive as long as the view.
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
    std::unique_ptr<NativeView> makeBackdrop() override { return makeGtkBrandBackdrop(); }
};

} // namespace

std::unique_ptr<MainWindowViews> makeGtkMainWindowViews() { return std::make_unique<GtkMainWindowViews>(); }

} // namespace orvel
