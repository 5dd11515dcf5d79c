// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// ctest: RESOURCE_LOCK x-input
// (x-input: its windows must not come up under another test's clicks.)
// The real program against the stand-in, driven only through its developer
// probe: the state report, eval in the background page and in a Canvas tab's
// two worlds, Canvas tabs opened by action, and pictures of what is shown.
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <sys/wait.h>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

class ProbeE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        standin.start();
        orvel.start(standin);
    }
    void TearDown() override
    {
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
    }

    // Once the extension runs and the account has read its session.
    Json ready()
    {
        return probe().waitFor(
            [](const Json& s) { return s.value("backgroundReady", false) && s.value("account", "") != "starting"; },
            30s, "the extension running and the account known");
    }
    test::ProbeClient& probe() { return orvel.probe(); }

    static bool hasFile(const std::vector<std::filesystem::path>& files, const std::string& view)
    {
        return std::any_of(files.begin(), files.end(), [&](const auto& f) {
            std::string name = f.filename().string();
            return name.size() > view.size() + 5 && name.compare(name.size() - view.size() - 5, view.size() + 5, "-" + view + ".png") == 0;
        });
    }

    // Runs scripts/probe against the running program, or any command;
    // returns the exit status and the output.
    std::pair<int, std::string> script(const std::string& arguments)
    {
        return run(std::string(ORVEL_SOURCE_DIR) + "/scripts/probe --dir '" + orvel.probeDirectory().string()
                   + "' --timeout 30 " + arguments);
    }
    static std::pair<int, std::string> run(const std::string& command)
    {
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        std::array<char, 4096> buffer{};
        size_t n;
        while (pipe && (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
        int status = pipe ? ::pclose(pipe) : -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    test::Standin standin;
    test::OrvelProcess orvel;
};

} // namespace

TEST_F(ProbeE2E, StateWhileSignedOutAndEvalInTheBackgroundPage)
{
    Json state = ready();
    EXPECT_EQ(state["account"], "signedOut");
    EXPECT_EQ(state["accountMessage"], "");
    EXPECT_EQ(state["canvasOrigin"], "");
    EXPECT_EQ(state["canvasTabs"], Json::array());
    ASSERT_TRUE(state["storageKeys"].is_array());
    for (const auto& key : state["storageKeys"])
        EXPECT_TRUE(key.is_string()) << "names only: " << key;
    EXPECT_NE(state.value("proxyUserAgent", "").find("Orvel/"), std::string::npos) << state["proxyUserAgent"];
    EXPECT_EQ(state["windows"], Json::array({"Orvel [GtkApplicationWindow]"}));

    struct Case {
        const char* js;
        const char* result; // the result text, or
        const char* error;  // a text that the error holds
    } cases[] = {
        {"return 1 + 1", "2", nullptr},
        {"return document.title", "\"Orvel background\"", nullptr},
        {"await new Promise(r => setTimeout(r, 500)); return true;", "true", nullptr},
        {"return chrome.runtime.id", "\"nbbggnkalgpinopndkcfodlpkfepakdj\"", nullptr},
        {"return {b: [1, 'x'], a: null}", "{\"b\":[1,\"x\"],\"a\":null}", nullptr},
        {"", "null", nullptr},
        {"return () => 1", "null", nullptr},
        {"throw new Error('boom')", nullptr, "boom"},
        {"return Promise.reject(new Error('late boom'))", nullptr, "late boom"},
    };
    for (const auto& c : cases) {
        auto started = std::chrono::steady_clock::now();
        Json reply = probe().eval(c.js, "background");
        if (c.error) {
            ASSERT_TRUE(reply.contains("error")) << c.js << ": " << reply;
            EXPECT_NE(reply["error"].get<std::string>().find(c.error), std::string::npos) << reply;
            continue;
        }
        ASSERT_TRUE(reply.contains("result")) << c.js << ": " << reply;
        EXPECT_TRUE(reply["result"].is_string()) << "always a text: " << reply;
        EXPECT_EQ(reply["result"], c.result) << c.js;
        if (std::string(c.js).find("500") != std::string::npos)
            EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
    }

    EXPECT_EQ(probe().eval("return 1", "canvas7"), Json({{"error", "no such web view"}}));
    EXPECT_EQ(probe().send({{"cmd", "dance"}}), Json({{"error", "unknown command dance"}}));
    EXPECT_EQ(probe().action("dance"), Json({{"error", "unknown action dance"}}));

    // Only the main window is on screen: its web view, the window and the
    // sign-in screen over it; the background page is never pictured,
    // having no window.
    auto files = probe().snapshot();
    auto shots = test::keepShots(files, "signed-out");
    ASSERT_EQ(files.size(), 3u) << Json(std::vector<std::string>(files.begin(), files.end()));
    EXPECT_TRUE(hasFile({files[0]}, "main"));
    EXPECT_TRUE(hasFile({files[1]}, "window"));
    EXPECT_TRUE(hasFile({files[2]}, "signin"));
    EXPECT_EQ(files[1].parent_path(), orvel.probeDirectory());
    struct stat info {};
    ASSERT_EQ(::stat(files[1].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto size = test::pngSize(shots[1]);
    ASSERT_TRUE(size) << "not a PNG";
    // The main window's own size, as the X server has it.
    auto [status, geometry] = run("xwininfo -name Orvel");
    ASSERT_EQ(status, 0) << geometry;
    auto number = [&](const std::string& label) {
        auto at = geometry.find(label);
        return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + label.size()));
    };
    EXPECT_EQ(*size, std::make_pair(number("Width: "), number("Height: "))) << geometry;
}

TEST_F(ProbeE2E, TheProbeScriptDrivesTheRunningProgram)
{
    ready();
    auto [status, out] = script("state");
    EXPECT_EQ(status, 0) << out;
    auto state = json::tryParse(out);
    ASSERT_TRUE(state && state->is_object()) << out;
    EXPECT_EQ((*state)["account"], "signedOut");

    std::tie(status, out) = script("eval 'return chrome.runtime.id' --target background");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(json::parse(out), Json({{"result", "\"nbbggnkalgpinopndkcfodlpkfepakdj\""}}));

    std::tie(status, out) = script("action dance");
    EXPECT_EQ(status, 1) << "an error reply fails the script: " << out;
    EXPECT_EQ(json::parse(out), Json({{"error", "unknown action dance"}}));

    std::tie(status, out) = script("snapshot");
    EXPECT_EQ(status, 0) << out;
    std::vector<std::filesystem::path> files;
    Json reply = json::parse(out);
    for (const auto& file : reply["files"])
        files.emplace_back(file.get<std::string>());
    test::keepShots(files, "script");
    EXPECT_EQ(files.size(), 3u) << out; // the main view, the window and the sign-in screen
    // The script clears its own replies; nothing is left to be taken.
    for (const auto& entry : std::filesystem::directory_iterator(orvel.probeDirectory())) {
        std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("snap-", 0), 0u) << name;
    }
}

TEST_F(ProbeE2E, CanvasTabsOpenedByActionAreNamedAndPictured)
{
    ready();
    std::string canvas = standin.canvasOrigin();
    EXPECT_EQ(probe().action("openCanvas", canvas + "/"), Json({{"ok", true}}));
    Json state = probe().waitFor(
        [](const Json& s) { return s["canvasTabs"].size() == 1 && s["canvasTabs"][0]["title"] == "Log In to Canvas"; },
        30s, "the Canvas tab loaded");
    const Json& tab = state["canvasTabs"][0];
    EXPECT_EQ(tab["url"], canvas + "/");
    int firstTab = tab["tab"].get<int>();
    EXPECT_GE(firstTab, 10);
    EXPECT_EQ(state["windows"].size(), 2u) << state["windows"];

    // The page's world and the extension's world, where the content scripts
    // run, share the page but not their globals.
    EXPECT_EQ(probe().evalResult("return document.title", "canvas0"), "\"Log In to Canvas\"");
    EXPECT_EQ(probe().evalResult("window.__probeMark = 1; return typeof chrome", "canvas0", true), "\"object\"");
    EXPECT_EQ(probe().evalResult("return typeof window.__probeMark", "canvas0"), "\"undefined\"");
    EXPECT_EQ(probe().evalResult("return document.querySelector('h1').textContent", "canvas0", true),
              "\"Canvas (stand-in)\"");
    EXPECT_EQ(probe().evalResult("return typeof chrome.runtime.sendMessage", "canvas0", true), "\"function\"");

    // Web views first, then windows; the Canvas picture has its view's size.
    auto files = probe().snapshot();
    auto shots = test::keepShots(files, "canvas");
    ASSERT_EQ(files.size(), 5u);
    EXPECT_TRUE(hasFile({files[0]}, "main"));
    EXPECT_TRUE(hasFile({files[1]}, "canvas0"));
    EXPECT_TRUE(hasFile({files[2]}, "window"));
    EXPECT_TRUE(hasFile({files[3]}, "canvaswindow")) << "the Canvas window whole, toolbar and tabs";
    EXPECT_TRUE(hasFile({files[4]}, "signin"));
    Json viewSize = json::parse(probe().evalResult("return [innerWidth, innerHeight]", "canvas0"));
    EXPECT_EQ(test::pngSize(shots[1]), std::make_pair(viewSize[0].get<int>(), viewSize[1].get<int>()));

    // Names follow the windows' order: once the oldest closes, the other is
    // canvas0.
    EXPECT_EQ(probe().action("openCanvas", canvas + "/echo/second"), Json({{"ok", true}}));
    probe().waitFor(
        [](const Json& s) {
            return s["canvasTabs"].size() == 2
                   && s["canvasTabs"][1]["url"].get<std::string>().find("/echo/second") != std::string::npos;
        },
        30s, "a second Canvas tab");
    probe().waitForResult("return location.pathname", "canvas1", "\"/echo/second\"");
    EXPECT_EQ(probe().evalResult("await chrome.tabs.remove(" + std::to_string(firstTab) + "); return true",
                                 "background"),
              "true");
    state = probe().waitFor([](const Json& s) { return s["canvasTabs"].size() == 1; }, 30s, "the first tab closed");
    EXPECT_NE(state["canvasTabs"][0]["url"].get<std::string>().find("/echo/second"), std::string::npos);
    EXPECT_NE(probe().evalResult("return location.pathname", "canvas0").find("/echo/second"), std::string::npos);
    EXPECT_EQ(probe().eval("return 1", "canvas1"), Json({{"error", "no such web view"}}));

    // Without a web address, openCanvas fronts the newest window.
    EXPECT_EQ(probe().action("openCanvas", "javascript:alert(1)"), Json({{"ok", true}}));
    EXPECT_EQ(probe().state()["canvasTabs"].size(), 1u);
}
