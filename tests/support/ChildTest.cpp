/*
 * Starts a private dbus-daemon, reads the address it prints, and runs this same executable against
 * it with a single test filter. The main loop is pumped while the child runs, so that a hang can
 * be cut short. The child is dealt with before the bus is ended, since it depends on that bus.
 */
#include "support/ChildTest.h"

#include "support/TestSupport.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace orvel::test {

void runChildOnPrivateBus(const std::string& filter, int timeoutMs)
{
    GError* error = nullptr;
    // `--print-address=1` writes the address to standard output, which is the pipe read below.
    GSubprocess* bus = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session",
                                        "--nofork", "--nosyslog", "--print-address=1", nullptr);
    if (!bus) {
        std::string why = error ? error->message : "";
        g_clear_error(&error);
        GTEST_SKIP() << "no dbus-daemon: " << why;
    }
    GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus));
    gchar* address = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    GSubprocess* child = nullptr;
    if (address) {
        // Set for the child alone; this process keeps its own bus address.
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", address, TRUE);
        const std::string only = "--gtest_filter=" + filter;
        // The extra flag is needed because gtest leaves out disabled tests even when the filter
        // names them.
        child = g_subprocess_launcher_spawn(launcher, &error, "/proc/self/exe", "--gtest_also_run_disabled_tests",
                                            only.c_str(), nullptr);
    }
    EXPECT_TRUE(address) << "the private bus gave no address";
    // Passes when there was no address, so that one fault isn't reported twice.
    EXPECT_TRUE(!address || child) << (error ? error->message : "");
    g_clear_error(&error);

    if (child) {
        bool finished = false;
        g_subprocess_wait_async(
            child, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; },
            &finished);
        pumpUntil([&] { return finished; }, timeoutMs);
        if (!finished) {
            // The callback writes to the local `finished`, so the loop is pumped again after the
            // kill. A killed child then counts as finished but ended by a signal, so the exit
            // check below still fails the test.
            g_subprocess_force_exit(child);
            pumpUntil([&] { return finished; }, 2000);
        }
        EXPECT_TRUE(finished) << "the child hung";
        EXPECT_TRUE(g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0)
            << "the child's checks failed (see its output above)";
        g_object_unref(child);
    }

    g_subprocess_force_exit(bus);
    // Waits for the killed daemon, so it doesn't stay behind as a zombie.
    g_subprocess_wait(bus, nullptr, nullptr);
    g_free(address);
    g_object_unref(out);
    g_object_unref(launcher);
    g_object_unref(bus);
}

} // namespace orvel::test
