// The command line, read by the real program before it touches a display
// or a bus, and by the parser itself.
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppDelegate.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

using namespace orvel;

namespace {

// What one run of the program left behind. The status stays -1 when the program couldn't be
// started, a value that neither an exit code (0 to 255) nor a death by signal (129 and up) can
// give.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built program with `arguments`, with no display and no bus, so
// that a program that tried to start its window would fail instead.
Outcome runProgram(const std::vector<std::string>& arguments)
{
    // The strings must all be in place before the pointers below are taken: a later insertion
    // could move them and leave cargv dangling. The program's own path goes first, as argv[0].
    std::vector<std::string> argv{ORVEL_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // This list replaces the inherited environment instead of adding to it, so a DISPLAY or
    // WAYLAND_DISPLAY set on the developer's desktop doesn't reach the child.
    const char* env[] = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
                         nullptr};
    Outcome outcome;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, cargv.data(), const_cast<char**>(env), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                      &wait, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return outcome;
    }
    outcome.out = out ? out : "";
    outcome.err = err ? err : "";
    g_free(out);
    g_free(err);
    // GLib hands back a raw wait status, not an exit code. A signal becomes 128 plus its number,
    // as in a shell: SIGABRT, 6, gives 134.
    outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    return outcome;
}

TEST(ProgramCommandLine, AnswersLikeAGtkProgram)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* out; // must appear in standard output
        const char* err; // must appear in standard error
    };
    // The rows keep only the pointer from c_str(), so this string has to outlive them.
    const std::string version = std::string("Orvel ") + AppConfig::version() + "\n";
    const Case cases[] = {
        {{"--help"}, 0, "Usage:\n  orvel [OPTION…] [URL…]", ""},
        {{"-h"}, 0, "--render-iconset FOLDER", ""},
        {{"orvel-mac://auth/callback", "--help"}, 0, "--version", ""},
        {{"--version"}, 0, version.c_str(), ""},
        {{"--bogus"}, 2, "", "orvel: unknown option --bogus\nRun “orvel --help” to see the options.\n"},
        {{"-x", "--help"}, 2, "", "unknown option -x"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown);
        Outcome outcome = runProgram(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        // An empty expected text is found in any output, so it proves nothing by itself. The
        // stream that should stay silent is checked here.
        if (c.status == 0)
            EXPECT_EQ(outcome.err, "");
        else
            EXPECT_EQ(outcome.out, "");
    }
}

TEST(CommandLine, OptionsAreReadInOrderAndUrlsAreLeftAlone)
{
    std::vector<std::filesystem::path> written;
    AppDelegate::IconsetWriter writer = [&](const std::filesystem::path& p) { written.push_back(p); };
    struct Case {
        std::vector<std::string> arguments;
        std::optional<int> status;
    };
    // Here the program name is part of the list, unlike in runProgram, which adds it. An empty
    // status means that no exit was decided; --render-iconset with no folder ends that way too.
    const Case cases[] = {
        {{"orvel"}, std::nullopt},
        {{"orvel", "orvel-mac://auth/callback?code=1", "https://example.com/"}, std::nullopt},
        // After "--" nothing is an option; a lone "-" is an argument.
        {{"orvel", "--", "--bogus", "--help"}, std::nullopt},
        {{"orvel", "-"}, std::nullopt},
        {{"orvel", "--render-iconset"}, std::nullopt},
        {{"orvel", "--render-iconset=/tmp/set"}, 0},
        {{"orvel", "--versions"}, 2},
        {{"orvel", "--bogus", "--render-iconset", "/tmp/x"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::optional<int> status;
        test::captureStderr([&] { status = AppDelegate::handleCommandLine(c.arguments, writer); });
        EXPECT_EQ(status, c.status);
    }
    // One writer serves all rows, so this also proves that the last row stopped at --bogus without
    // writing to /tmp/x.
    EXPECT_EQ(written, std::vector<std::filesystem::path>{"/tmp/set"});
}

TEST(CommandLine, AnIconSetWithoutAWriterSaysSoAndFails)
{
    std::optional<int> status;
    std::string err = test::captureStderr(
        [&] { status = AppDelegate::handleCommandLine({"orvel", "--render-iconset", "/tmp/icons"}, {}); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Could not draw the icon: this build of Orvel has no icon writer.\n");
}

} // namespace
