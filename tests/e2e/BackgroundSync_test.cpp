// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// The background Canvas check of the real program, asked through the probe:
// the extension's own answer comes back with its trigger and time.
#include "support/ProbeClient.h"
#include "support/Standin.h"

#include <gtest/gtest.h>

#include <glib.h>

using namespace orvel;
using namespace std::chrono_literals;

TEST(BackgroundSyncE2E, TheProbesCheckAsksTheExtension)
{
    if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs the headless desktop session";
    test::Standin standin;
    standin.start();
    test::OrvelProcess orvel;
    orvel.start(standin);
    Json state = orvel.probe().waitFor([](const Json& s) { return s.value("backgroundReady", false); }, 30s,
                                       "the extension running");
    EXPECT_EQ(state["backgroundSync"], Json::object()) << "empty before the first check";
    const Json answer = orvel.probe().action("backgroundSyncCheck");
    EXPECT_EQ(answer["started"], false) << answer.dump();
    EXPECT_EQ(answer["reason"], "signed_out") << answer.dump();
    EXPECT_EQ(answer["trigger"], "probe");
    EXPECT_EQ(answer["at"].get<std::string>().size(), 20u);
    EXPECT_EQ(orvel.probe().state()["backgroundSync"], answer);
    EXPECT_NE(orvel.log().find("Background Canvas check (probe): signed_out"), std::string::npos);
}
