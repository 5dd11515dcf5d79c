// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// ctest: RESOURCE_LOCK x-input
// The update check of the real program against the stand-in's manifest,
// driven through the probe: the launch check's sheet and its Later, the
// required dialog that stays, and pictures of both.
#include "support/ProbeClient.h"
#include "support/Standin.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <sstream>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Holds the scripted server and the program under test. Each test scripts the manifest answer
// first and starts the program after it, because the launch check may ask for the manifest as soon
// as the program is up.
class UpdatesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        standin.start();
    }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "orvel's log:\n" << orvel.log();
    }
    void serve(const Json& manifest)
    {
        standin.script({{"origin", "web"}, {"path", "/downloads/orvel-mac.json"}, {"json", manifest}});
    }
    Json waitForAlert(const std::string& message)
    {
        // `value` with a default lets the polling go on while the state has no "alert" entry yet.
        // The message must match in full.
        return orvel.probe().waitFor([&](const Json& s) { return s["updates"].value("alert", "") == message; }, 30s,
                                     "the dialog \"" + message + "\"");
    }
    std::string defaultsFile() const
    {
        // Reads the file afresh on each call. A file that can't be opened gives an empty string.
        std::ifstream in(orvel.home() / "config" / "Orvel" / "defaults.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before `orvel`, so it is destroyed after it: the server outlives the program that
    // talks to it.
    test::Standin standin;
    test::OrvelProcess orvel;
};

TEST_F(UpdatesE2E, ALaunchCheckShowsANewVersionOnTheMainWindowAndLaterIsKept)
{
    // With no "minimum" in the manifest, the new version is an offer that can be put off.
    serve({{"latest", "9.0"}, {"notes", "Faster sync.\nA new sidebar."}});
    orvel.start(standin);
    Json state = waitForAlert("Orvel 9.0 is available");
    EXPECT_EQ(state["updates"]["status"], "available");
    EXPECT_EQ(state["updates"]["trigger"], "launch");
    EXPECT_EQ(state["updates"]["latest"], "9.0");
    const auto shots = test::keepShots(orvel.probe().snapshot(), "available");
    EXPECT_TRUE(std::any_of(shots.begin(), shots.end(), [](const auto& f) {
        return f.filename().string().find("updatealert") != std::string::npos;
    }));

    // A label that matches no button must answer false, which gives the true for "Later" its
    // meaning.
    EXPECT_EQ(orvel.probe().action("updateButton", "Not a button"), Json::parse(R"({"pressed": false})"));
    EXPECT_EQ(orvel.probe().action("updateButton", "Later"), Json::parse(R"({"pressed": true})"));
    state = orvel.probe().waitFor([](const Json& s) { return s["updates"]["alert"] == ""; }, 10s, "the sheet gone");
    // What is kept is the version put off, "9.0", and not merely that something was put off.
    EXPECT_EQ(Json::parse(defaultsFile()).value("updateLaterVersion", ""), "9.0") << defaultsFile();

    // Put off: another automatic check shows nothing; the menu's does.
    Json answer = orvel.probe().action("updateCheck", "launch");
    // The check still finds 9.0 and says so in its status; just the sheet is held back.
    EXPECT_EQ(answer["status"], "available");
    EXPECT_EQ(orvel.probe().state()["updates"]["alert"], "");
    orvel.probe().action("checkForUpdates");
    waitForAlert("Orvel 9.0 is available");
}

TEST_F(UpdatesE2E, ARequiredVersionStaysUntilTheStudentQuits)
{
    // The test counts on the running version being below 8.5, which turns the offer into a demand.
    serve({{"latest", "9.0"}, {"minimum", "8.5"}});
    orvel.start(standin);
    waitForAlert("This version of Orvel is no longer supported");
    test::keepShots(orvel.probe().snapshot(), "required");

    // Must come before Download is pressed, so that the press is logged as a dry run.
    orvel.probe().action("updateDryRun");
    EXPECT_EQ(orvel.probe().action("updateButton", "Download"), Json::parse(R"({"pressed": true})"));
    waitForAlert("This version of Orvel is no longer supported");
    EXPECT_NE(orvel.log().find("Update download (dry run): " + standin.webOrigin() + "/downloads/orvel.dmg"),
              std::string::npos)
        << orvel.log();
    // The log names the manifest's minimum, 8.5, and not its latest version, 9.0.
    EXPECT_NE(orvel.log().find("Update required (8.5): Download"), std::string::npos);

    EXPECT_EQ(orvel.probe().action("updateButton", "Quit Orvel"), Json::parse(R"({"pressed": true})"));
    // Waits for the exit in 100 steps of 0.1 s, so up to about 10 s.
    for (int i = 0; i < 100 && orvel.running(); ++i)
        g_usleep(100000);
    EXPECT_FALSE(orvel.running()) << "Quit Orvel ends the program";
    EXPECT_NE(orvel.log().find("Update required (8.5): Quit Orvel"), std::string::npos);
}

TEST_F(UpdatesE2E, AFailedCheckIsShownOnlyWhenTheStudentAsked)
{
    standin.script({{"origin", "web"}, {"path", "/downloads/orvel-mac.json"}, {"status", 404}});
    orvel.start(standin);
    // Waiting for "failed" first makes the empty alert below mean that the check is over and
    // stayed quiet, not that it is still running.
    Json state = orvel.probe().waitFor([](const Json& s) { return s["updates"].value("status", "") == "failed"; }, 30s,
                                       "the launch check");
    EXPECT_EQ(state["updates"]["alert"], "");
    EXPECT_NE(state["updates"]["error"].get<std::string>().find(" answered 404."), std::string::npos);
    // The same 404 now answers a check asked for from the menu, and this time a dialog must come
    // up.
    orvel.probe().action("checkForUpdates");
    waitForAlert("Couldn't check for updates");
    test::keepShots(orvel.probe().snapshot(), "failed");
    EXPECT_EQ(orvel.probe().action("updateButton", "OK"), Json::parse(R"({"pressed": true})"));
}

} // namespace
