/*
 * Works the program's tray menu and its menu actions over the session bus, as the desktop would.
 * The tray functions go through `busCall`, which sends a call and pumps the main loop until the
 * answer is in. `chooseTrayEntry` takes the ids from `trayMenuEntries` and sends a click for the
 * one it wants. `activateMenuCommand` makes a blocking call to the exported actions instead.
 */
#include "support/DesktopMenus.h"

#include "OrvelCore/Platform/Linux/LinuxStatusItem.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace orvel::test {

// Returns a reply the caller must unref, or null on an error. Passing `errorText` says that an
// error may be expected: it is handed over there instead of failing the test.
GVariant* busCall(GDBusConnection* c, const std::string& dest, const char* path, const char* iface, const char* method,
                  GVariant* args, std::string* errorText)
{
    struct Result {
        bool done = false;
        GVariant* value = nullptr;
        std::string error;
    } result;
    g_dbus_connection_call(c, dest.c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* source, GAsyncResult* res, gpointer data) {
                               auto* r = static_cast<Result*>(data);
                               GError* error = nullptr;
                               r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                               if (error) {
                                   r->error = error->message;
                                   g_error_free(error);
                               }
                               r->done = true;
                           },
                           &result);
    // The pump waits 6 s against the call's own 5 s, so a call without an answer ends with its
    // timeout error before the pump gives up.
    EXPECT_TRUE(test::pumpUntil([&] { return result.done; }, 6000)) << method;
    if (errorText)
        *errorText = result.error;
    EXPECT_TRUE(result.value || errorText) << method << ": " << result.error;
    return result.value;
}

std::vector<std::pair<int, std::string>> trayMenuEntries(GDBusConnection* c, const std::string& dest)
{
    // Asks from the root entry, 0, to any depth, -1; the empty list of names asks for all
    // properties.
    GVariant* reply = busCall(c, dest, LinuxStatusItem::menuPath, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<std::pair<int, std::string>> entries;
    if (!reply)
        return entries;
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    // The layout is a triple of id, properties and children, so index 2 is the list of children.
    // Just this top level is read; submenus are not followed.
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // The children come as an array of variants, so each has to be unboxed before its triple
        // can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariant* grand = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &props, &grand);
        // "&s" lends a pointer into `props`, so the text is copied before `props` is released.
        const char* label = nullptr;
        const char* type = nullptr;
        std::string text;
        if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator")
            text = "-";
        else if (g_variant_lookup(props, "label", "&s", &label))
            text = label;
        // Starts as true because an entry without the property is enabled. "Sync" with enabled set
        // to false is listed as "Sync (disabled)".
        gboolean enabled = TRUE;
        if (g_variant_lookup(props, "enabled", "b", &enabled) && !enabled)
            text += " (disabled)";
        entries.emplace_back(id, text);
        g_variant_unref(props);
        g_variant_unref(grand);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

bool activateMenuCommand(const std::string& name)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariantBuilder parameter, platformData;
    g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    std::string path = std::string("/") + AppConfig::bundleID;
    // The object path is the id with slashes for dots: "a.b.c" becomes "/a/b/c", the way
    // GApplication forms it.
    std::replace(path.begin(), path.end(), '.', '/');
    GError* error = nullptr;
    // Blocks for up to 10 s without running the main loop. The empty "av" means that the action
    // gets no parameter, and `g_variant_new` uses up both builders.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, AppConfig::bundleID, path.c_str(), "org.gtk.Actions", "Activate",
        g_variant_new("(sava{sv})", name.c_str(), &parameter, &platformData), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
        nullptr, &error);
    if (error) {
        ADD_FAILURE() << "Activate " << name << ": " << error->message;
        g_error_free(error);
    }
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);
    return reply != nullptr;
}

bool chooseTrayEntry(int pid, const std::string& label)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    // The bus name carries the process id: 42 gives "org.kde.StatusNotifierItem-42-1".
    const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-1";
    std::optional<int> chosen;
    // The text must match in full, so the plain label doesn't find a disabled entry, which carries
    // a suffix. If two entries share the text, the last one is taken.
    for (const auto& [id, text] : trayMenuEntries(bus, item))
        if (text == label)
            chosen = id;
    if (chosen)
        if (GVariant* done = busCall(bus, item, LinuxStatusItem::menuPath, "com.canonical.dbusmenu", "Event",
                                           g_variant_new("(isvu)", *chosen, "clicked", g_variant_new_int32(0), 0u)))
            g_variant_unref(done);
    g_object_unref(bus);
    // True says that the entry was found, whatever came of the click.
    return chosen.has_value();
}

} // namespace orvel::test
