// ctest: RESOURCE_LOCK notification-server
// The wake watcher against a stand-in of logind on a private system bus,
// and the program's notifications against a notification server run by the
// test, both driving the background Canvas check.
#include "OrvelCore/MainWindow/BackgroundSync.h"
#include "OrvelCore/Platform/Linux/LinuxSystemEvents.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

namespace orvel {
namespace {

// A bus of the test's own, standing in for the system bus.
class PrivateSystemBus {
public:
    // The order here matters: the session address is saved first, the bus is started, and only
    // then are the two variables set, so a watcher made afterwards looks for logind on the private
    // bus while session clients stay where they were.
    PrivateSystemBus()
    {
        // Read before g_test_dbus_up overwrites the variable, and copied into a string because a
        // later g_setenv can invalidate the pointer that g_getenv returns.
        const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        savedSession_ = session ? session : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        // The returned text belongs to bus_, so a copy is kept for FakeLogind to connect with.
        address_ = g_test_dbus_get_bus_address(bus_);
        // g_test_dbus_up points the session bus at it too; keep the real one.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", savedSession_.c_str(), TRUE);
        system_ = std::make_unique<test::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str());
    }
    ~PrivateSystemBus()
    {
        // The override ends before the bus it names goes down. It sits behind a pointer so that
        // this can happen here, ahead of the normal destruction of members.
        system_.reset();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
        // Stopping the test bus clears the session address, so it has to be put back last; the
        // notification test may run later in the same process and needs it.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", savedSession_.c_str(), TRUE);
    }
    const std::string& address() const { return address_; }

private:
    GTestDBus* bus_;
    std::string address_;
    std::string savedSession_;
    std::unique_ptr<test::ScopedEnv> system_;
};

// logind as far as the wake watcher sees it: the well-known name and its
// PrepareForSleep signal.
class FakeLogind {
public:
    explicit FakeLogind(const std::string& address)
    {
        // A connection of its own, apart from the one GIO shares within the process. The first
        // flag makes this end the client in the handshake, and the second registers it with the
        // bus, without which it could not ask for a name. A failed connection leaves null, which
        // ready() reports.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                 | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // A subscription that names org.freedesktop.login1 as its sender matches these signals
        // only while this connection owns that name.
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.freedesktop.login1", 0u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
    ~FakeLogind()
    {
        if (connection_)
            g_object_unref(connection_);
    }
    bool ready() const { return connection_ != nullptr; }
    // True announces that sleep is coming and false that it is over. With no destination the
    // signal is broadcast, and the flush hands it to the bus before returning; the receiver still
    // needs the main loop to run before it hears anything.
    void prepareForSleep(bool sleeping)
    {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                      "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    GDBusConnection* connection_ = nullptr;
};

TEST(WakeWatcher, AWakeFromLogindRunsTheCanvasCheck45SecondsLater)
{
    // Declared in order of dependence: destruction runs backwards, so the sync goes before the
    // watcher it was given a pointer to, and the bus goes last.
    PrivateSystemBus bus;
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    LogindWakeWatcher watcher;
    int wakes = 0;
    watcher.onWake([&] { ++wakes; });

    Settings defaults;
    std::vector<std::chrono::milliseconds> sleeps;
    // The answer, the clock and the sleep are all supplied by the test, so the length of the wake
    // delay can be checked without waiting for it.
    BackgroundSync sync([]() -> Task<std::string> { co_return R"({"started": false, "reason": "not_due"})"; }, nullptr,
                        defaults, [] { return 1735787045.0; },
                        [&](std::chrono::milliseconds d) -> Task<void> {
                            sleeps.push_back(d);
                            // Returns a task that finishes without waiting. The inner lambda
                            // captures nothing, so its coroutine does not depend on the temporary
                            // lambda that started it.
                            return []() -> Task<void> { co_return; }();
                        });
    sync.start(&watcher);
    // The launch check has to be over first, so that a later answer with the trigger "wake" is a
    // new one.
    ASSERT_TRUE(test::pumpUntil([&] { return sync.lastAnswer().value("trigger", "") == "launch"; }));

    // Going to sleep is not a wake; coming back is. The subscription is made
    // once the bus answers, so send until it is heard.
    test::pumpFor(100);
    logind.prepareForSleep(true);
    test::pumpFor(100);
    EXPECT_EQ(wakes, 0);
    ASSERT_TRUE(test::pumpUntil([&] {
        // The condition does the sending as well: it repeats the signal until one wake is counted,
        // then only waits for the check which that wake sets off.
        if (wakes == 0)
            logind.prepareForSleep(false);
        return sync.lastAnswer().value("trigger", "") == "wake";
    }));
    // The last entry is compared because the launch check may have asked for sleeps of its own
    // earlier.
    EXPECT_EQ(sleeps.back(), BackgroundSync::kWakeDelay);
}

TEST(WakeWatcher, WithoutASystemBusItSaysSoOnceAndWatchesNothing)
{
    // No socket exists at this path, so connecting fails. The override is declared outside the
    // capture and so outlasts the watcher.
    test::ScopedEnv none("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orvel-test-bus");
    std::string log = test::captureStderr([] {
        LogindWakeWatcher watcher;
        watcher.onWake([] {});
        // Gives the main loop time to deliver a failure that arrives asynchronously, while stderr
        // is still being captured.
        test::pumpFor(300);
    });
    EXPECT_NE(log.find("[Orvel] warn: The system bus is not reachable, so Orvel will not notice when the computer wakes"),
              std::string::npos)
        << log;
}

// A notification server on the session bus: it records what it is asked to
// show and can report a click.
class FakeNotificationServer {
public:
    // The object is registered before the name is requested, so a client that sees the name finds
    // the methods already there. Calls are answered from the main loop, which means a test must
    // pump for anything to be shown.
    FakeNotificationServer()
    {
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        static const char* xml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
            "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeNotificationServer*>(data);
                const std::string name = method;
                if (name == "Notify") {
                    const gchar *summary = nullptr, *body = nullptr;
                    // Counting from 0, arguments 3 and 4 of Notify are the summary and the body.
                    // "&s" borrows the text from parameters, so it is copied into shown, as in
                    // "Title|Text".
                    g_variant_get_child(parameters, 3, "&s", &summary);
                    g_variant_get_child(parameters, 4, "&s", &body);
                    self->shown.push_back(std::string(summary) + "|" + body);
                    // The caller's bus name is kept so that click() can address its signal to that
                    // client alone.
                    self->client = sender;
                    // Incremented before replying, so the first notification gets id 1 and last is
                    // the id of the newest one.
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++self->last));
                } else if (name == "GetCapabilities") {
                    const gchar* caps[] = {"actions", "body", nullptr};
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
                } else if (name == "GetServerInformation") {
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "orvel", "1", "1.2"));
                } else {
                    // CloseNotification ends up here. It has no output, but it still needs an
                    // empty reply, or the caller would wait until its timeout.
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr, nullptr, {}};
        // The raw this pointer is handed to each call, so the object must stay in place until the
        // destructor unregisters it.
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        owner_ = g_bus_own_name_on_connection(connection_, "org.freedesktop.Notifications",
                                              G_BUS_NAME_OWNER_FLAGS_REPLACE, nullptr, nullptr, nullptr, nullptr);
    }
    ~FakeNotificationServer()
    {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_object_unref(connection_);
    }
    // Call it only after a Notify, which sets both client and last. "default" is the action id
    // that stands for a click on the notification itself rather than on one of its buttons.
    void click()
    {
        g_dbus_connection_emit_signal(connection_, client.c_str(), "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", last, "default"), nullptr);
    }

    std::vector<std::string> shown;
    std::string client;
    guint last = 0;

private:
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
};

TEST(Notifications, TheReminderIsShownAndItsClickOpensCanvas)
{
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the desktop session's bus";
    FakeNotificationServer server;
    // Sending notifications through GIO needs a registered application. NON_UNIQUE lets it
    // register without claiming its id on the bus.
    GApplication* app = g_application_new("com.orvel.ai.test.notifications", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
    test::pumpFor(100);

    GioNotifications notifications;
    Settings defaults;
    BackgroundSync sync([]() -> Task<std::string> { co_return R"({"started": false, "reason": "canvas_signed_out"})"; },
                        [&](const std::string& title, const std::string& body) {
                            notifications.post(BackgroundSync::notificationID, title, body);
                        },
                        defaults);
    int opened = 0;
    sync.openCanvas = [&] { ++opened; };
    // Closes the loop under test: the server's ActionInvoked reaches notifications, which passes
    // the id to the sync, which calls openCanvas.
    notifications.onActivated([&](const std::string& id) { sync.notificationActivated(id); });

    std::optional<Json> answer;
    // The pointers are parameters, not captures, because a coroutine keeps its parameters in its
    // own frame, while captures would vanish with the temporary lambda at the end of this
    // statement.
    spawn([](BackgroundSync* s, std::optional<Json>* out) -> Task<void> { *out = co_await s->run("probe"); }(&sync, &answer));
    ASSERT_TRUE(test::pumpUntil([&] { return !server.shown.empty(); }));
    EXPECT_EQ(server.shown[0], std::string(BackgroundSync::notificationTitle) + "|" + BackgroundSync::notificationBody);
    // The answer's reason, "canvas_signed_out", is what leads to both the reminder and this state.
    EXPECT_TRUE(sync.needsCanvasSignIn());

    server.click();
    ASSERT_TRUE(test::pumpUntil([&] { return opened == 1; }));
    g_object_unref(app);
}

} // namespace
} // namespace orvel
