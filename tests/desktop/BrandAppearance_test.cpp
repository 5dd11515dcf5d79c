// ctest: RESOURCE_LOCK desktop-portal
// The appearance followed live on the test session's bus: a desktop portal
// played by the test (its Settings interface, as the portal speaks it), then
// GNOME's setting when the portal has no preference.
#include "OrvelCore/Shell/Brand.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

using namespace orvel;

namespace {

// GDBus holds calls and replies to this description: a method it doesn't declare never reaches the
// handler, and the reply to Read has to be a tuple of one variant. The constructor registers the
// first interface in it.
const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// The portal's Settings object with one value, "color-scheme".
struct FakePortal {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    // The ids of the registered object and of the name request, kept for the destructor.
    guint object = 0, name = 0;
    // Set from a main loop callback once the bus grants the name, so the constructor returns with
    // it still false.
    bool owned = false;
    // As the test below uses it: 1 is dark, 2 is light, 0 is no preference.
    uint32_t scheme = 1;
    // Counts the Read calls answered with the scheme; refused ones don't count.
    int reads = 0;

    FakePortal()
    {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // GDBus takes plain function pointers, so the lambdas capture nothing and get the portal
        // through the user data pointer. That pointer is `this`: the object must stay where it is
        // until the destructor has unregistered it.
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakePortal*>(data);
                const char* ns = nullptr;
                const char* key = nullptr;
                // "&s" borrows the strings from the parameters, so they aren't freed here.
                g_variant_get(parameters, "(&s&s)", &ns, &key);
                if (g_strcmp0(method, "Read") != 0 || g_strcmp0(ns, "org.freedesktop.appearance") != 0
                    || g_strcmp0(key, "color-scheme") != 0) {
                    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                               "no such setting");
                    return;
                }
                ++self->reads;
                // Older portals answer Read with the value wrapped twice.
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme))));
            },
            nullptr, nullptr, {}};
        object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
        // The name is asked for after the object is registered, so that a client that sees the
        // name finds Settings behind it.
        name = g_bus_own_name_on_connection(
            bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, gpointer data) { static_cast<FakePortal*>(data)->owned = true; }, nullptr,
            this, nullptr);
    }
    ~FakePortal()
    {
        g_bus_unown_name(name);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(node);
        g_object_unref(bus);
    }
    void change(uint32_t value)
    {
        // Stored before the signal goes out, so that a Read made in answer to it gives the same
        // value. The signal wraps the number once, unlike the reply to Read.
        scheme = value;
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                      "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(value)),
                                      nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
};

} // namespace

TEST(BrandAppearance, FollowsThePortalThenGnome)
{
    // With the memory backend, the GNOME setting written below stays in this process and out of
    // the user's own settings.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS") || g_strcmp0(g_getenv("GSETTINGS_BACKEND"), "memory") != 0)
        GTEST_SKIP() << "needs the headless desktop session";
    FakePortal portal;
    ASSERT_TRUE(test::pumpUntil([&] { return portal.owned; }));

    BrandAppearance& appearance = BrandAppearance::shared();
    int changes = 0;
    appearance.changed.connect([&] { ++changes; });
    ASSERT_TRUE(test::pumpUntil([&] { return appearance.current() == Appearance::dark; })) << "the portal's 1 is dark";
    // One Read gives the first value; the later ones come by signal.
    EXPECT_EQ(portal.reads, 1);

    portal.change(2);
    ASSERT_TRUE(test::pumpUntil([&] { return appearance.current() == Appearance::light; }));
    // One change to dark after connecting, one to light.
    EXPECT_EQ(changes, 2);

    // No preference: GNOME's setting decides, and is followed too.
    GSettings* gnome = g_settings_new("org.gnome.desktop.interface");
    // Written while the portal still says 2, so it is in place when the 0 hands the decision to
    // GNOME.
    g_settings_set_string(gnome, "color-scheme", "prefer-dark");
    portal.change(0);
    ASSERT_TRUE(test::pumpUntil([&] { return appearance.current() == Appearance::dark; }));
    g_settings_set_string(gnome, "color-scheme", "default");
    ASSERT_TRUE(test::pumpUntil([&] { return appearance.current() == Appearance::light; }));

    // A fixed appearance wins over the desktop until it is cleared.
    appearance.overrideAppearance(Appearance::dark);
    portal.change(2);
    // Nothing should change, so there is no condition to wait for; the pause gives the signal time
    // to arrive.
    test::pumpFor(100);
    EXPECT_EQ(appearance.current(), Appearance::dark);
    appearance.overrideAppearance(std::nullopt);
    // Checked without pumping: clearing has to take effect within the call.
    EXPECT_EQ(appearance.current(), Appearance::light);
    g_object_unref(gnome);
}
