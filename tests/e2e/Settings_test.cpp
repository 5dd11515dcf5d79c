// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// ctest: RESOURCE_LOCK x-input
// The settings window of the real program against the stand-in, driven
// through the developer probe: made on first use, each pane at its own
// size, the Canvas pane redrawn when the extension learns the school, the
// pane kept while the window is hidden.
#include "support/ProbeClient.h"
#include "support/Standin.h"

#include "OrvelCore/Foundation/Files.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

class SettingsE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        standin.start();
        orvel.start(standin);
        probe().waitFor(
            [](const Json& s) { return s.value("backgroundReady", false) && s.value("account", "") != "starting"; },
            30s, "the extension running and the account known");
    }
    void TearDown() override
    {
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
    }
    test::ProbeClient& probe() { return orvel.probe(); }

    static std::vector<std::string> settingsWindows(const Json& state)
    {
        std::vector<std::string> found;
        for (const auto& w : state["windows"])
            if (w.get<std::string>().find("[OrvelSettingsWindow]") != std::string::npos)
                found.push_back(w.get<std::string>());
        return found;
    }
    Json waitForSettingsTitle(const std::string& title)
    {
        const std::string entry = title + " [OrvelSettingsWindow]";
        return probe().waitFor(
            [&](const Json& s) { return settingsWindows(s) == std::vector<std::string>{entry}; }, 10s, entry);
    }
    // The settings window's picture, kept under `label`; its path.
    std::filesystem::path shoot(const std::string& label)
    {
        auto kept = test::keepShots(probe().snapshot(), label);
        auto it = std::find_if(kept.begin(), kept.end(), [](const auto& f) {
            return f.filename().string().find("-settingswindow.png") != std::string::npos;
        });
        if (it == kept.end()) {
            ADD_FAILURE() << "no picture of the settings window for " << label;
            return {};
        }
        return *it;
    }

    // Pictures until `good` holds for one (a resize or a redraw shows at the
    // window's next frame), at most for 5 s; the last picture.
    std::filesystem::path shootUntil(const std::string& label,
                                     const std::function<bool(const std::filesystem::path&)>& good)
    {
        auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            auto file = shoot(label);
            if (file.empty() || good(file) || std::chrono::steady_clock::now() > deadline)
                return file;
            g_usleep(100000);
        }
    }

    test::Standin standin;
    test::OrvelProcess orvel;
};

TEST_F(SettingsE2E, PanesShowTheirContentAndTheWindowKeepsItsPane)
{
    // Before the window exists, choosing a pane or closing does nothing.
    probe().action("settingsPane", "2");
    probe().action("closeSettings");
    EXPECT_TRUE(settingsWindows(probe().state()).empty());

    probe().action("showSettings");
    waitForSettingsTitle("General");

    // Each pane at its own fixed size (the tab row on top adds the same
    // height to each).
    const std::pair<const char*, std::pair<int, int>> panes[] = {
        {"General", {520, 395}}, {"Account", {520, 190}}, {"Canvas", {520, 215}}, {"Computer Use", {520, 270}}};
    std::optional<int> tabRow;
    for (int i = 0; i < 4; ++i) {
        probe().action("settingsPane", std::to_string(i));
        waitForSettingsTitle(panes[i].first);
        std::string label = panes[i].first;
        std::replace(label.begin(), label.end(), ' ', '-');
        const int width = panes[i].second.first;
        const int height = panes[i].second.second;
        auto file = shootUntil(label == "Canvas" ? "canvas-not-connected" : label, [&](const auto& f) {
            auto size = test::pngSize(f);
            return size && size->first == width && (!tabRow || size->second == height + *tabRow);
        });
        auto size = test::pngSize(file);
        ASSERT_TRUE(size) << panes[i].first;
        EXPECT_EQ(size->first, panes[i].second.first) << panes[i].first;
        const int extra = size->second - panes[i].second.second;
        EXPECT_GT(extra, 0) << panes[i].first;
        if (!tabRow)
            tabRow = extra;
        EXPECT_EQ(extra, *tabRow) << panes[i].first << " is not at its own height";
    }

    // The extension learns the school: the Canvas pane shows it.
    probe().action("settingsPane", "2");
    waitForSettingsTitle("Canvas");
    auto before = shoot("canvas-before");
    Json answer = probe().action("sendAsPage", Json{{"type", "canvas.connect"}, {"origin", standin.canvasOrigin()}}.dump());
    ASSERT_EQ(answer.value("ok", false), true) << answer;
    probe().waitFor([&](const Json& s) { return s.value("canvasOrigin", "") == standin.canvasOrigin(); }, 10s,
                    "the school stored");
    const auto beforeBytes = files::readText(before);
    auto after = shootUntil("canvas", [&](const auto& f) { return files::readText(f) != beforeBytes; });
    EXPECT_NE(beforeBytes, files::readText(after)) << "the Canvas pane did not redraw for the school";

    // A bad pane number gives the first pane.
    for (const char* bad : {"9", "two", "-1"}) {
        probe().action("settingsPane", "3");
        waitForSettingsTitle("Computer Use");
        probe().action("settingsPane", bad);
        waitForSettingsTitle("General");
    }

    // Hidden, not destroyed: showing it again keeps the pane.
    probe().action("settingsPane", "1");
    waitForSettingsTitle("Account");
    probe().action("closeSettings");
    probe().waitFor([](const Json& s) { return settingsWindows(s).empty(); }, 10s, "the settings window hidden");
    probe().action("showSettings");
    waitForSettingsTitle("Account");
}

} // namespace
