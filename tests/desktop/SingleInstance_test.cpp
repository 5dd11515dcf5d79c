// ctest: RESOURCE_LOCK orvel-app-id
#include "OrvelCore/Platform/Linux/LinuxPlatform.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "OrvelCore/Shell/PlatformSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

using namespace orvel;

// The running program receives the callback URL of a second launch: the
// second `orvel` process finds the first on the session bus, hands over its
// URL and exits.
TEST(SingleInstance, SecondLaunchHandsItsCallbackUrlToTheRunningInstance)
{
    if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the headless desktop session";

    test::TempDir dir;
    // Both folders are redirected before the platform and the delegate are built. The child
    // started below is spawned with a null environment, so it inherits this process's variables.
    test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    Settings defaults;
    LinuxPlatform platform(linuxPlatformSettings());
    AppDelegate app(platform, defaults);

    const std::string callback = "orvel-mac://auth/callback?code=c0de&state=st4te";
    std::vector<std::string> received;
    int secondExit = -1;
    // Quitting from the handler is what lets platform.run return on the good path.
    app.callbackHandler = [&](const Url& url) -> Task<void> {
        received.push_back(url.text());
        platform.quit();
        co_return;
    };

    // The timer is set before run, which blocks; it fires 300 ms into the main loop, when the
    // first instance has had time to start.
    guint launcher = g_timeout_add(300, [](gpointer data) -> gboolean {
        auto* args = static_cast<std::pair<const std::string*, int*>*>(data);
        std::vector<std::string> argv = {ORVEL_EXECUTABLE, *args->first};
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        GPid pid;
        GError* error = nullptr;
        // G_SPAWN_DO_NOT_REAP_CHILD keeps the exit status for the child watch; without it GLib
        // would reap the child itself.
        if (g_spawn_async(nullptr, cargv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
            // A clean exit is stored as 0, anything else as 1; -1 still means that no end was
            // seen.
            g_child_watch_add(pid, [](GPid, gint status, gpointer d) { *static_cast<int*>(d) = g_spawn_check_wait_status(status, nullptr) ? 0 : 1; }, args->second);
        } else {
            g_clear_error(&error);
        }
        return G_SOURCE_REMOVE;
    }, new std::pair<const std::string*, int*>(&callback, &secondExit));
    (void)launcher;
    // If no URL arrives within 20 seconds, this ends run so that the size check fails instead of
    // the test hanging.
    guint guard = g_timeout_add_seconds(20, [](gpointer p) -> gboolean {
        static_cast<LinuxPlatform*>(p)->quit();
        return G_SOURCE_REMOVE;
    }, &platform);

    platform.run(app, {"orvel-test"});
    g_source_remove(guard);
    // The handler may end run before the second process has exited, so the loop is pumped further
    // for its child watch.
    test::pumpUntil([&] { return secondExit != -1; }, 5000);

    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], callback);
    EXPECT_EQ(secondExit, 0);
    EXPECT_TRUE(app.launched);
}
