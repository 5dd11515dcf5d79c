// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// The real program against the stand-in, driven through its developer probe:
// the action popup sized to its page, the options page in its own window
// with web links going to the default browser, a page's confirmation
// answered by the student, and a Canvas download landing under a free name.
// The program runs on an X server of the test's own: the popup closes when
// it loses the focus and a panel is answered with a key press, so no other
// test's window may come up meanwhile.
#include "OrvelCore/Foundation/Files.h"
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
namespace fs = std::filesystem;

namespace {

class PopupAndPagesE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DISPLAY") || !g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        ASSERT_TRUE(display.ok()) << "no private X server";
        // The desktop of this run: a "browser" that records the links it is
        // given, and a Downloads folder of its own.
        const fs::path home = orvel.home();
        fs::create_directories(home / "data" / "applications");
        fs::create_directories(home / "config");
        fs::create_directories(downloads());
        std::ofstream(home / "browser.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened().string() << "'\n";
        ::chmod((home / "browser.sh").c_str(), 0755);
        std::ofstream(home / "data" / "applications" / "orvel-e2e-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" << (home / "browser.sh").string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(home / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                            "x-scheme-handler/http=orvel-e2e-browser.desktop\n"
                                                            "x-scheme-handler/https=orvel-e2e-browser.desktop\n";
        std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
        standin.start();
        orvel.start(standin, {{"DISPLAY", display.name()}});
        probe().waitFor([](const Json& s) { return s.value("backgroundReady", false); }, 30s, "the extension running");
        // The main window, shown at launch, has taken the focus: had it come
        // up later, it would take the focus from what the test opens.
        probe().waitFor(
            [](const Json& s) {
                const Json& screen = s["mainSignIn"];
                return screen.is_string() && (" " + screen.get<std::string>() + " ").find(" active ") != std::string::npos;
            },
            20s, "the main window with the focus");
    }
    void TearDown() override
    {
        if (HasFailure() && orvel.running())
            std::cerr << "orvel's log:\n" << orvel.log();
    }
    test::ProbeClient& probe() { return orvel.probe(); }
    fs::path downloads() const { return orvel.home() / "Downloads"; }
    fs::path opened() const { return orvel.home() / "opened.txt"; }
    std::vector<std::string> browserLinks() const
    {
        std::vector<std::string> lines;
        std::istringstream in(files::readText(opened()).value_or(""));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static std::optional<fs::path> shotOf(const std::vector<fs::path>& files, const std::string& view)
    {
        for (const auto& file : files) {
            std::string name = file.filename().string();
            std::string tail = "-" + view + ".png";
            if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                return file;
        }
        return std::nullopt;
    }

    test::PrivateDisplay display{true};
    test::Standin standin;
    test::OrvelProcess orvel;
};

} // namespace

TEST_F(PopupAndPagesE2E, ShowPopupShowsThePopupPageSizedToItsContent)
{
    EXPECT_EQ(probe().state()["popupShown"], false);
    probe().action("showPopup");
    probe().waitFor([](const Json& s) { return s.value("popupShown", false); }, 10s, "the popup shown");
    probe().waitForResult("return document.readyState", "popup", "\"complete\"");
    // The sign-in screen of the extension's popup, signed out.
    probe().waitForResult("return !document.getElementById('signed-out').classList.contains('hidden')", "popup",
                          "true");

    // The window takes the height of the page's content, within 240 to 600.
    int content = std::stoi(
        probe().evalResult("return Math.ceil(document.documentElement.getBoundingClientRect().height)", "popup"));
    int expected = std::clamp(content, 240, 600);
    probe().waitForResult("return [window.innerWidth, window.innerHeight]", "popup",
                          "[384," + std::to_string(expected) + "]");
    auto shots = test::keepShots(probe().snapshot(), "popup");
    auto popup = shotOf(shots, "popup");
    ASSERT_TRUE(popup) << "no picture of the popup";
    EXPECT_EQ(test::pngSize(*popup), std::make_pair(384, expected));
    EXPECT_TRUE(test::hasWindow(probe().state(), "Orvel [GtkWindow]"));

    probe().action("closePopup");
    probe().waitFor([](const Json& s) { return !s.value("popupShown", true); }, 10s, "the popup closed");
    probe().waitForResult("return location.href", "popup", "\"about:blank\"");

    // Shown again, it starts from its page's beginning.
    probe().action("showPopup");
    probe().waitForResult("return location.pathname + ':' + document.readyState", "popup",
                          "\"/src/popup/popup.html:complete\"");
}

TEST_F(PopupAndPagesE2E, TheOptionsPageOpensInItsOwnWindowAndWebLinksGoToTheBrowser)
{
    probe().action("options");
    Json state = probe().waitFor([](const Json& s) { return s["pages"].size() == 1; }, 10s, "a page window");
    EXPECT_EQ(state["pages"], Json::array({"orvel-ext://extension/src/options/options.html"}));
    probe().waitForResult("return document.readyState", "page0", "\"complete\"");
    // The window is titled by its page.
    probe().waitFor([](const Json& s) { return test::hasWindow(s, "Orvel settings ["); }, 10s,
                    "the options window titled by its page");
    auto shots = test::keepShots(probe().snapshot(), "options");
    auto page = shotOf(shots, "page0");
    ASSERT_TRUE(page) << "no picture of the options window";
    // 920 by 760, less the menu bar that windows of this desktop carry.
    auto size = test::pngSize(*page);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, 920);
    EXPECT_LE(size->second, 760);
    EXPECT_GE(size->second, 700);

    // Asking again brings the same window back.
    probe().action("options");
    EXPECT_EQ(probe().state()["pages"].size(), 1u);

    // A web link on the page: it opens in the browser, and the window stays
    // on its page.
    probe().evalResult("const a = document.createElement('a'); a.href = 'https://help.example/canvas-settings';"
                       "a.textContent = 'Help'; document.body.append(a); a.click(); return 1;",
                       "page0");
    ASSERT_TRUE(test::waitUntil([&] { return !browserLinks().empty(); }, 15s)) << "nothing reached the browser";
    EXPECT_EQ(browserLinks(), (std::vector<std::string>{"https://help.example/canvas-settings"}));
    EXPECT_EQ(probe().evalResult("return location.pathname", "page0"), "\"/src/options/options.html\"");
    EXPECT_EQ(probe().state()["pages"].size(), 1u);
}

TEST_F(PopupAndPagesE2E, APagesConfirmationIsAnsweredAndItsPromptShowsNothing)
{
    probe().action("options");
    probe().waitFor([](const Json& s) { return s["pages"].size() == 1; }, 10s, "a page window");
    probe().waitForResult("return document.readyState", "page0", "\"complete\"");

    // A prompt in a page window shows no panel: the page gets null at once.
    EXPECT_EQ(probe().evalResult("return prompt('Your school?')", "page0"), "null");

    // A confirmation waits for the student: a panel over the window, whose
    // default button is OK. It comes a moment after the probe's call: while
    // a panel is up, the page answers no calls.
    probe().evalResult("setTimeout(() => { document.body.dataset.answer = String(confirm('Disconnect Canvas?')); }, 1000);"
                       "return 1;",
                       "page0");
    probe().waitFor([](const Json& s) { return test::hasWindow(s, "[GtkMessageDialog]"); }, 10s, "the panel");
    // (No snapshot here: a page whose panel is up takes no picture either.)
    test::XKeyboard keyboard{display.name()};
    ASSERT_TRUE(keyboard.ready());
    keyboard.key(XK_Return);
    probe().waitForResult("return document.body.dataset.answer || ''", "page0", "\"true\"");
    EXPECT_FALSE(test::hasWindow(probe().state(), "[GtkMessageDialog]"));

    // The popup shows no panels at all.
    probe().action("showPopup");
    probe().waitForResult("return document.readyState", "popup", "\"complete\"");
    EXPECT_EQ(probe().evalResult("alert('x'); return [confirm('y'), prompt('z')]", "popup"), "[false,null]");
}

TEST_F(PopupAndPagesE2E, ACanvasDownloadLandsUnderAFreeName)
{
    std::ofstream(downloads() / "syllabus.pdf") << "the student's own file";
    probe().action("openCanvas", standin.canvasOrigin() + "/");
    probe().waitFor([](const Json& s) { return s["canvasTabs"].size() == 1; }, 30s, "a Canvas tab");
    // The tab starts on about:blank, which is complete at once: wait for the
    // Canvas document itself before navigating relative to it.
    probe().waitForResult("return location.origin + ' ' + document.readyState", "canvas0",
                          Json(standin.canvasOrigin() + " complete").dump());
    probe().evalResult("location.href = '/files/download?name=syllabus.pdf'; return 1;", "canvas0");
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(downloads() / "syllabus 2.pdf"); }, 20s))
        << "no download in " << downloads();
    ASSERT_TRUE(test::waitUntil([&] { return files::readText(downloads() / "syllabus 2.pdf") == "stand-in file syllabus.pdf"; },
                          10s));
    EXPECT_EQ(files::readText(downloads() / "syllabus.pdf"), "the student's own file");
}
