// The tray item and the launcher badge on a private session bus, read and
// driven from another connection as a tray and a dock would.
#include "OrvelCore/Platform/Linux/LinuxStatusItem.h"
#include "OrvelCore/Shell/MainMenu.h"
#include "OrvelCore/Shell/StatusItem.h"
#include "support/DesktopMenus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace orvel;

namespace {

// A session bus of this test process alone, started before anything looks
// for the session bus.
class PrivateBus : public ::testing::Environment {
public:
    // g_test_dbus_up starts a daemon and puts its address in DBUS_SESSION_BUS_ADDRESS, so later
    // look-ups of the session bus in this process find it. GoogleTest runs this before the first
    // test but after static initialisation, so no static object may connect to the bus.
    void SetUp() override
    {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    void TearDown() override
    {
        // The program's connection to the bus lives on; stopping the daemon
        // is enough.
        g_test_dbus_stop(bus_);
    }
    // Holds the private address only once SetUp has run.
    static const char* address() { return g_getenv("DBUS_SESSION_BUS_ADDRESS"); }

private:
    GTestDBus* bus_ = nullptr;
};

// The variable exists so that the registration runs during static initialisation, ahead of the
// tests. GoogleTest takes ownership of the environment and deletes it.
const auto* const privateBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Opens a connection of its own instead of the shared one from g_bus_get_sync, so the caller has a
// different unique name and its messages really cross the bus. The message bus flag is needed for
// the Hello exchange that gives it that name. The caller owns the reference.
GDBusConnection* otherConnection()
{
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        PrivateBus::address(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(c) << (error ? error->message : "");
    return c;
}

// Reads one property of the item through the standard Get call. The answer is a variant inside a
// tuple; the inner value gets its own reference, so it outlives the reply and the caller must
// release it. Null means the call gave no reply.
GVariant* property(GDBusConnection* c, const std::string& dest, const char* name)
{
    GVariant* reply = test::busCall(c, dest, LinuxStatusItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply)
        return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
}

std::string stringProperty(GDBusConnection* c, const std::string& dest, const char* name)
{
    GVariant* v = property(c, dest, name);
    if (!v)
        return "<none>";
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : g_variant_print(v, TRUE);
    g_variant_unref(v);
    return s;
}

// A StatusNotifierWatcher as a tray runs it: it records the items that
// register.
struct FakeWatcher {
    // Initialised before the constructor body runs, which exports the object and takes the name on
    // this connection.
    GDBusConnection* connection = otherConnection();
    std::vector<std::string> registered;
    // What the tray does the moment an item registers.
    std::function<void(const std::string&)> onRegister;
    guint object = 0, name = 0;
    // Set from the main loop once the bus has granted the name.
    bool owned = false;

    FakeWatcher()
    {
        static const char* xml = R"XML(<node><interface name="org.kde.StatusNotifierWatcher">
            <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
            </interface></node>)XML";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                GDBusMethodInvocation* invocation, gpointer self) {
                // "&s" lends a pointer into params; the strings built from it below are copies, so
                // nothing kept depends on the message.
                const char* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                auto* watcher = static_cast<FakeWatcher*>(self);
                watcher->registered.push_back(service);
                // The hook runs before the registration call is answered, so whatever it sends
                // goes out while the item is still waiting for its reply.
                if (watcher->onRegister)
                    watcher->onRegister(service);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr, nullptr, {}};
        // The object is exported before the name is requested. A client that reacts to the name
        // appearing can then call the method straight away.
        object = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can go.
        g_dbus_node_info_unref(node);
        name = g_bus_own_name_on_connection(
            connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer self) { static_cast<FakeWatcher*>(self)->owned = true; },
            nullptr, this, nullptr);
        // The grant arrives through the main loop, so the constructor pumps until it is there. A
        // finished FakeWatcher is therefore already visible to items.
        EXPECT_TRUE(test::pumpUntil([&] { return owned; }));
    }
    ~FakeWatcher()
    {
        // The name and the object go first, as their callbacks hold a pointer to this watcher. The
        // flush sends what is still queued before the reference is dropped, so a later test can
        // take the same name.
        g_bus_unown_name(name);
        g_dbus_connection_unregister_object(connection, object);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
};

// Records what the item reports. The tests may edit menu after wiring, because the item asks for
// it through a callback.
struct StatusNotifierTest : ::testing::Test {
    std::vector<std::optional<ScreenPoint>> activations;
    std::vector<std::string> chosen;
    std::vector<MenuItem> menu = MainMenu::statusMenu();

    // The callbacks capture the fixture, so an item must not outlive it; the items here are locals
    // of the test bodies and end earlier.
    void wire(LinuxStatusItem& item)
    {
        item.onActivate = [this](std::optional<ScreenPoint> at) { activations.push_back(at); };
        // Returns a copy of the menu as it is at that moment, so an edit shows up the next time
        // the item asks.
        item.menuItems = [this] { return menu; };
        item.onMenuAction = [this](const std::string& action) { chosen.push_back(action); };
    }
};

} // namespace

TEST_F(StatusNotifierTest, TheItemRegistersAndATrayReadsItsPropertiesAndMenu)
{
    FakeWatcher watcher;
    LinuxStatusItem item("com.orvel.ai.mac");
    wire(item);
    item.setIcon(StatusItem::trayIcon(), "Orvel");
    item.setTooltip("Orvel");
    item.install();
    ASSERT_TRUE(test::pumpUntil([&] { return !watcher.registered.empty(); })) << "no registration";
    // Comparing the whole list also shows that the item registered once, and under its own bus
    // name.
    EXPECT_EQ(watcher.registered, (std::vector<std::string>{item.busName()}));
    // rfind with position 0 tests for a prefix: in process 4321 the name must begin with
    // "org.kde.StatusNotifierItem-4321-".
    EXPECT_EQ(item.busName().rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u);

    GDBusConnection* tray = watcher.connection;
    const std::string dest = item.busName();
    EXPECT_EQ(stringProperty(tray, dest, "Id"), "com.orvel.ai.mac");
    EXPECT_EQ(stringProperty(tray, dest, "Title"), "Orvel");
    EXPECT_EQ(stringProperty(tray, dest, "Status"), "Active");
    EXPECT_EQ(stringProperty(tray, dest, "Category"), "ApplicationStatus");
    EXPECT_EQ(stringProperty(tray, dest, "Menu"), "/MenuBar");
    EXPECT_EQ(stringProperty(tray, dest, "XAyatanaLabel"), "");

    // The icon: five sizes, ARGB in network byte order, light where drawn.
    GVariant* pixmaps = property(tray, dest, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 5u);
    GVariant* first = g_variant_get_child_value(pixmaps, 0);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // "@ay" hands over the byte array as a variant with its own reference, whose bytes can then be
    // read in place. The data pointer is valid until that variant is released.
    g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, 16);
    // Four bytes a pixel: a 16 by 16 icon takes 1024 bytes.
    EXPECT_EQ(n, static_cast<gsize>(w * h * 4));
    EXPECT_EQ(data[0], 0) << "a clear corner";
    // The third pixel of the middle row: for 16 by 16 that is row 8, column 2, so byte (8 * 16 +
    // 2) * 4 = 520. Its four bytes are alpha, red, green and blue.
    const guint8* ring = data + ((h / 2) * w + 2) * 4;
    // The alpha only has to be above 192 of 255, which leaves room for a softened edge; the colour
    // below must match exactly.
    EXPECT_GT(ring[0], 0xc0);
    EXPECT_EQ((std::vector<int>{ring[1], ring[2], ring[3]}), (std::vector<int>{0xf5, 0xf5, 0xf7}));
    g_variant_unref(bytes);
    g_variant_unref(first);
    g_variant_unref(pixmaps);

    // The badge and the tooltip travel with their change signals.
    std::vector<std::string> signals;
    // The callback runs from the main loop, so the list fills while the test pumps. A null signal
    // name subscribes to every signal of the interface, so an unexpected extra one would show up
    // too.
    guint sub = g_dbus_connection_signal_subscribe(
        tray, dest.c_str(), "org.kde.StatusNotifierItem", nullptr, LinuxStatusItem::objectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer list) {
            static_cast<std::vector<std::string>*>(list)->push_back(signal);
        },
        &signals, nullptr);
    // A round trip after the subscription: the bus has the match before
    // anything is sent.
    test::busCall(tray, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
    item.setTitle(" 3");
    item.setTooltip("Orvel: sign in to Canvas to keep your courses up to date");
    // The signals are compared in order: the title change must be announced before the tooltip
    // change.
    ASSERT_TRUE(test::pumpUntil([&] { return signals.size() == 2; })) << signals.size();
    EXPECT_EQ(signals, (std::vector<std::string>{"XAyatanaNewLabel", "NewToolTip"}));
    EXPECT_EQ(stringProperty(tray, dest, "XAyatanaLabel"), " 3");
    EXPECT_EQ(stringProperty(tray, dest, "ToolTip"),
              "('', @a(iiay) [], 'Orvel: sign in to Canvas to keep your courses up to date', '')");
    // The callback writes into a local list, so the subscription ends while that list still
    // exists.
    g_dbus_connection_signal_unsubscribe(tray, sub);

    // A left click with and without a position.
    test::busCall(tray, dest, LinuxStatusItem::objectPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1200, 12));
    // The coordinates 0, 0 must reach onActivate as an empty optional, not as a point in the
    // corner of the screen.
    test::busCall(tray, dest, LinuxStatusItem::objectPath, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
    // Nothing is pumped in between, so this counts on the handler having run by the time busCall
    // returns.
    ASSERT_EQ(activations.size(), 2u);
    ASSERT_TRUE(activations[0]);
    EXPECT_EQ(activations[0]->x, 1200);
    EXPECT_EQ(activations[0]->y, 12);
    EXPECT_FALSE(activations[1]);
    // The other clicks leave the popup alone: the tray shows the menu.
    test::busCall(tray, dest, LinuxStatusItem::objectPath, "org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 5, 5));
    test::busCall(tray, dest, LinuxStatusItem::objectPath, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 5, 5));
    EXPECT_EQ(activations.size(), 2u);

    // The menu, then choosing "Sync Now" from it.
    auto entries = test::trayMenuEntries(tray, dest);
    std::vector<std::string> labels;
    for (auto& [id, label] : entries)
        labels.push_back(label);
    // A separator is listed as "-", so it takes an index like any other entry.
    EXPECT_EQ(labels, (std::vector<std::string>{"Open Orvel", "Open Canvas", "Ask About My Screen", "Let Orvel Do It…",
                                                "Sync Now", "-", "Quit Orvel"}));
    ASSERT_EQ(entries.size(), 7u);
    // The id comes from the layout just read, not from a fixed number. Index 4 is "Sync Now", and
    // the size check above keeps the access in range.
    int syncID = entries[4].first;
    // The arguments are the entry's id, the event name, a data value and a timestamp; the last two
    // are filled with zeros here.
    test::busCall(tray, dest, LinuxStatusItem::menuPath, "com.canonical.dbusmenu", "Event",
         g_variant_new("(isvu)", syncID, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_TRUE(test::pumpUntil([&] { return !chosen.empty(); }));
    // The handler receives the action name of the entry, not its label.
    EXPECT_EQ(chosen, (std::vector<std::string>{"syncNow"}));

    // The menu is built afresh when the tray is about to show it.
    menu[2].enabled = false;
    // Disables "Ask About My Screen" and drops "Quit Orvel", so seven entries become six and the
    // separator ends up last.
    menu.pop_back();
    // Id 0 is the root of the menu, so this announces the menu as a whole.
    test::busCall(tray, dest, LinuxStatusItem::menuPath, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    labels.clear();
    for (auto& [id, label] : test::trayMenuEntries(tray, dest))
        labels.push_back(label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Open Orvel", "Open Canvas", "Ask About My Screen (disabled)",
                                                "Let Orvel Do It…", "Sync Now", "-"}));
}

// Keeps every thread of GLib's shared task pool busy for a while, as other
// work of a loaded program would: what waits for that pool (the menu
// library's own look-up of the bus among it) comes late.
void occupyTaskPool(std::chrono::milliseconds busy)
{
    // Static because a lambda passed as a plain C function pointer cannot capture. It is written
    // before the tasks are queued, and the tests here pump past their busy time, so one test's
    // value is not changed under another's threads.
    static std::chrono::milliseconds hold;
    hold = busy;
    for (int i = 0; i < 16; ++i) {
        GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
        g_task_run_in_thread(task, +[](GTask*, gpointer, gpointer, GCancellable*) {
            std::this_thread::sleep_for(hold);
        });
        // g_task_run_in_thread holds its own reference while the task runs, so this one can be
        // released at once.
        g_object_unref(task);
    }
}

TEST_F(StatusNotifierTest, ATrayThatReadsTheMenuTheMomentTheItemRegistersFindsIt)
{
    // A tray reads the item's menu as soon as the item registers; the menu
    // must be on the bus by then, however late the menu library got there.
    FakeWatcher watcher;
    // An empty error together with done means the read succeeded; done alone says just that the
    // call has finished.
    struct Read {
        bool done = false;
        std::string error;
    } read;
    // The call has to be asynchronous. This hook runs on the main loop, which also serves objects
    // exported by this process, so a blocking call to the item would hold up the very loop that
    // has to answer it.
    watcher.onRegister = [&](const std::string& service) {
        g_dbus_connection_call(
            watcher.connection, service.c_str(), LinuxStatusItem::menuPath, "com.canonical.dbusmenu", "GetLayout",
            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* r = static_cast<Read*>(data);
                GError* error = nullptr;
                // A null reply comes with an error set, for example when no menu object exists at
                // that path yet.
                if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error))
                    g_variant_unref(reply);
                if (error) {
                    r->error = error->message;
                    g_error_free(error);
                }
                r->done = true;
            },
            &read);
    };
    // The pool is filled before install, so work the item or the menu library hands to it has to
    // wait behind the sleeping tasks.
    occupyTaskPool(std::chrono::milliseconds(600));
    LinuxStatusItem item("com.orvel.ai.mac");
    wire(item);
    item.install();
    // The 8 seconds cover the 600 ms hold as well as the 5 second limit of the call, so a call
    // that times out is reported through its error and not as a missing registration.
    ASSERT_TRUE(test::pumpUntil([&] { return read.done; }, 8000)) << "no registration";
    EXPECT_EQ(read.error, "") << "the menu was read before it was on the bus";
    // A second read checks the content: the layout must have as many entries as the menu given to
    // the item, not merely exist.
    EXPECT_EQ(test::trayMenuEntries(watcher.connection, item.busName()).size(), menu.size());
    // The busy threads end before the next test.
    test::pumpFor(700);
}

TEST_F(StatusNotifierTest, AnItemGoneBeforeItsMenuIsOnTheBusNeverRegisters)
{
    // The watcher is ready before the pool is filled, so an empty list at the end cannot come from
    // a missing watcher.
    FakeWatcher watcher;
    occupyTaskPool(std::chrono::milliseconds(300));
    {
        LinuxStatusItem item("com.orvel.ai.mac");
        wire(item);
        item.install();
        // 50 ms is well inside the 300 ms hold, so the item is destroyed while its start-up work
        // is still waiting.
        test::pumpFor(50);
    }
    // Runs the loop until long after the hold has ended, which gives late completions the chance
    // to arrive. They must neither register the item nor use it, as it is gone.
    test::pumpFor(700);
    EXPECT_TRUE(watcher.registered.empty());
}

TEST_F(StatusNotifierTest, ATrayThatStartsLaterStillGetsTheItem)
{
    LinuxStatusItem item("com.orvel.ai.mac");
    wire(item);
    // The order is the reverse of the other tests: the item has to keep watching for the name and
    // register when it appears.
    item.install(); // nobody watches yet: nothing fails
    test::pumpFor(100);
    FakeWatcher watcher;
    ASSERT_TRUE(test::pumpUntil([&] { return !watcher.registered.empty(); }));
    EXPECT_EQ(watcher.registered.front(), item.busName());
}

TEST(LauncherEntryTest, TheUpdateSignalCarriesTheCountForTheDesktopEntry)
{
    GDBusConnection* dock = otherConnection();
    struct Update {
        std::string uri;
        int64_t count;
        bool visible;
    };
    // Filled by the signal callback while the test pumps; each element is one Update signal.
    std::vector<Update> updates;
    // The null sender and path accept the signal from any connection and any object, so the count
    // of two below also catches a duplicate.
    guint sub = g_dbus_connection_signal_subscribe(
        dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer list) {
            const char* uri = nullptr;
            GVariant* props = nullptr;
            g_variant_get(params, "(&s@a{sv})", &uri, &props);
            // These values stay if a key is missing or has another type, so -1 can be told from a
            // real count of 0.
            gint64 count = -1;
            gboolean visible = FALSE;
            // A count of another type than int64 would not be found here.
            g_variant_lookup(props, "count", "x", &count);
            g_variant_lookup(props, "count-visible", "b", &visible);
            static_cast<std::vector<Update>*>(list)->push_back({uri, count, static_cast<bool>(visible)});
            // "@a{sv}" gave a reference of its own, unlike the borrowed uri, which was copied into
            // the list just above.
            g_variant_unref(props);
        },
        &updates, nullptr);
    // A round trip after the subscription: the bus has the match before
    // anything is sent.
    test::busCall(dock, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);

    LinuxLauncherEntry entry("com.orvel.ai.mac");
    entry.setBadgeCount(3);
    // A count of 0 still sends a signal, with count-visible false, so that a dock takes down the
    // badge of 3.
    entry.setBadgeCount(0);
    ASSERT_TRUE(test::pumpUntil([&] { return updates.size() == 2; })) << updates.size();
    EXPECT_EQ(updates[0].uri, "application://com.orvel.ai.mac.desktop");
    EXPECT_EQ(updates[0].count, 3);
    EXPECT_TRUE(updates[0].visible);
    EXPECT_EQ(updates[1].count, 0);
    EXPECT_FALSE(updates[1].visible);

    // A dock that starts later asks for the current count.
    entry.setBadgeCount(5);
    // The shared session connection of this process. Its unique name is used as the address of the
    // entry, so the query works only if the entry is exported on that same connection.
    GDBusConnection* self = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = test::busCall(dock, g_dbus_connection_get_unique_name(self), LinuxLauncherEntry::objectPath,
                           "com.canonical.Unity.LauncherEntry", "Query", nullptr);
    ASSERT_TRUE(reply);
    // The printed text includes the type, so this also checks that the count is an int64 and that
    // the answer holds the latest value, 5, and not an earlier one.
    EXPECT_STREQ(g_variant_print(reply, TRUE), "({'count': <int64 5>, 'count-visible': <true>},)");
    g_variant_unref(reply);
    g_object_unref(self);
    // Ends the subscription before the connection is released and the list it fills goes out of
    // scope.
    g_dbus_connection_signal_unsubscribe(dock, sub);
    g_object_unref(dock);
}
