// ctest: RESOURCE_LOCK orvel-app-id
// Installing the built tree: into a prefix with `cmake --install`, and as a
// Debian package that is unpacked into a temporary root and started there.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Installs the built tree in two ways, into a temporary prefix and as a Debian package unpacked
// into a temporary root, and checks what arrives there. Command-line tools do the work through
// run(), which returns their exit status and output; a status of -1 means the command could not be
// started. Both tests take the expected icons from the build's own folder. Only the package test
// starts the program, following its stderr through a log file until the extension runs, and then
// asks it to quit.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& command, const fs::path& directory = {})
{
    std::vector<char*> argv;
    // The argument list holds pointers into this copy, which must therefore stay unchanged until
    // the command has ended.
    std::vector<std::string> copy = command;
    for (auto& a : copy)
        argv.push_back(a.data());
    // g_spawn_sync finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    Outcome outcome;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    // An empty directory is passed as null, which leaves the command in the test's own working
    // directory.
    if (!g_spawn_sync(directory.empty() ? nullptr : directory.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH,
                      nullptr, nullptr, &out, &err, &wait, &error)) {
        outcome.err = error->message;
        g_error_free(error);
        return outcome;
    }
    outcome.out = out ? out : "";
    outcome.err = err ? err : "";
    g_free(out);
    g_free(err);
    // Death by a signal is reported as 128 plus its number, as shells do: SIGTERM, 15, gives 143.
    // It therefore cannot pass for success.
    outcome.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait);
    return outcome;
}

std::string readAll(const fs::path& file)
{
    // A file that is missing or cannot be opened gives an empty string, so the log can be polled
    // before the program has created it.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hicolor icons that the build draws, when this build draws them.
std::vector<std::string> builtIcons()
{
    std::vector<std::string> icons;
    const fs::path root = fs::path(ORVEL_BINARY_DIR) / "icons";
    std::error_code ec;
    // Without drawn icons the list is empty, and the icon loops in the tests then check nothing.
    if (!fs::is_directory(root / "hicolor", ec))
        return icons;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
        if (entry.is_regular_file())
            icons.push_back(fs::relative(entry.path(), root).string());
    return icons;
}

// There must be no leading slash: joining an absolute path to a prefix with fs::path would drop
// the prefix.
const char* const kDesktopEntry = "share/applications/com.orvel.ai.mac.desktop";

void expectSchemeHandler(const fs::path& entry)
{
    // The newlines on both sides make each search match a whole line, so a longer value or a
    // commented-out entry does not count.
    const std::string text = readAll(entry);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/orvel-mac;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=orvel %U\n"), std::string::npos) << text;
}

TEST(Install, APrefixGetsTheProgramItsResourcesTheDesktopEntryAndTheIcons)
{
    orvel::test::TempDir dir;
    const fs::path prefix = dir / "prefix";
    // The prefix given here replaces the one the build was configured with, so the installation
    // lands in the temporary folder.
    Outcome installed = run({"cmake", "--install", ORVEL_BINARY_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    EXPECT_EQ(::access((prefix / "bin/orvel").c_str(), X_OK), 0);
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/orvel/Host/chrome-shim.js"));
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/orvel/Extension/manifest.json"));
    expectSchemeHandler(prefix / kDesktopEntry);
    // Icons appear once the build draws them (build/icons/hicolor/...).
    for (const auto& icon : builtIcons())
        EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons" / icon)) << icon;

    // The prefix's desktop database knows the handler now.
    if (!g_find_program_in_path("update-desktop-database"))
        GTEST_SKIP() << "update-desktop-database is not installed (scripts/install-deps installs it)";
    // Reached only where the tool that writes this cache exists. The expected text ties the scheme
    // to the desktop entry's file name.
    const std::string cache = readAll(prefix / "share/applications/mimeinfo.cache");
    EXPECT_NE(cache.find("x-scheme-handler/orvel-mac=com.orvel.ai.mac.desktop;"), std::string::npos) << cache;
}

TEST(Install, TheDebianPackageHoldsTheTreeAndRunsFromWhereItIsUnpacked)
{
    if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the headless desktop session";
    orvel::test::TempDir dir;
    const fs::path out = dir / "package";
    fs::create_directories(out);
    Outcome packed =
        run({"cpack", "--config", (fs::path(ORVEL_BINARY_DIR) / "CPackConfig.cmake").string(), "-G", "DEB", "-B",
             out.string()});
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    fs::path deb;
    // The package is found by its extension, so the test need not know the file name that cpack
    // gives it.
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb")
            deb = entry.path();
    ASSERT_FALSE(deb.empty()) << packed.out;

    Outcome listed = run({"dpkg-deb", "--contents", deb.string()});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // In the listing the path ends each line after a space. Searching with that space and the
    // newline matches the exact path and not a longer one that contains it.
    for (const std::string& file : std::vector<std::string>{"./usr/bin/orvel", std::string("./usr/") + kDesktopEntry,
                                   std::string("./usr/share/orvel/Host/chrome-shim.js"),
                                   std::string("./usr/share/orvel/Extension/manifest.json")})
        EXPECT_NE(listed.out.find(" " + file + "\n"), std::string::npos) << file << "\n" << listed.out;
    for (const auto& icon : builtIcons())
        EXPECT_NE(listed.out.find("./usr/share/icons/" + icon + "\n"), std::string::npos) << icon;
    // The system's own triggers build the desktop's caches; the package
    // brings none.
    EXPECT_EQ(listed.out.find("mimeinfo.cache"), std::string::npos);

    Outcome depends = run({"dpkg-deb", "--field", deb.string(), "Depends"});
    EXPECT_NE(depends.out.find("libwebkitgtk-6.0-4"), std::string::npos) << depends.out;
    EXPECT_NE(depends.out.find("libsecret-1-0"), std::string::npos) << depends.out;
    // Text recognition is loaded only when it is used, so the library list
    // cannot find it: the package must still bring it and its English data.
    for (const char* package : {"libtesseract5", "liblept5", "tesseract-ocr-eng"})
        EXPECT_NE(depends.out.find(package), std::string::npos) << package << " in " << depends.out;

    const fs::path root = dir / "root";
    // With -x the files are only extracted: nothing is registered with the system and no package
    // scripts run, so no root rights are needed.
    Outcome unpacked = run({"dpkg-deb", "-x", deb.string(), root.string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    expectSchemeHandler(root / "usr" / kDesktopEntry);

    // The unpacked program, with folders of its own, until its extension
    // says it is running.
    const fs::path log = dir / "stderr.txt";
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    // Data, settings and cache go into the temporary folder, which keeps the run apart from the
    // user's own files and makes it start fresh.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        g_subprocess_launcher_setenv(launcher, name, (dir / "home" / name).c_str(), TRUE);
    // A file can be read again and again while the program runs, and unlike an unread pipe it
    // cannot fill up and block the program.
    g_subprocess_launcher_set_stderr_file_path(launcher, log.c_str());
    GError* error = nullptr;
    GSubprocess* program =
        g_subprocess_launcher_spawn(launcher, &error, (root / "usr/bin/orvel").c_str(), nullptr);
    ASSERT_TRUE(program) << error->message;
    bool exited = false;
    // The callback sets the flag from the main loop, so an exit is noticed only while events are
    // being pumped. It points to a local variable and must not run after this function has
    // returned.
    g_subprocess_wait_async(
        program, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &exited);
    const bool running = orvel::test::pumpUntil(
        [&] {
            const std::string text = readAll(log);
            // An exit also ends the wait, so a crash at start-up does not use up the full minute.
            // The check after the wait then tells the two endings apart.
            return exited || (text.find("[Orvel] info: Extension ") != std::string::npos &&
                              text.find(" is running\n") != std::string::npos);
        },
        60000);
    EXPECT_TRUE(running && !exited) << readAll(log);
    // The program runs from a temporary root and not from its installed place, so it has to find
    // its resources relative to where it was unpacked.
    EXPECT_EQ(readAll(log).find("were not found"), std::string::npos) << readAll(log);

    g_subprocess_send_signal(program, SIGTERM);
    orvel::test::pumpUntil([&] { return exited; }, 15000);
    // The forced exit keeps a hanging program from outliving the test, and the second wait lets
    // its exit be noticed before the status is read.
    if (!exited) {
        g_subprocess_force_exit(program);
        orvel::test::pumpUntil([&] { return exited; }, 5000);
        ADD_FAILURE() << "the program did not quit on SIGTERM";
    }
    // A program ended by a signal did not exit by itself, so SIGTERM must be handled and lead to a
    // normal exit with status 0.
    EXPECT_TRUE(g_subprocess_get_if_exited(program) && g_subprocess_get_exit_status(program) == 0) << readAll(log);
    g_object_unref(program);
    g_object_unref(launcher);
}

} // namespace
