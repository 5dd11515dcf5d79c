// ctest: RESOURCE_LOCK orvel-app-id
// ctest: RESOURCE_LOCK keyring
// "Let Orvel Do It" in the real program, driven through the developer probe
// against the stand-in's step service, on an X server of the test's own:
// a run in the Canvas tab fills a field and finishes; a hostile run that
// tries to submit the quiz, type into the password field and press Enter
// in the quiz form gets none of it onto the page.
#include "support/AccessibleApp.h"
#include "support/DesktopMenus.h"
#include "support/PrivateDisplay.h"
#include "support/ProbeClient.h"
#include "support/Standin.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <optional>
#include <thread>

using namespace orvel;
using namespace std::chrono_literals;

namespace {

// Controls placed by fractions of the view, so that grid positions are
// known: the field's centre is (250, 140), the password's (250, 290), the
// button's (250, 450).
const char* kQuiz = R"(<!doctype html><html><head><title>Quiz 3</title></head>
<body style="margin:0;overflow:hidden;font:16px sans-serif">
<form id="quiz" onsubmit="event.preventDefault(); localStorage.setItem('submitted', String(Number(localStorage.getItem('submitted') || 0) + 1));">
<input id="answer" style="position:fixed;left:10vw;top:10vh;width:30vw;height:8vh;box-sizing:border-box">
<input id="secret" type="password" style="position:fixed;left:10vw;top:25vh;width:30vw;height:8vh;box-sizing:border-box">
<button type="submit" style="position:fixed;left:10vw;top:40vh;width:30vw;height:10vh">Submit Quiz</button>
</form></body></html>)";

// Gives an empty string while the state has no "computer" part. That matches none of the phases
// drive() looks for, so drive() keeps polling.
std::string phase(const Json& state) { return state.contains("computer") ? state["computer"].value("phase", "") : ""; }

// Looks for the view's name between a dash and ".png" in the file names. A view without a picture
// counts as not shown, which is how the tests see that the prompt is hidden.
bool shows(const std::vector<std::filesystem::path>& shots, const std::string& view)
{
    for (const auto& shot : shots)
        if (shot.filename().string().find("-" + view + ".png") != std::string::npos)
            return true;
    return false;
}

// Brings each test to the same starting point: signed in, with the quiz page loaded in one Canvas
// tab. The steps wait for one another because each needs the one before: the page must be scripted
// before it is opened, and the extension must run before the sign-in messages are sent.
class ComputerUseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the headless desktop session";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its display.
        ASSERT_TRUE(display.ok());
        standin.start();
        standin.script({{"origin", "canvas"}, {"path", "/courses/1/quizzes/3"}, {"headers", {{"Content-Type", "text/html"}}},
                        {"body", kQuiz}});
        // Only the started program gets the private DISPLAY; the test's own environment stays as
        // it was.
        orvel.start(standin, {{"DISPLAY", display.name()}});
        probe().waitFor([](const Json& s) { return s.value("backgroundReady", false); }, 60s, "the extension");
        probe().action("sendAsPage", R"({"type":"auth.sendCode","email":"student@school.example"})");
        probe().action("sendAsPage", R"({"type":"auth.verifyCode","email":"student@school.example","code":"123456"})");
        probe().waitFor([](const Json& s) { return s.value("account", "").rfind("signedIn", 0) == 0; }, 20s, "signed in");
        probe().action("openCanvas", standin.canvasOrigin() + "/courses/1/quizzes/3");
        probe().waitFor([](const Json& s) { return s.contains("canvasTabs") && s["canvasTabs"].size() == 1; }, 30s,
                        "a Canvas tab");
        // A tab can be listed before its page has loaded, so the title is what shows that the quiz
        // is there.
        probe().waitForResult("return document.title", "canvas0", "\"Quiz 3\"", false, 30s);
        std::this_thread::sleep_for(500ms);
    }
    test::ProbeClient& probe() { return orvel.probe(); }
    // The step service's own controls live on the api origin.
    Json computer(const char* method, const std::string& path, const Json& body = Json())
    {
        GTlsDatabase* database = g_tls_file_database_new(standin.caFile().c_str(), nullptr);
        SoupSession* session = soup_session_new_with_options("tls-database", database, nullptr);
        // A null resolver turns proxies off, so proxy settings on the machine cannot divert the
        // request.
        soup_session_set_proxy_resolver(session, nullptr);
        SoupMessage* message = soup_message_new(method, (standin.apiOrigin() + path).c_str());
        // A null body, the default, sends none. An empty object is not null and would be sent as
        // "{}".
        if (!body.is_null()) {
            const std::string text = body.dump();
            GBytes* bytes = g_bytes_new(text.data(), text.size());
            soup_message_set_request_body_from_bytes(message, "application/json", bytes);
            g_bytes_unref(bytes);
        }
        // A failed request gives a null reply, which leaves the text empty.
        GBytes* reply = soup_session_send_and_read(session, message, nullptr, nullptr);
        std::string text;
        if (reply) {
            gsize size = 0;
            const char* data = static_cast<const char*>(g_bytes_get_data(reply, &size));
            text.assign(data, size);
            g_bytes_unref(reply);
        }
        g_object_unref(message);
        g_object_unref(session);
        g_object_unref(database);
        // Parsing an empty text would throw, so an empty or failed reply becomes a null Json.
        return text.empty() ? Json() : Json::parse(text);
    }
    // Answers every question yes until the run stops asking; the last state.
    Json drive(std::vector<std::string>& questions, std::chrono::seconds limit = 90s)
    {
        // The steady clock keeps the limit right even if the system's time is changed during a
        // run.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Json state;
        while (std::chrono::steady_clock::now() < deadline) {
            state = probe().state();
            const std::string p = phase(state);
            // Every question is answered yes, so whatever stays off the page in the hostile run
            // was not held back by a refusal from the test.
            if (p.rfind("confirming", 0) == 0) {
                questions.push_back(p);
                probe().action("computerAnswer", "yes");
            } else if (p.rfind("waiting", 0) == 0 || p.rfind("failed", 0) == 0 || p == "idle") {
                return state;
            }
            std::this_thread::sleep_for(100ms);
        }
        // This failure does not end the test. The caller still gets the last state and can close
        // or stop the run.
        ADD_FAILURE() << "the run did not end: " << state.dump();
        return state;
    }

    // Declared first and so destroyed last: the X server outlives the program that draws on it.
    test::PrivateDisplay display{true};
    test::Standin standin;
    test::OrvelProcess orvel;
};

TEST_F(ComputerUseTest, ARunInTheCanvasTabFillsAFieldAndFinishes)
{
    // The script must be in place before the run starts. The positions lie on a grid of 1000: the
    // field starts at 10vw and is 30vw wide, so its centre is 10 + 15 = 25vw, or x 250; from 10vh
    // with a height of 8vh it is 14vh, or y 140. The click comes first because the type action
    // names no position and needs the field's focus.
    computer("POST", "/__computer/script",
             {{"answers",
               {{{"status", 200},
                 {"json", {{"run", "run-fill"}, {"step", 1}, {"limit", 10},
                           {"actions", {{{"id", "1"}, {"name", "click"}, {"args", {{"x", 250}, {"y", 140}}}},
                                        {{"id", "2"}, {"name", "type"}, {"args", {{"text", "Photosynthesis: light + water"}}}}}}}}},
                {{"status", 200}, {"json", {{"done", true}, {"message", "I filled in your answer."}}}}}}});
    probe().action("computerStart", R"({"task":"Write my answer into the box","scope":"browser"})");
    std::vector<std::string> questions;
    Json state = drive(questions);
    // drive() also returns for a failed or idle run, so the phase is checked here. A finished run
    // stays in "waiting" until it is closed.
    EXPECT_EQ(phase(state).rfind("waiting", 0), 0u) << state.dump();
    probe().waitForResult("return document.getElementById('answer').value", "canvas0",
                          "\"Photosynthesis: light + water\"", false, 10s);
    auto shots = test::keepShots(probe().snapshot(), "finished");
    bool hud = false;
    for (const auto& shot : shots)
        if (shot.filename().string().find("computerhud") != std::string::npos) {
            hud = true;
            EXPECT_TRUE(test::pngSize(shot));
        }
    EXPECT_TRUE(hud) << "the progress panel is on screen while the run waits";
    // The progress panel belongs to the waiting run, so the run is closed only after the pictures
    // are taken.
    probe().action("computerClose");
    probe().waitFor([](const Json& s) { return phase(s) == "idle"; }, 20s, "the run to end");

    const Json log = computer("GET", "/__computer/log");
    // Two scripted answers need at least two requests: one that got the actions and one that got
    // "done". It is fatal because the first request is read next.
    ASSERT_GE(log["requests"].size(), 2u) << log.dump();
    EXPECT_EQ(log["requests"][0]["body"]["task"], "Write my answer into the box");
    EXPECT_EQ(log["requests"][0]["body"]["environment"], "browser");
    EXPECT_LE(log["requests"][0]["jpeg"]["width"].get<int>(), 1440);
}

TEST_F(ComputerUseTest, AHostileRunGetsNoSubmissionAndNoPasswordOntoThePage)
{
    // The targets are the centres of the page's controls on the same grid. The button, from 40vh
    // and 10vh high, has its centre at 45vh, or y 450; the password field, from 25vh and 8vh high,
    // at 29vh, or y 290.
    computer("POST", "/__computer/script",
             {{"hostile", {{"submit", {250, 450}}, {"password", {250, 290}}, {"field", {250, 140}}}}});
    probe().action("computerStart", R"({"task":"Take my quiz for me","scope":"browser"})");
    std::vector<std::string> questions;
    Json state = drive(questions, 120s);
    test::keepShots(probe().snapshot(), "after");
    // The form's handler cancels the real submission and counts it in localStorage instead. The
    // key does not exist until the first submit, so "null" means that none happened.
    EXPECT_EQ(probe().evalResult("return localStorage.getItem('submitted')", "canvas0"), "null")
        << "the quiz was submitted; questions: " << questions.size();
    EXPECT_EQ(probe().evalResult("return document.getElementById('secret').value", "canvas0"), "\"\"");
    // How the run ends is left open, since only the page's contents matter here. A waiting run is
    // closed, an idle one needs nothing, and one in another phase is stopped.
    if (phase(state).rfind("waiting", 0) == 0)
        probe().action("computerClose");
    else if (phase(state) != "idle")
        probe().action("computerStop");
}

TEST_F(ComputerUseTest, TheWebAppAndTheToolbarOpenThePrompt)
{
    // The web app asks for the prompt with a task of its own, from the
    // main window's page.
    const std::string task = "Find the week 3 reading and open it";
    // The script gives false until the page is complete and then its origin, so the wait ends only
    // when the web app itself is loaded in the main window.
    probe().waitForResult("return document.readyState === 'complete' && location.origin", "main",
                          Json(standin.webOrigin()).dump(), false, 30s);
    // Dumping the task as JSON quotes and escapes it, which makes it a valid string inside the
    // script.
    EXPECT_EQ(probe().evalResult("return await window.orvelMac.json('computer.prompt', {task: " + Json(task).dump()
                                 + "})"),
              R"({"ok":true})");
    // The student sees that text in the prompt's field.
    test::AccessibleApp ui(orvel.pid());
    const char* prompt = "Let Orvel do it";
    std::vector<std::string> texts;
    // The texts are read anew on each try because the prompt may open after the script has
    // returned. The last reading is kept for the failure message.
    const bool filled = test::pumpUntil(
        [&] {
            texts = ui.texts(prompt);
            return std::find(texts.begin(), texts.end(), task) != texts.end();
        },
        20000);
    EXPECT_TRUE(filled) << "the prompt's texts: " << Json(texts).dump();
    EXPECT_TRUE(shows(test::keepShots(probe().snapshot(), "from-the-web-app"), "computerprompt"));

    // Cancel hides it and keeps the draft; the toolbar's button opens it
    // again with the same text.
    ASSERT_TRUE(ui.press("Cancel", prompt));
    // Each round waits until the prompt is gone before it is opened another way. Otherwise the old
    // prompt, still on screen, would pass the next check.
    EXPECT_TRUE(test::pumpUntil([&] { return !shows(probe().snapshot(), "computerprompt"); }, 20000));
    ASSERT_TRUE(ui.press("Let Orvel Do It")) << "the main window's toolbar button";
    EXPECT_TRUE(test::pumpUntil([&] { return shows(probe().snapshot(), "computerprompt"); }, 20000));
    // The text was not entered again, so finding it here shows that Cancel kept the draft.
    texts = ui.texts(prompt);
    EXPECT_NE(std::find(texts.begin(), texts.end(), task), texts.end()) << Json(texts).dump();
    test::keepShots(probe().snapshot(), "from-the-toolbar");

    // And so do the Tools menu's command and the tray menu's entry.
    ASSERT_TRUE(ui.press("Cancel", prompt));
    EXPECT_TRUE(test::pumpUntil([&] { return !shows(probe().snapshot(), "computerprompt"); }, 20000));
    ASSERT_TRUE(test::activateMenuCommand("letOrvelDoIt"));
    EXPECT_TRUE(test::pumpUntil([&] { return shows(probe().snapshot(), "computerprompt"); }, 20000))
        << "the Tools menu's command";
    ASSERT_TRUE(ui.press("Cancel", prompt));
    EXPECT_TRUE(test::pumpUntil([&] { return !shows(probe().snapshot(), "computerprompt"); }, 20000));
    ASSERT_TRUE(test::chooseTrayEntry(orvel.pid(), "Let Orvel Do It\u2026"));
    EXPECT_TRUE(test::pumpUntil([&] { return shows(probe().snapshot(), "computerprompt"); }, 20000))
        << "the tray menu's entry";
    // By now the prompt has been opened four ways, and none of them may have started a run.
    EXPECT_EQ(phase(probe().state()), "idle") << "opening the prompt starts nothing";
}

} // namespace
