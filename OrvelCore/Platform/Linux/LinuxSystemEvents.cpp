/*
 * Reports two desktop events to the program: the computer waking, and a click on one of its
 * notifications. Each class keeps a list of handlers and runs them in the order they were added.
 * GLib callbacks that may outlive their object carry a weak pointer to its alive_ flag and test it
 * before they use the object. The flag is not a lock, so destruction and callbacks must not run on
 * different threads at once.
 */
#include "OrvelCore/Platform/Linux/LinuxSystemEvents.h"

#include "OrvelCore/Foundation/Log.h"

#include <gio/gio.h>

namespace orvel {

// Connects in the background, so the constructor returns before anything is watched; handlers may
// be added meanwhile.
LogindWakeWatcher::LogindWakeWatcher() : alive_(std::make_shared<bool>(true))
{
    struct Context {
        LogindWakeWatcher* self;
        std::weak_ptr<bool> alive;
    };
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr,
              [](GObject*, GAsyncResult* result, gpointer data) {
                  // Owns the context from here on, so every return below frees it.
                  std::unique_ptr<Context> context(static_cast<Context*>(data));
                  GError* error = nullptr;
                  GDBusConnection* bus = g_bus_get_finish(result, &error);
                  auto living = context->alive.lock();
                  // The watcher may be gone by now, but the finished request still gave a bus
                  // reference or an error to release.
                  if (!living || !*living) {
                      if (bus)
                          g_object_unref(bus);
                      g_clear_error(&error);
                      return;
                  }
                  if (!bus) {
                      Log::write("warn", std::string("The system bus is not reachable, so Orvel will not notice when "
                                                     "the computer wakes: ")
                                             + (error ? error->message : "no bus") + ".");
                      g_clear_error(&error);
                      return;
                  }
                  // Hands the bus reference over to the watcher, whose destructor releases it.
                  context->self->connected(bus);
              },
              new Context{this, alive_});
}

LogindWakeWatcher::~LogindWakeWatcher()
{
    *alive_ = false;
    // Null if the bus never came. The subscription holds a raw pointer to this object, so it must
    // end here.
    if (bus_) {
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

void LogindWakeWatcher::connected(GDBusConnection* bus)
{
    bus_ = bus;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
                return;
            gboolean sleeping = TRUE;
            g_variant_get(parameters, "(b)", &sleeping);
            // The signal comes with true before sleep and false after it, so one sleep runs the
            // handlers once.
            if (sleeping)
                return;
            auto* self = static_cast<LogindWakeWatcher*>(data);
            // A handler may call onWake(), which can move the vector's storage; the loop runs over
            // a copy, and the new handler first runs at the next wake.
            auto handlers = self->handlers_;
            for (auto& handler : handlers)
                handler();
        },
        this, nullptr);
}

void LogindWakeWatcher::onWake(std::function<void()> handler) { handlers_.push_back(std::move(handler)); }

GioNotifications::GioNotifications() : alive_(std::make_shared<bool>(true)) {}

GioNotifications::~GioNotifications() { *alive_ = false; }

void GioNotifications::onActivated(std::function<void(const std::string& id)> handler)
{
    // Handlers get the clicks of all notifications and tell them apart by id.
    handlers_.push_back(std::move(handler));
}

// The click action is added on the first post that finds an application. A post without one leaves
// actionAdded_ false, so a later post can still add it.
void GioNotifications::post(const std::string& id, const std::string& title, const std::string& body)
{
    GApplication* app = g_application_get_default();
    if (!app) {
        Log::write("warn", "A notification could not be shown: the program has no application object.");
        return;
    }
    if (!actionAdded_) {
        actionAdded_ = true;
        GSimpleAction* action = g_simple_action_new(actionName, G_VARIANT_TYPE_STRING);
        struct Context {
            GioNotifications* self;
            std::weak_ptr<bool> alive;
        };
        g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* parameter, gpointer data) {
                                  auto* context = static_cast<Context*>(data);
                                  auto living = context->alive.lock();
                                  // The action stays with the application after this object is
                                  // destroyed, so a late click must find that out here.
                                  if (!living || !*living || !parameter)
                                      return;
                                  const std::string clicked = g_variant_get_string(parameter, nullptr);
                                  auto handlers = context->self->handlers_;
                                  for (auto& handler : handlers)
                                      handler(clicked);
                              }),
                              new Context{this, alive_},
                              [](gpointer data, GClosure*) { delete static_cast<Context*>(data); }, GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
    }
    GNotification* notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, body.c_str());
    // The id travels as the action's target: a click on a notification posted as "build-7" comes
    // back with "build-7" as the parameter.
    g_notification_set_default_action_and_target(notification, (std::string("app.") + actionName).c_str(), "s",
                                                  id.c_str());
    // Posting again with the same id replaces the earlier notification.
    g_application_send_notification(app, id.c_str(), notification);
    g_object_unref(notification);
}

} // namespace orvel
