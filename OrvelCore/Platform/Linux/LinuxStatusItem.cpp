/*
 * Puts an item in the desktop's tray and a count on the program's launcher icon, both as objects
 * exported on the session bus. Installing the item is a chain: export the object, fill the menu,
 * ask for that menu over the bus until it answers, then take the bus name and register with each
 * tray watcher that appears. The setters store a value and send a signal, while getProperty
 * answers the tray's reads from the same fields. The launcher entry answers queries and sends
 * updates from one stored count. GLib gets raw pointers to these objects, so the order of teardown
 * matters.
 */
#include "OrvelCore/Platform/Linux/LinuxStatusItem.h"

#include "OrvelCore/Foundation/Log.h"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <unistd.h>

namespace orvel {

namespace {

// The signatures must agree with what getProperty returns and what methodCall unpacks: IconPixmap,
// for one, has to be the a(iiay) that pixmaps() builds. GDBus checks incoming arguments against
// this description before it calls methodCall.
constexpr const char* itemInterfaceXML = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)XML";

// Query and Update carry the same a{sv} dictionary, built by LinuxLauncherEntry::properties().
constexpr const char* launcherInterfaceXML = R"XML(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query"><arg name="properties" type="a{sv}" direction="out"/></method>
    <signal name="Update"><arg name="app_uri" type="s"/><arg name="properties" type="a{sv}"/></signal>
  </interface>
</node>)XML";

// Returns the first interface in the XML with a reference for the caller, or null after logging a
// parse error. Callers keep the result in a function static, so each description is parsed once
// and stays for the life of the process.
GDBusInterfaceInfo* interfaceInfo(const char* xml)
{
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &error);
    if (!node) {
        Log::write("error", std::string("Bad D-Bus interface description: ") + error->message);
        g_error_free(error);
        return nullptr;
    }
    // The node owns its interfaces; without a reference of its own, info would dangle after the
    // unref below.
    GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return info;
}

// Blocks until the bus is connected. The caller owns the returned reference; null means no bus,
// which is already logged.
GDBusConnection* sessionBus()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        Log::write("warn", std::string("No session bus for the tray item and the launcher badge: ") + error->message);
        g_error_free(error);
    }
    return bus;
}

// Keeps bus names distinct within one process, where the pid alone would repeat. It is a plain
// int, so installs must not run on several threads at once.
int nextItemNumber = 1;

} // namespace

// Only stores the id; nothing reaches the bus before install().
LinuxStatusItem::LinuxStatusItem(std::string id) : id_(std::move(id)) {}

// Callbacks that hold this object are stopped first, and the connection is released last because
// the steps before it still use it. Every step tests its own field, since install() may have
// stopped at any stage.
LinuxStatusItem::~LinuxStatusItem()
{
    if (menuRetry_)
        g_source_remove(menuRetry_);
    if (menuCheck_) {
        // A pending GetLayout call then ends with G_IO_ERROR_CANCELLED, and its callback returns
        // before it touches the pointer to this object.
        g_cancellable_cancel(menuCheck_);
        g_object_unref(menuCheck_);
    }
    if (watchID_)
        g_bus_unwatch_name(watchID_);
    if (nameID_)
        g_bus_unown_name(nameID_);
    if (objectID_ && connection_)
        g_dbus_connection_unregister_object(connection_, objectID_);
    if (menuRoot_)
        g_object_unref(menuRoot_);
    if (menuServer_)
        g_object_unref(menuServer_);
    if (connection_)
        g_object_unref(connection_);
}

// Does nothing once a connection is held, even if the export then failed. Without a bus
// connection_ stays null, so a later call tries again.
void LinuxStatusItem::install()
{
    if (connection_)
        return;
    connection_ = sessionBus();
    if (!connection_)
        return;

    // There is no setter because every property in the description is read-only.
    static const GDBusInterfaceVTable vtable{&LinuxStatusItem::methodCall, &LinuxStatusItem::getProperty, nullptr, {}};
    static GDBusInterfaceInfo* info = interfaceInfo(itemInterfaceXML);
    GError* error = nullptr;
    objectID_ = g_dbus_connection_register_object(connection_, objectPath, info, &vtable, this, nullptr, &error);
    if (!objectID_) {
        Log::write("warn", std::string("Could not export the tray item: ") + error->message);
        g_error_free(error);
        return;
    }

    menuServer_ = dbusmenu_server_new(menuPath);
    menuRoot_ = dbusmenu_menuitem_new();
    // Refills the menu just before it is shown, so its entries reflect the program's state at that
    // moment.
    g_signal_connect(menuRoot_, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                     G_CALLBACK(+[](DbusmenuMenuitem*, gpointer self) {
                         static_cast<LinuxStatusItem*>(self)->rebuildMenu();
                         return TRUE;
                     }),
                     this);
    // Filled before the server gets the root, so that the first layout served already has the
    // entries.
    rebuildMenu();
    dbusmenu_server_set_root(menuServer_, menuRoot_);

    // With pid 4242 the first item is named org.kde.StatusNotifierItem-4242-1 and the next one
    // ends in -2.
    busName_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(nextItemNumber++);
    // The menu library exports its object only once its own look-up of the
    // bus has finished, on a worker thread: the name waits for the menu.
    menuCheck_ = g_cancellable_new();
    checkMenuExported();
}

// Asks this connection's own menu object for its root (item 0, depth 0) and retries on error until
// it answers or patience runs out; both ends lead to menuExported(). Only one call or one timer is
// pending at a time, and menuCheck_ serves all the calls, so the destructor can stop the chain at
// either stage.
void LinuxStatusItem::checkMenuExported()
{
    // Asked through the bus, as a tray would ask it.
    g_dbus_connection_call(
        connection_, g_dbus_connection_get_unique_name(connection_), menuPath, "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        menuCheck_,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply)
                g_variant_unref(reply);
            // This test has to come before data is used: after a cancel it points to a destroyed
            // item.
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_error_free(error); // the item is gone
                return;
            }
            auto* self = static_cast<LinuxStatusItem*>(data);
            constexpr int patience = 250; // about five seconds
            // The first 249 failures each schedule another try and the 250th gives up: 249 waits
            // of 20 ms are 4.98 seconds, plus the time the calls themselves take.
            if (error && ++self->menuChecks_ < patience) {
                g_error_free(error);
                self->menuRetry_ = g_timeout_add(20, +[](gpointer data) -> gboolean {
                    auto* self = static_cast<LinuxStatusItem*>(data);
                    // This one-shot source ends on return. A stale id would make the destructor
                    // remove a source that no longer exists.
                    self->menuRetry_ = 0;
                    self->checkMenuExported();
                    return G_SOURCE_REMOVE;
                }, self);
                return;
            }
            if (error) {
                Log::write("warn", std::string("The tray menu is not on the bus; the tray item goes without it: ")
                                       + error->message);
                g_error_free(error);
            }
            // Reached once per install, with or without a working menu.
            self->menuExported();
        },
        this);
}

// The name is requested before the watch starts, because the watch's callback hands that name to
// the tray. The watch also reports a watcher that is already running, so the same path serves a
// tray started earlier or later.
void LinuxStatusItem::menuExported()
{
    nameID_ = g_bus_own_name_on_connection(connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                           nullptr, nullptr, nullptr);
    // A tray that starts later (or restarts) gets the item too.
    watchID_ = g_bus_watch_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<LinuxStatusItem*>(self)->registerWithWatcher();
        },
        nullptr, this, nullptr);
}

// The reply callback gets no pointer to the item, so it may arrive after the item is destroyed. A
// refusal is only logged; the next attempt comes when a watcher appears again.
void LinuxStatusItem::registerWithWatcher()
{
    g_dbus_connection_call(connection_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           +[](GObject* source, GAsyncResult* result, gpointer) {
                               GError* error = nullptr;
                               GVariant* reply =
                                   g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                               if (reply)
                                   g_variant_unref(reply);
                               if (error) {
                                   Log::write("warn", std::string("The tray did not take Orvel's item: ") +
                                                          error->message);
                                   g_error_free(error);
                               }
                           },
                           nullptr);
}

// Replaces all children of the root. Before install() there is no root and the call has no effect;
// without a menuItems callback the menu is left empty.
void LinuxStatusItem::rebuildMenu()
{
    if (!menuRoot_)
        return;
    // Deleting a child changes the root's own list, so the loop walks a copy.
    GList* old = g_list_copy(dbusmenu_menuitem_get_children(menuRoot_));
    for (GList* l = old; l; l = l->next)
        dbusmenu_menuitem_child_delete(menuRoot_, DBUSMENU_MENUITEM(l->data));
    g_list_free(old);
    if (!menuItems)
        return;
    for (const MenuItem& entry : menuItems()) {
        DbusmenuMenuitem* child = dbusmenu_menuitem_new();
        if (entry.kind == MenuItem::Kind::separator) {
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        } else {
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, entry.title.c_str());
            dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            // The child owns this copy and frees it when it is destroyed, so a click does not
            // depend on `entry`, which need not outlive the loop.
            auto* action = new std::string(entry.action);
            g_object_set_data_full(G_OBJECT(child), "orvel-action", action,
                                   +[](gpointer p) { delete static_cast<std::string*>(p); });
            g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                             G_CALLBACK(+[](DbusmenuMenuitem* item, guint, gpointer self) {
                                 auto* me = static_cast<LinuxStatusItem*>(self);
                                 auto* name = static_cast<std::string*>(g_object_get_data(G_OBJECT(item), "orvel-action"));
                                 if (name && me->onMenuAction) {
                                     // Copied because the handler may cause rebuildMenu(), which
                                     // deletes this child and its string while the handler still
                                     // uses the name.
                                     std::string chosen = *name;
                                     me->onMenuAction(chosen);
                                 }
                             }),
                             this);
        }
        dbusmenu_menuitem_child_append(menuRoot_, child);
        // The root holds its own reference after the append; dropping this one lets a later
        // child_delete free the child.
        g_object_unref(child);
    }
}

void LinuxStatusItem::methodCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto* self = static_cast<LinuxStatusItem*>(data);
    // None of the declared methods has an out argument, so one empty reply fits them all. It is
    // given first, so the reply does not depend on what onActivate does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(method, "Activate") == 0) {
        gint32 x = 0, y = 0;
        g_variant_get(parameters, "(ii)", &x, &y);
        // Stays empty only when both are zero: (0, 5) still counts as a position.
        std::optional<ScreenPoint> at;
        // Some trays send no position: (0, 0) is taken as none.
        if (x != 0 || y != 0)
            at = ScreenPoint{x, y};
        if (self->onActivate)
            self->onActivate(at);
    }
    // SecondaryActivate, ContextMenu and Scroll do nothing: the tray opens
    // the exported menu itself.
}

// Gives one (width, height, bytes) entry for each size in icon_. With no icon set the result is an
// empty array of the right type.
GVariant* LinuxStatusItem::pixmaps() const
{
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : icon_) {
        // ARGB32 in network byte order.
        std::vector<guint8> bytes;
        bytes.reserve(p.argb.size() * 4);
        // Shifting gives the same order on any host: 0x80FF0000 becomes the bytes 80 FF 00 00,
        // alpha first.
        for (uint32_t v : p.argb) {
            bytes.push_back(static_cast<guint8>(v >> 24));
            bytes.push_back(static_cast<guint8>(v >> 16));
            bytes.push_back(static_cast<guint8>(v >> 8));
            bytes.push_back(static_cast<guint8>(v));
        }
        // The array copies the bytes, so the vector may go at the end of this pass.
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", p.width, p.height, data);
    }
    return g_variant_builder_end(&list);
}

// Answers from the current fields on each read, so a setter needs only to store its value and
// signal. The result is a new value that GDBus takes over; null goes together with a set error.
GVariant* LinuxStatusItem::getProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                       GError** error, gpointer data)
{
    auto* self = static_cast<LinuxStatusItem*>(data);
    std::string p = property;
    if (p == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (p == "Id")
        return g_variant_new_string(self->id_.c_str());
    // The Title is the description given to setIcon(), with the program's name as fallback. The
    // text from setTitle() goes out as XAyatanaLabel instead.
    if (p == "Title")
        return g_variant_new_string(self->description_.empty() ? "Orvel" : self->description_.c_str());
    if (p == "Status")
        return g_variant_new_string("Active");
    if (p == "WindowId")
        return g_variant_new_int32(0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName")
        return g_variant_new_string("");
    if (p == "IconPixmap")
        return self->pixmaps();
    if (p == "ToolTip") {
        // The tooltip has no picture. g_variant_new consumes the open builder itself, so it is not
        // ended here.
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, self->tooltip_.c_str(), "");
    }
    // Tells the tray that a primary click should call Activate rather than open the menu.
    if (p == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (p == "Menu")
        return g_variant_new_object_path(menuPath);
    if (p == "XAyatanaLabel")
        return g_variant_new_string(self->title_.c_str());
    if (p == "XAyatanaLabelGuide")
        return g_variant_new_string("");
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    return nullptr;
}

// Broadcasts a signal from the item's object. Before a successful install() nothing is sent, but
// the setters have stored their values, so a tray that comes later still reads them.
void LinuxStatusItem::emit(const char* signal, GVariant* parameters)
{
    if (!connection_ || !objectID_) {
        // The parameters arrive as a floating reference that emitting would have consumed; sinking
        // and releasing it frees them here.
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(connection_, nullptr, objectPath, "org.kde.StatusNotifierItem", signal, parameters,
                                  nullptr);
}

// Signals on each call, without comparing the pixmaps. NewIcon carries no data: the tray reads
// IconPixmap again.
void LinuxStatusItem::setIcon(std::vector<Pixmap> sizes, const std::string& description)
{
    icon_ = std::move(sizes);
    description_ = description;
    emit("NewIcon");
}

// The label signal carries the new text itself, unlike NewIcon and NewToolTip. An unchanged title
// sends nothing.
void LinuxStatusItem::setTitle(const std::string& title)
{
    if (title == title_)
        return;
    title_ = title;
    emit("XAyatanaNewLabel", g_variant_new("(ss)", title_.c_str(), ""));
}

void LinuxStatusItem::setTooltip(const std::string& tooltip)
{
    if (tooltip == tooltip_)
        return;
    tooltip_ = tooltip;
    emit("NewToolTip");
}

// ---------------------------------------------------------------------------

LinuxLauncherEntry::LinuxLauncherEntry(std::string desktopID) : appURI_("application://" + desktopID + ".desktop")
{
    // Without a bus the entry still works as an object: setBadgeCount() stores the count and sends
    // nothing.
    connection_ = sessionBus();
    if (!connection_)
        return;
    static GDBusInterfaceInfo* info = interfaceInfo(launcherInterfaceXML);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer self) {
            auto* me = static_cast<LinuxLauncherEntry*>(self);
            // The method name is not looked at because Query is the only method described.
            GVariant* properties = me->properties();
            g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&properties, 1));
        },
        nullptr, nullptr, {}};
    GError* error = nullptr;
    objectID_ = g_dbus_connection_register_object(connection_, objectPath, info, &vtable, this, nullptr, &error);
    if (!objectID_) {
        Log::write("warn", std::string("Could not export the launcher badge: ") + error->message);
        g_error_free(error);
    }
}

// The exported object holds a raw pointer to this one, so it is withdrawn before the connection is
// released. A nonzero objectID_ implies a connection.
LinuxLauncherEntry::~LinuxLauncherEntry()
{
    if (objectID_)
        g_dbus_connection_unregister_object(connection_, objectID_);
    if (connection_)
        g_object_unref(connection_);
}

// Shared by Query and Update, so both report the same state.
GVariant* LinuxLauncherEntry::properties() const
{
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // Docks ignore a count of any other type than int64.
    g_variant_builder_add(&b, "{sv}", "count", g_variant_new_int64(count_));
    // A count of 3 is shown; 0 hides the badge instead of showing a zero.
    g_variant_builder_add(&b, "{sv}", "count-visible", g_variant_new_boolean(count_ > 0));
    return g_variant_builder_end(&b);
}

// Negative counts are stored as 0, so -2 hides the badge. The count is kept even when it cannot be
// sent.
void LinuxLauncherEntry::setBadgeCount(int64_t count)
{
    count_ = count < 0 ? 0 : count;
    if (!connection_ || !objectID_)
        return;
    g_dbus_connection_emit_signal(connection_, nullptr, objectPath, "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(s@a{sv})", appURI_.c_str(), properties()), nullptr);
}

} // namespace orvel
