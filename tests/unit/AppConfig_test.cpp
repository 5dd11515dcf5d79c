/*
 * Checks how the program works out its service addresses, version, resource folder and log lines.
 * Several tests run a table of inputs through static functions, so the state they share is the
 * process itself: environment variables, the bundle record and the resource folder override. The
 * origins are taken up by reloadForTesting, so a test that changes their variables must reload
 * after setting them and once more after they are restored. The update manifest location needs no
 * reload, and the log test reads what reaches standard error.
 */
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppResources.h"
#include "OrvelCore/Foundation/Log.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace orvel;

TEST(AppConfig, IsOrvelWebTable)
{
    struct Case {
        const char* url;
        bool expected;
    } cases[] = {
        {"https://orvel.ai/home", true},
        {"https://www.orvel.ai", true},
        {"https://WWW.Orvel.AI/chat?x=1#y", true},
        {"https://orvel.ai:8443/any", true},
        {"http://www.orvel.ai/", false},
        {"HTTPS://www.orvel.ai/", false},
        {"Https://www.orvel.ai/", false},
        {"https://api.orvel.ai/", false},
        {"https://app.orvel.ai/", false},
        {"https://orvel.ai.evil.example/", false},
        {"https://evilorvel.ai/", false},
        {"file:///home/orvel.ai", false},
        {"mailto:help@orvel.ai", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppConfig::isOrvelWeb(Url::parse(c.url)), c.expected) << c.url;
    // Parsing can yield no URL at all, and that counts as outside the service.
    EXPECT_FALSE(AppConfig::isOrvelWeb(std::nullopt));
}

TEST(AppConfig, OriginsAndEndpointsDeriveFromOneDomain)
{
    EXPECT_EQ(AppConfig::webOrigin().text(), "https://www.orvel.ai");
    EXPECT_EQ(AppConfig::apiOrigin().text(), "https://api.orvel.ai");
    EXPECT_EQ(AppConfig::webHosts(), (std::set<std::string>{"orvel.ai", "www.orvel.ai"}));
    EXPECT_EQ(AppConfig::serviceDomain(), "orvel.ai");
    // The session, handoff and context paths hang off the API origin, not the web one, so they
    // follow the API override in the next test.
    EXPECT_EQ(AppConfig::appSessionURL().text(), "https://api.orvel.ai/university/api/auth/app/session");
    EXPECT_EQ(AppConfig::webHandoffURL().text(), "https://api.orvel.ai/university/api/auth/app/web-handoff");
    EXPECT_EQ(AppConfig::studyContextURL().text(), "https://api.orvel.ai/university/api/ask/context");
    EXPECT_EQ(std::string(AppConfig::bundleID), "com.orvel.ai.mac");
    EXPECT_EQ(std::string(AppConfig::callbackScheme), "orvel-mac");
}

TEST(AppConfig, DevelopmentOverridesReplaceTheServiceDomain)
{
    {
        test::ScopedEnv web("ORVEL_WEB_ORIGIN", "https://127.0.0.2:9443/ignored/path");
        test::ScopedEnv api("ORVEL_API_ORIGIN", "https://127.0.0.3:9444");
        test::ScopedEnv hosts("ORVEL_WEB_HOSTS", "127.0.0.2,WWW.Stand.In");
        test::ScopedEnv canvas("ORVEL_CANVAS_HOST", "127.0.0.4");
        test::ScopedEnv ca("ORVEL_TRUSTED_CA", "/tmp/ca.pem");
        AppConfig::reloadForTesting();
        EXPECT_EQ(AppConfig::webOrigin().text(), "https://127.0.0.2:9443");
        EXPECT_EQ(AppConfig::appSessionURL().text(), "https://127.0.0.3:9444/university/api/auth/app/session");
        EXPECT_TRUE(AppConfig::isOrvelWeb(Url::parse("https://127.0.0.2:9443/home")));
        EXPECT_TRUE(AppConfig::isOrvelWeb(Url::parse("https://www.stand.in/")));
        EXPECT_FALSE(AppConfig::isOrvelWeb(Url::parse("https://www.orvel.ai/")));
        // Taken from the overriding web origin, without its port.
        EXPECT_EQ(AppConfig::serviceDomain(), "127.0.0.2");
        EXPECT_EQ(AppConfig::canvasHost(), "127.0.0.4");
        EXPECT_EQ(AppConfig::trustedCertificateFile(), std::filesystem::path("/tmp/ca.pem"));
        EXPECT_EQ(AppConfig::builtInManifestURL().text(), "https://127.0.0.2:9443/downloads/orvel-mac.json");
    }
    {
        // A plain-http override is refused: the service is only spoken to over TLS.
        test::ScopedEnv web("ORVEL_WEB_ORIGIN", "http://127.0.0.2:9443");
        // The block both reloads and reads the origin, so the warning is caught whichever of the
        // two writes it.
        std::string log = test::captureStderr([] {
            AppConfig::reloadForTesting();
            (void)AppConfig::webOrigin();
        });
        EXPECT_EQ(AppConfig::webOrigin().text(), "https://www.orvel.ai");
        EXPECT_NE(log.find("warn: ORVEL_WEB_ORIGIN is not an https origin"), std::string::npos);
    }
    // The scoped variables are gone here. Without this reload, later tests in the same process
    // would run on settings read while they were set.
    AppConfig::reloadForTesting();
    EXPECT_EQ(AppConfig::webOrigin().text(), "https://www.orvel.ai");
}

TEST(AppConfig, UpdateManifestLocationTable)
{
    // An absolute path is percent-encoded into a file URL, and file, https and the loopback http
    // URL are taken as given. Unset, empty, relative and other-scheme values fall back to the
    // built-in location.
    struct Case {
        const char* value; // nullptr: unset
        const char* expected;
    } cases[] = {
        {nullptr, "https://www.orvel.ai/downloads/orvel-mac.json"},
        {"", "https://www.orvel.ai/downloads/orvel-mac.json"},
        {"manifest.json", "https://www.orvel.ai/downloads/orvel-mac.json"},
        {"relative/dir/m.json", "https://www.orvel.ai/downloads/orvel-mac.json"},
        {"/tmp/orvel test/m.json", "file:///tmp/orvel%20test/m.json"},
        {"file:///srv/m.json", "file:///srv/m.json"},
        {"https://updates.example/m.json", "https://updates.example/m.json"},
        {"http://127.0.0.1:8000/m.json", "http://127.0.0.1:8000/m.json"},
        {"data:application/json,{}", "https://www.orvel.ai/downloads/orvel-mac.json"},
        {"orvel-ext://extension/m.json", "https://www.orvel.ai/downloads/orvel-mac.json"},
    };
    for (const auto& c : cases) {
        // A null value leaves the variable unset for that case. No reload follows, so the location
        // must be worked out from the environment on each call.
        test::ScopedEnv env("ORVEL_UPDATE_MANIFEST", c.value);
        EXPECT_EQ(AppConfig::updateManifestURL().text(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(AppConfig, VersionAndBuildFallBackWhenTheBundleLacksThem)
{
    // bundleInfo hands out the shared record itself, so a copy is kept to put back after the table
    // has overwritten it.
    Json saved = AppConfig::bundleInfo();
    EXPECT_EQ(AppConfig::version(), saved["CFBundleShortVersionString"].get<std::string>());

    // The two keys fall back independently. A value of the wrong type counts as missing: the
    // number 3 and the boolean true give `2.0.0` and `1`, just as an empty record does.
    struct Case {
        Json info;
        const char* version;
        const char* build;
    } cases[] = {
        {Json::object(), "2.0.0", "1"},
        {{{"CFBundleShortVersionString", "3.1.4"}}, "3.1.4", "1"},
        {{{"CFBundleVersion", "77"}}, "2.0.0", "77"},
        {{{"CFBundleShortVersionString", 3}, {"CFBundleVersion", true}}, "2.0.0", "1"},
    };
    for (const auto& c : cases) {
        AppConfig::bundleInfo() = c.info;
        EXPECT_EQ(AppConfig::version(), c.version) << c.info.dump();
        EXPECT_EQ(AppConfig::build(), c.build) << c.info.dump();
    }
    AppConfig::bundleInfo() = saved;
}

TEST(AppResources, FindsShareFolderBesideTheExecutableAndReadsHostScripts)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "share/orvel/Host");
    {
        std::ofstream(dir / "share/orvel/Host/chrome-shim.js") << "window.shim = 1;";
    }
    // From `bin/orvel` the lookup goes to the sibling `share/orvel`, so the two folders can be
    // moved together.
    EXPECT_EQ(AppResources::locate(dir / "bin" / "orvel"), dir / "share/orvel");

    AppResources::overrideForTesting(dir / "share/orvel");
    EXPECT_EQ(AppResources::hostScript("chrome-shim.js"), "window.shim = 1;");
    EXPECT_EQ(AppResources::hostScript("missing.js"), "");
    // This path leads back to the script that exists, so the empty result shows that names with
    // folder parts are refused, not just missing files.
    EXPECT_EQ(AppResources::hostScript("../Host/chrome-shim.js"), "");
    EXPECT_EQ(AppResources::hostScript(""), "");
}

TEST(AppResources, BuildTreeHasTheHostFolder)
{
    // The tests' own executables live outside bin/, so this exercises the
    // build-tree fallback that a freshly built program relies on too.
    auto found = AppResources::locate("/nonexistent/bin/orvel");
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::filesystem::is_directory(found / "Host"));
}

TEST(Log, WritesOneFormattedLinePerCallEvenFromManyThreads)
{
    std::string out = test::captureStderr([] { Log::write("info", "Extension runtime started."); });
    EXPECT_EQ(out, "[Orvel] info: Extension runtime started.\n");

    out = test::captureStderr([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([t] {
                // Eight threads write 50 lines each, 400 in all. The 200-character tail gives a
                // line written in pieces a good chance to show up as mixed text.
                for (int i = 0; i < 50; ++i)
                    Log::write("warn", "thread " + std::to_string(t) + " line " + std::string(200, 'x'));
            });
        for (auto& th : threads)
            th.join();
    });
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.rfind("[Orvel] warn: thread ", 0), 0u) << line;
        // The search starts at 1 to step over the line's own prefix.
        EXPECT_EQ(line.find("[Orvel]", 1), std::string::npos) << "two lines ran together";
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, 'x'));
    }
    EXPECT_EQ(count, 400);
}
