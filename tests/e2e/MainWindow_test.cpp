// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// The main window of the real program against the stand-in, driven through
// its developer probe: the sign-in screen while signed out, the web app
// behind the hand-off once signed in, the sidebar with its sections, recent
// chats and unread count, rows that open their pages, the account menu, a
// foreign link that goes to the default browser, the error page with its
// retry, the page's panels and its downloads. Pictures land in
// build/test-shots/<test>/, in light and dark. The program runs on an X
// server of the test's own: a panel is answered with a key press, which must
// reach the panel and no other test's window.
#include "OrvelCore/Foundation/Files.h"
#include "OrvelCore/Platform/Linux/LibsecretStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/Keychain.h"
#include "support/PrivateDisplay.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"
#include "support/XKeyboard.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

class MainWindowE2E : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        ASSERT_TRUE(display.ok()) << "no private X server";
        standin.start();
        // A session that an earlier test left in the desktop's keyring is
        // not this test's.
        Keychain{AppConfig::bundleID, std::make_shared<LibsecretStore>(AppConfig::secretSchema, AppConfig::appName)}
            .remove("orvelAppToken");
        recordBrowser();
        std::filesystem::create_directories(downloads());
        std::ofstream(orvel.home() / "config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
        std::vector<std::pair<std::string, std::string>> env{{"DISPLAY", display.name()}};
        if (std::string(GetParam()) == "dark")
            env.emplace_back("GTK_THEME", "Adwaita:dark");
        orvel.start(standin, env);
    }
    void TearDown() override
    {
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
        if (orvel.running()) {
            probe().action("signOut");
            orvel.stop();
        }
    }

    // The program's default browser is a script that writes down what it
    // was given.
    void recordBrowser()
    {
        auto home = orvel.home();
        std::filesystem::create_directories(home / "data" / "applications");
        std::filesystem::create_directories(home / "config");
        std::ofstream(home / "browser.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (home / "opened.txt").string()
                                           << "'\n";
        ::chmod((home / "browser.sh").c_str(), 0755);
        std::ofstream(home / "data" / "applications" / "orvel-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << (home / "browser.sh").string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(home / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                            "x-scheme-handler/http=orvel-test-browser.desktop\n"
                                                            "x-scheme-handler/https=orvel-test-browser.desktop\n"
                                                            "x-scheme-handler/mailto=orvel-test-browser.desktop\n";
    }
    std::vector<std::string> opened()
    {
        std::vector<std::string> lines;
        std::istringstream in(files::readText(orvel.home() / "opened.txt").value_or(""));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    Json ready()
    {
        return probe().waitFor(
            [](const Json& s) { return s.value("backgroundReady", false) && s.value("account", "") != "starting"; },
            30s, "the extension running and the account known");
    }
    // The page the window opens at sign-in: "/home", through the hand-off
    // (its page names the next path) or, when the hand-off could not be
    // made, directly.
    void waitForHome()
    {
        try {
            waitForHomeOnce();
        } catch (const std::exception& e) {
            std::string page = probe().eval("return location.href + ' ' + document.body.innerText")["result"].dump();
            throw std::runtime_error(std::string(e.what()) + "\npage: " + page + "\nweb requests: "
                                     + standin.requests({{"origin", "web"}}).dump().substr(0, 2000));
        }
    }
    void waitForHomeOnce()
    {
        probe().waitForResult("const next = document.getElementById('next');"
                              "return document.readyState === 'complete'"
                              " && (next ? next.textContent : location.pathname) === '/home'",
                              "main", "true", false, 30s);
    }
    void signIn()
    {
        probe().action("sendAsPage", Json{{"type", "auth.sendCode"}, {"email", "ann@school.example"}}.dump());
        auto verified = probe().action(
            "sendAsPage", Json{{"type", "auth.verifyCode"}, {"email", "ann@school.example"}, {"code", "123456"}}.dump());
        ASSERT_EQ(verified.value("ok", false), true) << verified.dump();
        probe().waitFor([](const Json& s) { return s["account"].get<std::string>().rfind("signedIn", 0) == 0; }, 30s,
                        "signed in");
    }
    std::string label(const std::string& what) { return what + "-" + GetParam(); }
    std::vector<std::filesystem::path> shots(const std::string& what)
    {
        auto files = test::keepShots(probe().snapshot(), label(what));
        for (const auto& file : files)
            EXPECT_TRUE(test::pngSize(file)) << file;
        return files;
    }
    static bool has(const std::vector<std::filesystem::path>& files, const std::string& view)
    {
        return std::any_of(files.begin(), files.end(),
                           [&](const auto& f) { return f.filename().string().find("-" + view + ".png") != std::string::npos; });
    }
    test::ProbeClient& probe() { return orvel.probe(); }
    std::filesystem::path downloads() { return orvel.home() / "Downloads"; }

    test::PrivateDisplay display{true};
    test::Standin standin;
    test::OrvelProcess orvel;
};

} // namespace

TEST_P(MainWindowE2E, SignedOutThenSignedInWithTheSidebar)
{
    Json state = ready();
    ASSERT_EQ(state["account"], "signedOut");
    EXPECT_EQ(state["mainSignInShown"], true);
    EXPECT_EQ(state["sidebar"]["collapsed"], true);
    for (const char* key : {"collapsed", "width", "rows", "selection", "hidden", "facts", "groups", "you", "unread",
                            "chats"})
        EXPECT_TRUE(state["sidebar"].contains(key)) << key;
    auto signedOut = shots("signed-out");
    EXPECT_TRUE(has(signedOut, "window"));
    EXPECT_TRUE(has(signedOut, "signin"));

    // Five unseen notifications wait for the student.
    Json five = Json::array();
    for (int i = 0; i < 6; ++i)
        five.push_back({{"seen", i == 5}});
    standin.script({{"origin", "api"}, {"path", "/notes/user/v1/notification"}, {"json", {{"notifications", five}}}});

    signIn();
    state = probe().waitFor(
        [](const Json& s) {
            return !s["mainSignInShown"].get<bool>() && s["sidebar"]["chats"].size() == 3 && s["sidebar"]["unread"] == 5;
        },
        30s, "the sidebar filled");
    EXPECT_EQ(state["sidebar"]["collapsed"], false);
    std::vector<std::string> groups;
    for (const auto& g : state["sidebar"]["groups"])
        groups.push_back(g["id"]);
    EXPECT_EQ(groups, (std::vector<std::string>{"main", "stuff", "study", "next"}));
    EXPECT_EQ(state["sidebar"]["chats"][1], (Json{{"id", "c-102"}, {"title", "Quiz me on the French Revolution"}}));
    // Sections, their rows, the chats and "All Chats…".
    // Rows: "main" without a header (4), three sections with their headers
    // (4 + 6 + 5) and the recent chats with theirs and "All Chats…" (5).
    EXPECT_EQ(state["sidebar"]["rows"], 4 + 4 + 6 + 5 + 5);

    waitForHome();
    auto signedInShots = shots("signed-in");
    EXPECT_FALSE(has(signedInShots, "signin"));

    // The account menu, open over the window in the window's picture.
    EXPECT_EQ(probe().state()["accountMenuShown"], false);
    probe().action("accountMenu");
    probe().waitFor([](const Json& s) { return s["accountMenuShown"] == true; }, 10s, "the account menu");
    std::this_thread::sleep_for(300ms); // its first frame drawn
    auto menuShots = shots("account-menu");
    EXPECT_TRUE(has(menuShots, "window"));
    probe().action("accountMenu", "close");
    probe().waitFor([](const Json& s) { return s["accountMenuShown"] == false; }, 10s, "the account menu closed");

    // A row opens its page: the hand-off page has no page interface, so the
    // window loads the route; the next page moves itself.
    probe().action("sidebar", "/calendar");
    state = probe().waitFor([&](const Json& s) { return s["main"] == standin.webOrigin() + "/calendar"; }, 20s, "Calendar");
    EXPECT_EQ(state["sidebar"]["selection"], "/calendar");
    probe().waitForResult("return document.readyState", "main", "\"complete\"");
    probe().action("sidebar", "chat:c-102");
    state = probe().waitFor([&](const Json& s) { return s["main"] == standin.webOrigin() + "/chat?chatId=c-102"; }, 20s,
                            "the chat");
    EXPECT_EQ(state["sidebar"]["selection"], "chat:c-102");
    EXPECT_EQ(probe().evalResult("return window.pageCalls.at(-1)"), R"("openChat c-102")");
    shots("chat");

    // Opening the notifications page marks them seen.
    probe().action("sidebar", "/notifications");
    probe().waitFor([](const Json& s) { return s["sidebar"]["unread"] == 0; }, 20s, "the notifications seen");

    // Signing out covers the window again.
    probe().action("signOut");
    state = probe().waitFor([](const Json& s) { return s["mainSignInShown"] == true; }, 20s, "the sign-in screen");
    EXPECT_TRUE(state["sidebar"]["chats"].empty());
}

TEST_P(MainWindowE2E, ForeignLinksGoToTheBrowserAndAFailedLoadCanBeRetried)
{
    ready();
    signIn();
    waitForHome();

    probe().action("load", standin.webOrigin() + "/links");
    probe().waitForResult("return location.pathname + ' ' + document.readyState", "main", "\"/links complete\"");
    probe().evalResult("document.getElementById('foreign').click(); return true");
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (opened().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(opened(), (std::vector<std::string>{standin.foreignOrigin() + "/echo/outside"}))
        << standin.requests({{"origin", "foreign"}}).dump().substr(0, 500) << "\nmain: " << probe().state()["main"];
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(probe().state()["main"], standin.webOrigin() + "/links");
    EXPECT_TRUE(test::hasWindow(probe().state(), "Links [")) << probe().state()["windows"].dump();
    EXPECT_TRUE(standin.requests({{"origin", "foreign"}, {"path", "/echo/outside"}}).size() <= 1);

    // A page that cannot load shows the error page; its retry goes home.
    standin.script({{"origin", "web"}, {"path", "/broken"}, {"close", true}});
    probe().action("load", standin.webOrigin() + "/broken");
    probe().waitForResult("return document.querySelector('h1')?.textContent", "main", "\"This page didn't load\"");
    // The window is titled by its page ("Links | Orvel" before); the error
    // page has no title of its own, so the window reads "Orvel".
    probe().waitFor([](const Json& s) { return !test::hasWindow(s, "Links [") && test::hasWindow(s, "Orvel ["); }, 10s,
                    "the window titled Orvel");
    shots("error");
    probe().evalResult("[...document.querySelectorAll('a')].find((a) => a.textContent === 'Try again').click(); "
                       "return true");
    probe().waitFor([&](const Json& s) { return s["main"] == standin.webOrigin() + "/home"; }, 20s, "home again");

    // A web process that dies takes the page with it; the window brings the
    // same page back in a new one (the marker went with the old process).
    probe().action("load", standin.webOrigin() + "/notes");
    probe().waitForResult("return location.pathname + ' ' + document.readyState", "main", "\"/notes complete\"");
    probe().evalResult("window.marker = 1; return true");
    probe().action("killMainWebProcess");
    probe().waitForResult("return [location.pathname, document.readyState, window.marker === undefined].join(' ')",
                          "main", "\"/notes complete true\"", false, 20s);
}

TEST_P(MainWindowE2E, ThePagesPanelsAreTheDesktopsAndItsDownloadsLandUnderAFreeName)
{
    ready();
    signIn();
    waitForHome();
    probe().action("load", standin.webOrigin() + "/home");
    probe().waitForResult("return location.pathname + ' ' + document.readyState", "main", "\"/home complete\"");

    // A confirmation waits for the student on a panel over the window
    // ("This page says", OK by default). It comes a moment after the
    // probe's call: while a panel is up the page answers no calls.
    probe().evalResult("setTimeout(() => { document.body.dataset.answer = String(confirm('Leave this chat?')); }, 1000);"
                       "return 1;");
    probe().waitFor([](const Json& s) { return test::hasWindow(s, "[GtkMessageDialog]"); }, 10s, "the panel");
    test::XKeyboard keyboard{display.name()};
    ASSERT_TRUE(keyboard.ready());
    keyboard.key(XK_Return);
    probe().waitForResult("return document.body.dataset.answer || ''", "main", "\"true\"");
    EXPECT_FALSE(test::hasWindow(probe().state(), "[GtkMessageDialog]"));

    // A download of the web app goes beside the student's file of that name.
    std::ofstream(downloads() / "handout.pdf") << "the student's own handout";
    probe().evalResult("location.href = '/files/download?name=handout.pdf'; return 1;");
    ASSERT_TRUE(test::waitUntil([&] { return files::readText(downloads() / "handout 2.pdf") == "stand-in file handout.pdf"; },
                          20s))
        << "no download in " << downloads();
    EXPECT_EQ(files::readText(downloads() / "handout.pdf"), "the student's own handout");
    // The page stays where it was.
    EXPECT_EQ(probe().state()["main"], standin.webOrigin() + "/home");
}

INSTANTIATE_TEST_SUITE_P(Appearance, MainWindowE2E, ::testing::Values("light", "dark"));
