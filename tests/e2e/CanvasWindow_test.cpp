// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// ctest: RESOURCE_LOCK x-input
// (x-input: its window must not come up under another test's clicks.)
// The Canvas window of the real program against the stand-in, driven
// through the probe: one window holding the tabs, its error page, and the
// background check that finds Canvas signed out and marks the status item.
#include "support/ProbeClient.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <glib.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

class CanvasWindowE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        standin.start();
        // Canvas without a session: its API answers 401.
        standin.script({{"origin", "canvas"}, {"path", "/api/v1/users/self"}, {"status", 401},
                        {"json", {{"errors", Json::array({{{"message", "user authorization required"}}})}}}});
        // This page has a title of its own, so a test can tell from the tab's title that it has
        // loaded, and not the log-in page.
        standin.script({{"origin", "canvas"}, {"path", "/courses/1"}, {"headers", {{"Content-Type", "text/html"}}},
                        {"body", "<!doctype html><title>Biology 101</title><h1>Biology 101</h1>"
                                 "<p>Week 3: cells and membranes.</p>"}});
        orvel.start(standin);
        probe().waitFor(
            [](const Json& s) { return s.value("backgroundReady", false) && s.value("account", "") != "starting"; },
            30s, "the extension running and the account known");
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed set-up, when the program may not have been
        // started, so running() is asked before the log is read.
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
    }
    test::ProbeClient& probe() { return orvel.probe(); }
    // A state without the key gives an empty array. Callers test size() before they index, so that
    // tabs(s)[1] is not read while there is only one tab.
    static Json tabs(const Json& state) { return state.value("canvasTabs", Json::array()); }
    // The pictures of one snapshot that show the named view or window.
    static std::vector<std::filesystem::path> named(const std::vector<std::filesystem::path>& shots,
                                                    const std::string& view)
    {
        std::vector<std::filesystem::path> out;
        for (const auto& f : shots) {
            std::string name = f.filename().string();
            // The dash keeps one view's name from matching the tail of another: "window" looks for
            // "-window.png", which a file ending in "-canvaswindow.png" does not have.
            std::string suffix = "-" + view + ".png";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(f);
        }
        return out;
    }

    test::Standin standin;
    test::OrvelProcess orvel;
};

} // namespace

TEST_F(CanvasWindowE2E, OpenCanvasShowsOneWindowWithATabPerPage)
{
    std::string canvas = standin.canvasOrigin();
    EXPECT_EQ(probe().action("openCanvas", canvas + "/"), Json({{"ok", true}}));
    probe().waitFor([](const Json& s) { return tabs(s).size() == 1 && tabs(s)[0]["title"] == "Log In to Canvas"; },
                    30s, "the first tab loaded");
    EXPECT_EQ(probe().action("openCanvas", canvas + "/courses/1"), Json({{"ok", true}}));
    Json state = probe().waitFor(
        [](const Json& s) { return tabs(s).size() == 2 && tabs(s)[1]["title"] == "Biology 101"; }, 30s,
        "the second tab loaded");

    // Two tabs, one window: the newest is shown, and the window is titled
    // by its page.
    Json list = tabs(state);
    // Each tab reports its own id as its window's id, although the desktop shows a single window.
    // The query to the extension below relies on the same numbering.
    EXPECT_EQ(list[0]["window"], list[0]["tab"]);
    EXPECT_EQ(list[1]["window"], list[1]["tab"]);
    EXPECT_EQ(list[0]["shown"], false);
    EXPECT_EQ(list[1]["shown"], true);
    std::string host = standin.canvasHost();
    // The whole address must equal the host, so a lock or other mark in front of it would fail
    // here.
    EXPECT_EQ(list[1]["address"], host) << "a certificate trusted only for development shows no lock";
    int canvasWindows = 0;
    for (const auto& window : state["windows"])
        if (window.get<std::string>().find("[OrvelCanvasWindow]") != std::string::npos) {
            ++canvasWindows;
            EXPECT_EQ(window, "Biology 101 [OrvelCanvasWindow]");
        }
    EXPECT_EQ(canvasWindows, 1) << state["windows"];

    // The extension sees the shown tab as the active one of its window.
    std::string active = probe().evalResult(
        "const t = await chrome.tabs.query({active: true}); return t.map((x) => [x.id, x.windowId]);", "background");
    // Exactly one pair is expected. If the hidden tab also counted as active in a window of its
    // own, the query would return two pairs and the comparison would fail.
    EXPECT_EQ(Json::parse(active), Json::array({Json::array({list[1]["tab"], list[1]["tab"]})}));

    auto shots = test::keepShots(probe().snapshot(), "two-tabs");
    auto window = named(shots, "canvaswindow");
    // This must stop the test when it fails, because window[0] is read next.
    ASSERT_EQ(window.size(), 1u);
    auto size = test::pngSize(window[0]);
    ASSERT_TRUE(size);
    EXPECT_GE(size->first, 720);
    EXPECT_GE(size->second, 480);

    // Closing the shown tab through the extension shows the other one.
    probe().evalResult("await chrome.tabs.remove(" + list[1]["tab"].dump() + "); return true", "background");
    state = probe().waitFor([](const Json& s) { return tabs(s).size() == 1 && tabs(s)[0]["shown"] == true; }, 30s,
                            "the first tab shown again");
    EXPECT_EQ(tabs(state)[0]["title"], "Log In to Canvas");
}

TEST_F(CanvasWindowE2E, AFailingHostShowsTheErrorPage)
{
    // Nothing listens on that port of the loopback.
    std::string failing = "https://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/courses/1";
    EXPECT_EQ(probe().action("openCanvas", failing), Json({{"ok", true}}));
    // Script results are compared as JSON text, which is why the expected string carries its own
    // quotes. Until the heading exists the script gives an empty string, and the wait goes on.
    probe().waitForResult("return document.querySelector('h1')?.textContent || ''", "canvas0",
                          "\"This page didn't load\"", false, 30s);
    // getAttribute gives the link's address as written, so the error page has to hold the full
    // failing address, path included.
    EXPECT_EQ(probe().evalResult("return document.querySelector('a').getAttribute('href')", "canvas0"),
              Json(failing).dump());
    auto shots = test::keepShots(probe().snapshot(), "error-page");
    EXPECT_EQ(named(shots, "canvaswindow").size(), 1u);
    EXPECT_EQ(named(shots, "canvas0").size(), 1u);
}

TEST_F(CanvasWindowE2E, TheBackgroundCheckFindsCanvasSignedOutAndMarksTheStatusItem)
{
    // Both sign-in and a connected Canvas must come before the check. Without the sign-in the
    // answer would be "signed_out", and the 401 scripted in SetUp would not decide the result.
    probe().action("sendAsPage", R"({"type":"auth.sendCode","email":"student@school.example"})");
    probe().action("sendAsPage", R"({"type":"auth.verifyCode","email":"student@school.example","code":"123456"})");
    // rfind with position 0 is a prefix test, so the account text may go on after "signedIn".
    probe().waitFor([](const Json& s) { return s.value("account", "").rfind("signedIn", 0) == 0; }, 20s, "signed in");
    Json connected =
        probe().action("sendAsPage", Json{{"type", "canvas.connect"}, {"origin", standin.canvasOrigin()}}.dump());
    probe().waitFor([&](const Json& s) { return s.value("canvasOrigin", "") == standin.canvasOrigin(); }, 20s,
                    "Canvas connected")
        ;
    // The empty badge is checked first, so that the mark seen later can be put down to the check.
    EXPECT_EQ(probe().state()["badge"], "") << "no mark before the check";

    const Json answer = probe().action("backgroundSyncCheck");
    EXPECT_EQ(answer["started"], false) << answer.dump();
    EXPECT_EQ(answer["reason"], "canvas_signed_out") << answer.dump();
    // The badge is waited for, since it need not be there yet when the action's answer comes back.
    // The leading space is part of the expected text.
    Json state = probe().waitFor([](const Json& s) { return s.value("badge", "") == " !"; }, 20s, "the mark");
    EXPECT_EQ(state["backgroundSync"]["reason"], "canvas_signed_out");
    EXPECT_NE(orvel.log().find("Background Canvas check (probe): canvas_signed_out"), std::string::npos)
        << orvel.log();
    (void)connected;
}
