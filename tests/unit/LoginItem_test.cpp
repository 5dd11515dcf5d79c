// Open at login: the autostart entry written and removed, and its Exec line.
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Shell/LoginItem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <sys/stat.h>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

struct LoginItemTest : ::testing::Test {
    // Declared first because the two members below build their paths from it. Destruction runs in
    // reverse, so the environment variable is restored before the folder goes.
    test::TempDir dir;
    test::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").c_str()};
    fs::path entry = dir / "config" / "autostart" / "com.orvel.ai.mac.desktop";
};

// What the desktop runs for an Exec line: its string escapes, then its
// quoting, as GLib (the desktop's own parser) reads them.
std::vector<std::string> parsedExec(const std::string& desktopEntry)
{
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(file, desktopEntry.data(), desktopEntry.size(), G_KEY_FILE_NONE, nullptr));
    // Reading the value undoes the key file's own escapes, so a doubled backslash comes back as
    // one. The string is a separate allocation, which is why the key file can be freed before it
    // is used.
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(file);
    std::vector<std::string> argv;
    // A missing Exec key gives an empty list, so the caller's comparison fails with a message
    // instead of reading a null pointer.
    if (!exec)
        return argv;
    // Field codes are the desktop's: "%%" is a literal percent sign.
    std::string unpercented;
    for (const char* p = exec; *p; ++p) {
        // Stepping over the first of two percent signs leaves the second to be copied:
        // "/opt/100%%/orvel" becomes "/opt/100%/orvel". A single percent sign is copied as it is.
        if (p[0] == '%' && p[1] == '%')
            ++p;
        unpercented += *p;
    }
    g_free(exec);
    int argc = 0;
    char** parts = nullptr;
    if (g_shell_parse_argv(unpercented.c_str(), &argc, &parts, nullptr)) {
        for (int i = 0; i < argc; ++i)
            argv.emplace_back(parts[i]);
        g_strfreev(parts);
    }
    return argv;
}

} // namespace

TEST_F(LoginItemTest, TheEntryIsWrittenAndRemoved)
{
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::notRegistered);
    LoginItem::set(true);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::enabled);
    std::string text = files::readText(entry).value_or("");
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Orvel\n", 0), 0u) << text;
    EXPECT_EQ(parsedExec(text), (std::vector<std::string>{LoginItem::executable().string()}));
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Writing again replaces it; removing twice is no error.
    LoginItem::set(true);
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::enabled);
    std::string log = test::captureStderr([] {
        LoginItem::set(false);
        LoginItem::set(false);
    });
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(log, "");
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::notRegistered);
}

TEST_F(LoginItemTest, AnEntrySwitchedOffByTheDesktopIsNotEnabled)
{
    fs::create_directories(entry.parent_path());
    // Opening the stream truncates the file, so each pass tests one switch alone.
    for (const char* extra : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=orvel\n" << extra;
        EXPECT_EQ(LoginItem::status(), LoginItem::Status::notRegistered) << extra;
    }
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=orvel\nHidden=false\n";
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::enabled);
}

TEST_F(LoginItemTest, AFailureIsOnlyLogged)
{
    // A file where the autostart folder should be.
    fs::create_directories(dir / "config");
    // A plain file in the folder's place makes creating the entry fail for every user, even one
    // whom permission bits would not stop.
    std::ofstream(dir / "config" / "autostart") << "not a folder";
    std::string log = test::captureStderr([] { LoginItem::set(true); });
    EXPECT_EQ(log.rfind("[Orvel] warn: Open at Login: ", 0), 0u) << log;
    EXPECT_EQ(LoginItem::status(), LoginItem::Status::notRegistered);
}

TEST(LoginItemExecTest, EveryProgramPathRunsExactlyThatProgram)
{
    // The path is quoted for the shell first, then escaped as a key file string. A double quote
    // becomes \" and then \\"; a backslash becomes two and then four. A newline needs only the
    // string escape \n inside the quotes, and a percent sign is doubled.
    struct Case {
        const char* path;
        const char* line; // the Exec value as written
    } cases[] = {
        {"/usr/bin/orvel", "/usr/bin/orvel"},
        {"/opt/My Apps/orvel", "\"/opt/My Apps/orvel\""},
        {"/opt/100%/orvel", "/opt/100%%/orvel"},
        {"/opt/a\"b/orvel", "\"/opt/a\\\\\"b/orvel\""},
        {"/opt/$HOME/orvel", "\"/opt/\\\\$HOME/orvel\""},
        {"/opt/back\\slash/orvel", "\"/opt/back\\\\\\\\slash/orvel\""},
        {"/opt/`id`/orvel", "\"/opt/\\\\`id\\\\`/orvel\""},
        {"/opt/it's/orvel", "\"/opt/it's/orvel\""},
        {"/opt/a;b&c|d/orvel", "\"/opt/a;b&c|d/orvel\""},
        {"/opt/new\nline/orvel", "\"/opt/new\\nline/orvel\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LoginItem::execArgument(c.path), c.line) << c.path;
        // The round trip checks the meaning of the line apart from its spelling: whatever the
        // quoting, parsing must give back one argument equal to the path.
        EXPECT_EQ(parsedExec(LoginItem::desktopEntry(c.path)), (std::vector<std::string>{c.path})) << c.path;
    }
}
