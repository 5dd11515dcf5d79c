// ctest: RESOURCE_LOCK orvel-app-id
// The menu bar over a real Gtk::Application: the GMenu, the actions and
// their shortcuts.
#include "OrvelCore/Platform/Linux/LinuxMenuBar.h"
#include "OrvelCore/Shell/MainMenu.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

using namespace orvel;

namespace {

// One row of a menu as walk() flattens it. A missing attribute is an empty string, and a separator
// has "-" as its label and nothing else.
struct Entry {
    std::string label, action, hiddenWhen, accel;
};

// Gives "" both when the attribute is missing and when it is not a string, since the "s" format
// must match. GLib hands back a newly allocated copy, which is freed once the text is taken over.
std::string attribute(GMenuModel* model, int index, const char* name)
{
    char* value = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, name, "s", &value))
        return "";
    std::string text = value;
    g_free(value);
    return text;
}

// Descends from the bar through each submenu to its sections and flattens the sections into one
// list per menu. Titles and menus grow in step, so titles[m] names menus[m].
std::vector<std::vector<Entry>> walk(GMenuModel* bar, std::vector<std::string>* titles)
{
    std::vector<std::vector<Entry>> menus;
    for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
        titles->push_back(attribute(bar, i, "label"));
        // A link comes back as a new reference, so the submenu and each section are released once
        // read. Each entry of the bar has to be a submenu.
        GMenuModel* submenu = g_menu_model_get_item_link(bar, i, "submenu");
        std::vector<Entry> entries;
        for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
            GMenuModel* section = g_menu_model_get_item_link(submenu, s, "section");
            // A GMenu has sections where the table has separator items. A row goes before each
            // section but the first, so three sections give two separators and the indices match
            // the table's.
            if (s > 0)
                entries.push_back({"-", "", "", ""});
            for (int k = 0; k < g_menu_model_get_n_items(section); ++k)
                entries.push_back({attribute(section, k, "label"), attribute(section, k, "action"),
                                   attribute(section, k, "hidden-when"), attribute(section, k, "accel")});
            g_object_unref(section);
        }
        g_object_unref(submenu);
        menus.push_back(entries);
    }
    return menus;
}

struct MenuBarTest : ::testing::Test {
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so app and bar are not used while they are
        // null.
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        app = Gtk::Application::create("com.orvel.ai.mac.test.menubar", Gio::Application::Flags::NON_UNIQUE);
        // GTK takes a menu bar only for an application that is already registered, so this comes
        // before install().
        app->register_application();
        // Quit has its own callback, apart from the handler given to install(), so it raises quits
        // and leaves performed alone.
        bar = std::make_unique<LinuxMenuBar>(app, [this] { ++quits; });
        bar->install(MainMenu::build(), [this](const std::string& action) { performed.push_back(action); });
    }
    // The shortcuts of an action, in GTK's own spelling.
    std::vector<std::string> accels(const std::string& action)
    {
        std::vector<std::string> out;
        for (const auto& a : app->get_accels_for_action(action))
            out.push_back(a);
        return out;
    }
    // Parses each shortcut and writes it out again, so that expected and actual strings compare
    // equal even when GTK orders the modifiers differently from the test.
    static std::vector<std::string> keys(std::vector<std::string> written)
    {
        for (auto& k : written) {
            guint key = 0;
            GdkModifierType mods{};
            EXPECT_TRUE(gtk_accelerator_parse(k.c_str(), &key, &mods)) << k;
            char* name = gtk_accelerator_name(key, mods);
            k = name;
            g_free(name);
        }
        return written;
    }

    // Declared before bar, so that at the end of a test the bar is destroyed first.
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<LinuxMenuBar> bar;
    std::vector<std::string> performed;
    int quits = 0;
};

} // namespace

TEST_F(MenuBarTest, TheMenuModelFollowsTheTable)
{
    std::vector<std::string> titles;
    auto menus = walk(G_MENU_MODEL(app->get_menubar()->gobj()), &titles);
    EXPECT_EQ(titles, (std::vector<std::string>{"Orvel", "File", "Edit", "View", "Go", "Canvas", "Tools", "Window", "Help"}));
    auto table = MainMenu::build();
    ASSERT_EQ(menus.size(), table.size());
    for (size_t m = 0; m < menus.size(); ++m) {
        // Separators count on both sides. The sizes must agree before the rows are compared by
        // index.
        ASSERT_EQ(menus[m].size(), table[m].items.size()) << titles[m];
        for (size_t i = 0; i < menus[m].size(); ++i) {
            const auto& want = table[m].items[i];
            if (want.kind == MenuItem::Kind::separator) {
                EXPECT_EQ(menus[m][i].label, "-");
                continue;
            }
            EXPECT_EQ(menus[m][i].label, want.title);
            // A hideable item carries this GMenu attribute, which makes GTK leave it out of the
            // menu while its action is disabled.
            EXPECT_EQ(menus[m][i].hiddenWhen, want.hideable ? "action-disabled" : "") << want.title;
            // The model names actions with the "app." prefix and the application without it:
            // "app.openCanvas" is looked up as "openCanvas".
            EXPECT_TRUE(app->has_action(menus[m][i].action.substr(4))) << menus[m][i].action;
        }
    }
    // The File menu's Open Canvas has the shortcut; the Canvas menu's has
    // none, and neither shows the other's.
    EXPECT_EQ(menus[1][1].action, "app.openCanvas");
    EXPECT_EQ(accels("app.openCanvas"), keys({"<Control><Shift>k"}));
    EXPECT_EQ(menus[5][1].action, "app.openCanvas-plain");
    EXPECT_TRUE(accels("app.openCanvas-plain").empty());
    EXPECT_EQ(menus[4][4].action, "app.newChat-plain"); // "Ask Orvel"
    EXPECT_EQ(accels("app.newChat"), keys({"<Control>n"}));
    EXPECT_EQ(accels("app.zoomIn"), keys({"<Control>plus", "<Control>equal"}));
    EXPECT_EQ(accels("app.askAboutScreen"), keys({"<Control><Alt>l"}));
    EXPECT_EQ(accels("app.showMainWindow"), keys({"<Control>1"}));
    EXPECT_EQ(accels("app.quit"), keys({"<Control>q"}));
    // Editing keys are only shown: the focused field keeps them.
    EXPECT_EQ(menus[2][4].label, "Copy");
    EXPECT_EQ(menus[2][4].accel, "<Control>c");
    EXPECT_TRUE(accels(menus[2][4].action).empty());
}

TEST_F(MenuBarTest, ActionsReachTheHandlerAndFollowTheirState)
{
    app->activate_action("syncNow");
    // The "-plain" twin exists for a second menu item without a shortcut; the handler gets the
    // name without the suffix.
    app->activate_action("openCanvas-plain");
    app->activate_action("quit");
    EXPECT_EQ(performed, (std::vector<std::string>{"syncNow", "openCanvas"}));
    EXPECT_EQ(quits, 1);

    bar->setHidden("signOut", true);
    EXPECT_FALSE(app->lookup_action("signOut")->get_enabled());
    // A disabled action ignores activation, so performed keeps its two entries.
    app->activate_action("signOut");
    EXPECT_EQ(performed.size(), 2u);
    bar->setHidden("signOut", false);
    EXPECT_TRUE(app->lookup_action("signOut")->get_enabled());

    // One call with the base name has to reach the twin as well, or one of the two menu items
    // would stay usable.
    bar->setEnabled("openCanvas", false);
    EXPECT_FALSE(app->lookup_action("openCanvas")->get_enabled());
    EXPECT_FALSE(app->lookup_action("openCanvas-plain")->get_enabled());

    bar->setChecked("toggleOpenAtLogin", true);
    bool on = false;
    app->lookup_action("toggleOpenAtLogin")->get_state(on);
    EXPECT_TRUE(on);
}
