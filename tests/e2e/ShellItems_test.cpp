// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK x-input
// The real program's icon set from the command line, and the tray item's
// badge and the open-at-login state through the developer probe.
#include "OrvelCore/Shell/BrandMark.h"
#include "OrvelCore/Shell/StatusItem.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>

using namespace orvel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the program with these arguments and no display or session bus;
// returns its exit status and standard error.
std::pair<int, std::string> runOrvel(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(ORVEL_EXECUTABLE)};
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char** env = g_get_environ();
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", TRUE);
    char* err = nullptr;
    int status = -1;
    GError* error = nullptr;
    bool ran = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err,
                            &status, &error);
    g_strfreev(env);
    EXPECT_TRUE(ran) << (error ? error->message : "");
    std::string text = err ? err : "";
    g_free(err);
    return {ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

} // namespace

TEST(ShellItemsE2E, RenderIconsetWritesTheTenPicturesWithoutADisplay)
{
    test::TempDir dir;
    fs::path folder = dir / "new" / "Orvel.iconset";
    auto [status, err] = runOrvel({"--render-iconset", folder.string()});
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<std::pair<std::string, int>> expected = {
        {"icon_16x16.png", 16},    {"icon_16x16@2x.png", 32},   {"icon_32x32.png", 32},   {"icon_32x32@2x.png", 64},
        {"icon_128x128.png", 128}, {"icon_128x128@2x.png", 256}, {"icon_256x256.png", 256}, {"icon_256x256@2x.png", 512},
        {"icon_512x512.png", 512}, {"icon_512x512@2x.png", 1024},
    };
    std::vector<fs::path> files;
    for (const auto& [name, side] : expected) {
        auto size = test::pngSize(folder / name);
        ASSERT_TRUE(size) << name;
        EXPECT_EQ(*size, std::make_pair(side, side)) << name;
        files.push_back(folder / name);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 10);

    // The menu-bar glyph and the tray's pictures, for a person to look at.
    auto glyph = [&](const std::string& name, const VectorImage& image, double scale) {
        auto surface = image.render(scale);
        ASSERT_TRUE(surface);
        cairo_surface_write_to_png(surface.get(), (dir / name).c_str());
        files.push_back(dir / name);
    };
    glyph("menubar18.png", BrandMark::menuBarImage(18), 1);
    glyph("menubar18@2x.png", BrandMark::menuBarImage(18), 2);
    glyph("lockup30@2x.png", BrandMark::lockupImage(30, BrandColor::rgb255(24, 24, 27)), 2);
    glyph("tile56@2x.png", BrandMark::tileImage(56, 4), 2);
    test::keepShots(files, "icon");

    // Into a folder that cannot be made: the error, status 1, nothing else.
    std::ofstream(dir / "file") << "x";
    auto [failed, message] = runOrvel({"--render-iconset", (dir / "file" / "set").string()});
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(message.rfind("Could not draw the icon: ", 0), 0u) << message;
}

namespace {

class ShellProbeE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        standin.start();
    }
    void TearDown() override
    {
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
    }
    Json ready()
    {
        return orvel.probe().waitFor([](const Json& s) { return s.value("backgroundReady", false); }, 30s,
                                     "the extension running");
    }
    test::Standin standin;
    test::OrvelProcess orvel;
};

} // namespace

TEST_F(ShellProbeE2E, TheBadgeRowFollowsTheExtensionsBadgeAndOpenAtLoginTheAutostartEntry)
{
    orvel.start(standin);
    Json state = ready();
    EXPECT_EQ(state["badge"], "");
    EXPECT_EQ(state["openAtLogin"], false);

    auto& probe = orvel.probe();
    Json reply = probe.eval("await chrome.action.setBadgeText({text: '3'}); return 1;", "background");
    ASSERT_FALSE(reply.contains("error")) << reply.dump();
    probe.waitFor([](const Json& s) { return s.value("badge", "") == " 3"; }, 10s, "the badge \" 3\"");
    probe.eval("await chrome.action.setBadgeText({text: ''}); return 1;", "background");
    probe.waitFor([](const Json& s) { return s.value("badge", "x") == ""; }, 10s, "no badge");

    // The row reads the desktop's autostart entry each time.
    fs::path entry = orvel.home() / "config" / "autostart" / "com.orvel.ai.mac.desktop";
    fs::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Orvel\nExec=orvel\n";
    EXPECT_EQ(probe.state()["openAtLogin"], true);
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Orvel\nExec=orvel\nHidden=true\n";
    EXPECT_EQ(probe.state()["openAtLogin"], false);
}
