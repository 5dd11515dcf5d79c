// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// "Ask About My Screen" in the real program, driven through the developer
// probe, on an X server of the test's own: the main window's toolbar button
// reads another program's window into the panel, a mode uploads it to the
// stand-in and opens the chat with what was asked.
#include "support/AccessibleApp.h"
#include "support/DesktopMenus.h"
#include "support/PrivateDisplay.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <functional>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

std::string phase(const Json& state) { return state.contains("screen") ? state["screen"].value("phase", "") : ""; }

class AskAboutScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        ASSERT_TRUE(display.ok());
        standin.start();
        orvel.start(standin, {{"DISPLAY", display.name()}});
        probe().waitFor([](const Json& s) { return s.value("backgroundReady", false); }, 60s, "the extension");
    }
    test::ProbeClient& probe() { return orvel.probe(); }
    void signIn()
    {
        probe().action("sendAsPage", R"({"type":"auth.sendCode","email":"student@school.example"})");
        probe().action("sendAsPage", R"({"type":"auth.verifyCode","email":"student@school.example","code":"123456"})");
        probe().waitFor([](const Json& s) { return s.value("account", "").rfind("signedIn", 0) == 0; }, 20s, "signed in");
    }
    std::vector<std::filesystem::path> panelShots(const std::string& label)
    {
        auto shots = test::keepShots(probe().snapshot(), label);
        std::vector<std::filesystem::path> panel;
        for (const auto& shot : shots)
            if (shot.filename().string().find("screenpanel") != std::string::npos)
                panel.push_back(shot);
        return panel;
    }

    test::PrivateDisplay display{true};
    test::Standin standin;
    test::OrvelProcess orvel;
};

TEST_F(AskAboutScreenTest, SignedOutTheShortcutsCommandOnlyBringsTheMainWindow)
{
    Json state = probe().state();
    EXPECT_EQ(state["screenPermissions"], Json({{"accessibility", true}, {"screenRecording", true}}));
    EXPECT_EQ(phase(state), "idle");
    probe().action("askAboutScreen");
    state = probe().state();
    EXPECT_EQ(phase(state), "idle");
    EXPECT_TRUE(panelShots("signed-out").empty());
}

TEST_F(AskAboutScreenTest, TheFrontWindowIsReadIntoThePanelAndAModeOpensTheChat)
{
    signIn();
    test::ChildProcess fixture({ORVEL_SCREEN_FIXTURE, "text"}, display.name());
    ASSERT_NE(fixture.waitForLine("ready"), "");

    // The toolbar's button, pressed as assistive technology presses it: the
    // fixture stays in front, so it is the window read.
    test::AccessibleApp ui(orvel.pid());
    const bool pressed = test::pumpUntil([&] { return ui.press("Ask About My Screen"); }, 20000);
    ASSERT_TRUE(pressed) << "the main window's toolbar button; windows: " << Json(ui.windows()).dump();
    Json state = probe().waitFor([](const Json& s) { return phase(s) == "ready"; }, 30s, "a ready reading");
    const Json screen = state["screen"];
    EXPECT_EQ(screen["title"], "Fixture Notes");
    EXPECT_EQ(screen["source"], "accessibility");
    EXPECT_EQ(screen["selected"], "Selected words");
    EXPECT_NE(screen["start"].get<std::string>().find("The mitochondria is the powerhouse of the cell"), std::string::npos);
    EXPECT_GT(screen["characters"].get<int>(), 200);
    auto ready = panelShots("ready");
    ASSERT_EQ(ready.size(), 1u);
    auto size = test::pngSize(ready[0]);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 440);

    probe().action("screenSend", "quiz");
    probe().waitFor([](const Json& s) { return phase(s) == "idle"; }, 20s, "the upload to end");
    Json uploads = standin.waitForRequests({{"origin", "api"}, {"path", "/university/api/ask/context"}});
    ASSERT_EQ(uploads.size(), 1u);
    Json body = Json::parse(uploads[0]["bodyText"].get<std::string>());
    EXPECT_EQ(body["item"]["title"], "Fixture Notes");
    EXPECT_EQ(body["mode"], "quiz");
    EXPECT_EQ(body["highlight"], "Selected words");
    EXPECT_EQ(body["topic"], "Selected words");
    EXPECT_NE(body["page"]["text"].get<std::string>().find("Photosynthesis needs light and water"), std::string::npos);
    EXPECT_EQ(body["page"]["text"].get<std::string>().find("hunter2"), std::string::npos);
    EXPECT_TRUE(panelShots("sent").empty()) << "the panel hides once the chat opens";

    // The chat opens in the main window with ctx, q, mode and src, in that
    // order, and its page finds the uploaded context by the id.
    const std::string chat = standin.webOrigin() + "/chat?ctx=";
    state = probe().waitFor([&](const Json& s) { return s.value("main", "").rfind(chat, 0) == 0; }, 30s, "the chat");
    const std::string address = state["main"];
    const std::string id = address.substr(chat.size(), 27);
    EXPECT_EQ(id.rfind("sc_", 0), 0u) << address;
    EXPECT_EQ(address.substr(chat.size() + id.size()),
              "&q=Quiz%20me%20on%20Selected%20words%20%28from%20" + screen["app"].get<std::string>()
                  + "%20%E2%80%9CFixture%20Notes%E2%80%9D%29&mode=quiz&src=mac");
    probe().waitForResult("return [...document.querySelectorAll('#query b')].map(b => b.textContent).join(',')",
                          "main", "\"ctx,q,mode,src\"", false, 20s);
    probe().waitForResult("return document.querySelector('#context h2').textContent", "main", "\"Fixture Notes\"");
    test::keepShots(probe().snapshot(), "chat");

    // The web app's "screen.ask", the Tools menu's command and the tray
    // menu's entry read the window again: this program is in front now, so
    // the one that was before it.
    auto readsAgain = [&](const std::function<bool()>& ask, const std::string& how) {
        probe().action("closeScreenPanel");
        probe().waitFor([](const Json& s) { return phase(s) == "idle"; }, 20s, "the panel closed");
        ASSERT_TRUE(ask()) << how;
        Json again = probe().waitFor([](const Json& s) { return phase(s) == "ready"; }, 30s, "a reading from " + how);
        EXPECT_EQ(again["screen"]["title"], "Fixture Notes") << how;
    };
    readsAgain([&] { return probe().evalResult("return await window.orvelMac.json('screen.ask')") == R"({"ok":true})"; },
               "the web app");
    readsAgain([] { return test::activateMenuCommand("askAboutScreen"); }, "the Tools menu");
    readsAgain([&] { return test::chooseTrayEntry(orvel.pid(), "Ask About My Screen"); }, "the tray menu");
}

} // namespace
