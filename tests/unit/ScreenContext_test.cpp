// "Ask About My Screen" over fakes: which program is read, the order of the
// gates, the phases, the request sentence, the chat address and the
// study-context upload.
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/FakeScreen.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using std::chrono::milliseconds;
using Kind = ScreenContextController::Phase::Kind;

namespace {

// Answers each request from a script, recording what was sent.
struct ScriptedHttp : HttpClient {
    // A plain Answer is a 200 with an empty body. `fail` throws instead of replying, whatever the
    // status says.
    struct Answer {
        int status = 200;
        std::string body;
        bool fail = false;
        std::shared_ptr<Completion<>> hold;
    };
    std::vector<HttpRequest> requests;
    std::vector<Answer> answers;
    // The request is recorded before anything else happens, so one that fails is counted too.
    Task<HttpResponse> send(HttpRequest request) override
    {
        requests.push_back(request);
        // With an empty script the reply is a success whose id has the accepted form, so a test
        // that doesn't care about the upload needs no setup. Otherwise the front answer is copied
        // out before it is erased.
        Answer answer = answers.empty() ? Answer{200, "{\"id\":\"sc_0123456789abcdef01234567\"}"} : answers.front();
        if (!answers.empty())
            answers.erase(answers.begin());
        if (answer.hold)
            co_await *answer.hold;
        // Stands for a failure below HTTP: the awaiting code gets an exception and no status at
        // all.
        if (answer.fail)
            throw RuntimeError("The request timed out.");
        co_return HttpResponse{answer.status, {}, answer.body};
    }
};

// The first field is the process id and the last tells apart programs that get the same id one
// after the other: the target test brings back id 8 with 99 in place of 1.
RunningApp preview{7, std::string("Preview"), std::string("org.example.Preview"), 1};
RunningApp notes{8, std::string("Notes"), std::nullopt, 1};
// Plays the program under test itself, which must not become the target when it is in front.
RunningApp self{100, std::string("Orvel"), std::nullopt, 1};

// Has no address and no selection, so the payload tests start from the fewest keys and add one at
// a time.
ScreenReading bioReading()
{
    ScreenReading r;
    r.appName = "Preview";
    r.windowTitle = "Bio.pdf";
    r.text = "Photosynthesis turns light into sugar.";
    return r;
}

// The controller runs here over fakes that write to one shared `events` list, which is how tests
// check the order of panel and main window steps. `controller` is declared last and so destroyed
// first, while the members its callbacks use still exist.
struct Flow : ::testing::Test {
    FakeScreen screen;
    ScriptedHttp http;
    std::vector<std::string> events;
    AccountController::State state = AccountController::State::signedIn("u1", std::nullopt, std::nullopt);
    std::optional<std::string> token = std::string("tok-123");
    std::unique_ptr<ScreenContextController> controller;

    // The front program is set before make(), because a controller takes the program in front at
    // its start as its first target.
    void SetUp() override
    {
        screen.apps.running = {preview, notes, self};
        screen.apps.front = preview;
        setWindow(7, "Bio.pdf", "Photosynthesis turns light into sugar in the leaves of green plants.");
        make();
    }
    // Builds a fresh controller over the current fakes. Tests that change what is in front at the
    // start call it again.
    void make()
    {
        // Both values are read at the time of the call, so a test can sign out or drop the token
        // after the controller is built.
        ScreenContextController::Account account{[this] { return state; }, [this] { return token; }};
        ScreenContextController::Host host{[this] { events.push_back("main:forward"); },
                                           [this](const Url& url) { events.push_back("main:open " + url.text()); }};
        // The new controller is constructed before the assignment destroys the old one, so for a
        // moment both exist.
        controller = std::make_unique<ScreenContextController>(
            screen.services(), http, account, host,
            [this](ScreenContextController&) { return std::make_unique<FakePanel>(&events); });
        // Short, so that a stuck upload cannot slow the tests; the upload test checks that this
        // value reaches the request.
        controller->contextTimeout = milliseconds(200);
    }
    // Replaces whatever windows `pid` had with a single active one, whose title is the frame's and
    // whose words sit in one label under it.
    void setWindow(int pid, std::optional<std::string> title, std::string words)
    {
        auto w = FakeNode::make(AxRole::frame, std::nullopt, std::move(title));
        w->active = true;
        w->add(FakeNode::make(AxRole::label, std::move(words)));
        screen.accessibility.windows[pid] = {w};
    }
    // Returns at once if the phase is already of this kind, so a second wait for the same kind
    // needs some other sign that the phase is a new one.
    bool waitFor(Kind kind) { return pumpUntil([&] { return controller->phase().kind == kind; }, 3000); }
    void askAndWaitReady()
    {
        controller->ask();
        ASSERT_TRUE(waitFor(Kind::ready));
    }
};

TEST_F(Flow, TheTargetIsTheFrontProgramElseTheLastOtherOneStillRunning)
{
    EXPECT_EQ(controller->target()->pid, 7) << "the front program at start";
    screen.apps.activate(notes);
    EXPECT_EQ(controller->target()->pid, 8);
    // This program comes to the front: the one before is read.
    screen.apps.activate(self);
    EXPECT_EQ(controller->lastOtherApp()->pid, 8);
    EXPECT_EQ(controller->target()->pid, 8);
    // That program quits.
    screen.apps.running = {preview, self};
    // Preview still runs, but there is no falling back to it: just the last other program is
    // remembered, not a history.
    EXPECT_FALSE(controller->target());
    // A reused process id is not the same program.
    screen.apps.running = {preview, self, RunningApp{8, std::string("Other"), std::nullopt, 99}};
    // Id 8 is running again, yet with another name and a last field of 99, so a match on the id
    // alone would wrongly pass.
    EXPECT_FALSE(controller->target());
    // No front program at all, and none before.
    screen.apps.front.reset();
    // Drops the handlers registered so far. The controller made next starts with nothing in front
    // and so has nothing to remember.
    screen.apps.handlers.clear();
    make();
    EXPECT_FALSE(controller->target());
}

TEST_F(Flow, SignedOutOrStartingBringsTheMainWindowAndChangesNothing)
{
    for (auto s : {AccountController::State::signedOut(), AccountController::State::starting()}) {
        state = s;
        events.clear();
        controller->ask();
        EXPECT_EQ(events, std::vector<std::string>{"main:forward"});
        // The phase stays idle and the panel is not even created, since the sign-in check comes
        // before both.
        EXPECT_EQ(controller->phase().kind, Kind::idle);
        EXPECT_EQ(controller->panel(), nullptr);
    }
}

TEST_F(Flow, GatesComeInOrderSignInThenTargetThenTrust)
{
    // `message` is compared with the phase's text, whose meaning depends on the kind: the sentence
    // shown for a failure, the program's name while reading, and empty when permission is needed.
    // The first case fails two gates at once, and the result shows which one is asked first.
    struct Case {
        const char* name;
        bool target, trusted, see;
        Kind kind;
        const char* message;
    } cases[] = {
        {"no target beats no trust", false, false, true, Kind::failed,
         "Open the window you want to ask about, then press Ctrl+Alt+L."},
        {"no trust", true, false, true, Kind::needsPermission, ""},
        {"no other windows visible", false, true, false, Kind::failed,
         "Orvel can't read other windows on this desktop. It needs an X11 session."},
        {"everything", true, true, true, Kind::reading, "Preview"},
    };
    for (const auto& c : cases) {
        screen.apps.front = c.target ? std::optional(preview) : std::nullopt;
        // Handlers left by the previous round's controller would otherwise stay registered
        // alongside the new one's.
        screen.apps.handlers.clear();
        screen.permissions.trusted = c.trusted;
        screen.permissions.see = c.see;
        events.clear();
        make();
        controller->ask();
        EXPECT_EQ(controller->phase().kind, c.kind) << c.name;
        EXPECT_EQ(controller->phase().text, c.message) << c.name;
        // The panel is shown once in each case, including those that fail a gate, because it is
        // where the message appears.
        EXPECT_EQ(events, std::vector<std::string>{"panel:present"}) << c.name;
        // The last case really starts a reading, which is given time to end before the test does.
        // For the others the condition holds at once.
        pumpUntil([&] { return controller->phase().kind != Kind::reading; }, 2000);
    }
}

TEST_F(Flow, AReadingBecomesReadyAndTheQuestionIsCleared)
{
    controller->setQuestion("old question");
    controller->ask();
    // Nothing has been pumped yet, so these checks show that ask() sets the phase and clears the
    // question before it returns.
    EXPECT_EQ(controller->phase().kind, Kind::reading);
    EXPECT_EQ(controller->phase().text, "Preview");
    EXPECT_EQ(controller->question(), "");
    ASSERT_TRUE(waitFor(Kind::ready));
    // A reference into the controller's current phase, good only while that phase lasts.
    const auto& reading = *controller->phase().reading;
    EXPECT_EQ(reading.windowTitle, "Bio.pdf");
    Json summary = controller->debugSummary();
    EXPECT_EQ(summary["phase"], "ready");
    EXPECT_EQ(summary["app"], "Preview");
    EXPECT_EQ(summary["title"], "Bio.pdf");
    // A reading without an address gives an empty string here, not a missing key.
    EXPECT_EQ(summary["url"], "");
    EXPECT_EQ(summary["source"], "accessibility");
    // Counted by text::length, which counts characters as a reader sees them and not bytes.
    EXPECT_EQ(summary["characters"], text::length(reading.text));
}

TEST_F(Flow, AnUnnamedProgramIsReadAsTheWindow)
{
    RunningApp unnamed{9, std::nullopt, std::nullopt, 1};
    screen.apps.running.push_back(unnamed);
    screen.apps.front = unnamed;
    controller->ask();
    EXPECT_EQ(controller->phase().text, "the window");
    // The whole object is compared, so a summary taken during a reading has these two keys and no
    // others. Title, source and length come with the ready phase.
    EXPECT_EQ(controller->debugSummary(), Json({{"phase", "reading"}, {"app", "the window"}}));
}

TEST_F(Flow, NoWordsFailsAndMentionsPicturesOnlyWithoutCapture)
{
    // Blank text in the window and nothing from the recognizer leave both sources without words.
    setWindow(7, "Empty", " \n ");
    screen.recognizer.text = "";
    controller->ask();
    ASSERT_TRUE(waitFor(Kind::failed));
    EXPECT_EQ(controller->phase().text, "Orvel couldn't find any words in that window.");
    screen.permissions.capture = false;
    controller->ask();
    // The phase may still be the earlier failure, so the kind alone would not do. That message has
    // 45 characters and the longer one has more than 50, so the length tells them apart.
    ASSERT_TRUE(pumpUntil([&] { return controller->phase().kind == Kind::failed && controller->phase().text.size() > 50; }));
    EXPECT_EQ(controller->phase().text, "Orvel couldn't find any words in that window. Turning on screen capture for "
                                        "Orvel lets it read pictures of text too.");
    // A program that quit before the read: the same failure.
    screen.apps.running = {self};
    screen.apps.front = preview;
    controller->ask();
    ASSERT_TRUE(waitFor(Kind::failed));
}

TEST_F(Flow, OnlyTheLatestAskSetsTheResult)
{
    // Preview's read is slow (its picture waits); Notes' read is quick.
    setWindow(7, "Slow", "x");
    // Its capture() does not finish until the test opens `gate`, which fixes the order in which
    // the two reads end without relying on timing.
    struct HeldCapture : FakeCapture {
        Completion<> gate;
        Task<WindowPicture> capture(CapturableWindow window) override
        {
            co_await gate;
            co_return WindowPicture{window.width, window.height, {}};
        }
    };
    HeldCapture held;
    held.list = {{1, "Slow", 500, 500, true}};
    screen.recognizer.text = "Text of the slow window";
    // The same fakes as the fixture's, except that `held` takes the place of the capture.
    ScreenServices services{screen.apps, screen.accessibility, held, screen.recognizer, screen.permissions, screen.hotKeys};
    ScreenContextController::Account account{[this] { return state; }, [this] { return token; }};
    // The host has no callbacks, as this test is signed in and sends nothing.
    controller = std::make_unique<ScreenContextController>(services, http, account, ScreenContextController::Host{},
                                                           [this](ScreenContextController&) { return std::make_unique<FakePanel>(&events); });
    controller->ask();
    // Lets the first read get under way before another program comes to the front.
    pumpFor(20);
    screen.apps.activate(notes);
    // With 250 letters to read, this window gets to ready while the gate is still shut.
    setWindow(8, "Fast", std::string(250, 'n'));
    controller->ask();
    ASSERT_TRUE(waitFor(Kind::ready));
    EXPECT_EQ(controller->phase().reading->windowTitle, "Fast");
    held.gate.resolve();
    // A change that must not happen cannot be waited for, so the old read gets a fixed time to
    // deliver its result.
    pumpFor(100);
    EXPECT_EQ(controller->phase().reading->windowTitle, "Fast") << "the older read must not replace the newer one";
}

TEST_F(Flow, CloseDuringAReadingHidesThePanelAndTheReadingStillEnds)
{
    controller->ask();
    controller->close();
    // close() resets the phase at once but does not stop the read, whose result still arrives
    // below. Only the panel stays hidden.
    EXPECT_EQ(controller->phase().kind, Kind::idle);
    EXPECT_FALSE(controller->panel()->isVisible());
    ASSERT_TRUE(waitFor(Kind::ready));
    EXPECT_FALSE(controller->panel()->isVisible());
    // The next ask shows the same panel again.
    ScreenPanel* panel = controller->panel();
    controller->ask();
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

TEST_F(Flow, SendingAModeUploadsThenOpensTheChatWithItsItemsInOrder)
{
    askAndWaitReady();
    // Drops the "panel:present" from the ask, so the full comparison below covers just what send()
    // does.
    events.clear();
    controller->send(ScreenContextController::mode("quiz"));
    EXPECT_EQ(controller->phase().kind, Kind::sending);
    // Comes while the phase is sending, where send() returns without a second request.
    controller->send(ScreenContextController::mode("quiz"));
    ASSERT_TRUE(pumpUntil([&] { return !events.empty() && events.back().starts_with("main:open"); }));
    EXPECT_EQ(http.requests.size(), 1u) << "a second press while sending is ignored";
    const std::string chat = AppConfig::webOrigin().resolve("/chat")->text();
    // The panel must hide before the chat opens, and the items must keep the order ctx, q, mode,
    // src. Spaces become %20, and each curly quotation mark becomes its three UTF-8 bytes.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "panel:hide",
                          "main:open " + chat + "?ctx=sc_0123456789abcdef01234567&q=Quiz%20me%20on%20this%20page%20%28from%20"
                                               "Preview%20%E2%80%9CBio.pdf%E2%80%9D%29&mode=quiz&src=mac"}));
    EXPECT_EQ(controller->phase().kind, Kind::idle);

    const HttpRequest& upload = http.requests[0];
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.url.text(), AppConfig::studyContextURL().text());
    EXPECT_EQ(upload.contentType, "application/json");
    EXPECT_EQ(upload.timeout, milliseconds(200));
    EXPECT_NE(std::find(upload.headers.begin(), upload.headers.end(),
                        std::pair<std::string, std::string>("Authorization", "Bearer tok-123")),
              upload.headers.end());
    // Parsed before comparing, so the order of the keys in the upload does not matter.
    Json body = json::parse(*upload.body);
    EXPECT_EQ(body["request"], "Quiz me on this page (from Preview \u201C" "Bio.pdf\u201D)");
    EXPECT_EQ(body["mode"], "quiz");
}

TEST_F(Flow, TheTypedQuestionIsSentTrimmedAndABlankOneIsIgnored)
{
    askAndWaitReady();
    controller->setQuestion(" \n\t ");
    // A null mode means the typed question is sent. A blank one leaves the phase at ready, so the
    // next send needs no new ask.
    controller->send(nullptr);
    EXPECT_EQ(controller->phase().kind, Kind::ready);
    EXPECT_TRUE(http.requests.empty());

    // A failed upload: the chat opens with only "q" and "src".
    http.answers = {{500, "oops"}};
    controller->setQuestion("  What is C++ & why = #1?  ");
    events.clear();
    controller->send(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !events.empty() && events.back().starts_with("main:open"); }));
    const std::string chat = AppConfig::webOrigin().resolve("/chat")->text();
    // Unencoded, "&" would start a new item, "#" would end the query and "+" could be read as a
    // space. The outer spaces were trimmed before encoding.
    EXPECT_EQ(events.back(), "main:open " + chat + "?q=What%20is%20C%2B%2B%20%26%20why%20%3D%20%231%3F&src=mac");
    // Without a mode the key is left out, not sent as null.
    EXPECT_EQ(json::parse(*http.requests[0].body).count("mode"), 0u);
}

TEST_F(Flow, SendDoesNothingUnlessReady)
{
    // No ask has been made, so the phase is idle and neither a typed question nor a mode is taken.
    controller->setQuestion("hello");
    controller->send(nullptr);
    controller->send(ScreenContextController::mode("explain"));
    EXPECT_EQ(controller->phase().kind, Kind::idle);
    EXPECT_TRUE(http.requests.empty());
}

TEST_F(Flow, WithoutATokenNothingIsUploadedNorLoggedAndTheChatStillOpens)
{
    // Works after the controller is built because the token is asked for when it is needed.
    token.reset();
    askAndWaitReady();
    std::string log = captureStderr([&] {
        controller->send(ScreenContextController::mode("explain"));
        pumpUntil([&] { return controller->phase().kind == Kind::idle; });
    });
    EXPECT_TRUE(http.requests.empty());
    // Having no token is an expected state, so it gives no warning, unlike an upload that was
    // tried and failed.
    EXPECT_EQ(log, "");
    // "?q=" shows that the question is the first item, so no "ctx" came before it.
    EXPECT_TRUE(events.back().find("?q=Explain%20this%20page") != std::string::npos) << events.back();
}

TEST_F(Flow, TheShortcutAsksAndIsHeldUnderItsChord)
{
    ASSERT_NE(controller->hotKey(), nullptr);
    EXPECT_EQ(controller->hotKey()->id(), 1u);
    // The key press alone has to start the ask; the test does not call ask() itself.
    screen.hotKeys.press('l');
    EXPECT_TRUE(waitFor(Kind::ready));
    // Once the controller is gone, the chord is free again.
    controller.reset();
    // press() is false when nobody holds the chord, so destroying the controller must have
    // released it.
    EXPECT_FALSE(screen.hotKeys.press('l'));
}

TEST(ScreenRequest, SubjectFromTheSelectionTitleOrScreen)
{
    // The subject is the trimmed selection if that has 1 to 80 characters. Failing that it is
    // "this page" when the title is not blank, and otherwise the words about the screen. So 81
    // letters with a title give "this page". The last case has 80 characters in 240 bytes and
    // would fail if bytes were counted.
    struct Case {
        std::optional<std::string> selection, title;
        std::string subject;
    } cases[] = {
        {"  photosynthesis \n", "Bio.pdf", "photosynthesis"},
        {std::string(80, 'a'), std::nullopt, std::string(80, 'a')},
        {std::string(81, 'a'), "Bio.pdf", "this page"},
        {std::string(81, 'a'), std::nullopt, "what's on my screen"},
        {" \n", "  ", "what's on my screen"},
        // 80 user-perceived characters of many bytes each still fit.
        {[] { std::string s; for (int i = 0; i < 80; ++i) s += "e\xCC\x81"; return s; }(), std::nullopt,
         [] { std::string s; for (int i = 0; i < 80; ++i) s += "e\xCC\x81"; return s; }()},
    };
    for (const auto& c : cases) {
        ScreenReading r;
        r.appName = "Preview";
        r.selectedText = c.selection;
        r.windowTitle = c.title;
        EXPECT_EQ(ScreenContextController::subject(r), c.subject);
    }
}

TEST(ScreenRequest, ModeSentencesNameTheProgramAndTheTitleAsItIs)
{
    ScreenReading r = bioReading();
    r.selectedText = "photosynthesis";
    // The selection supplies the subject, while the title still goes into the brackets.
    EXPECT_EQ(ScreenContextController::request(r, *ScreenContextController::mode("quiz")),
              "Quiz me on photosynthesis (from Preview \u201C" "Bio.pdf\u201D)");
    // Without a title the quotation marks go too, and the program's name stands alone.
    r.windowTitle.reset();
    EXPECT_EQ(ScreenContextController::request(r, *ScreenContextController::mode("quiz")),
              "Quiz me on photosynthesis (from Preview)");
    // Present but empty: an empty pair of quotation marks, while the
    // subject falls back.
    r.windowTitle = "";
    r.selectedText.reset();
    EXPECT_EQ(ScreenContextController::request(r, *ScreenContextController::mode("tutor")),
              "Have Tavi teach me about what's on my screen (from Preview \u201C\u201D)");
    std::vector<std::string> ids;
    for (const auto& mode : ScreenContextController::modes())
        ids.push_back(mode.id);
    // Pins both the ids and their order. An id goes as it is into the chat address and the upload,
    // as "quiz" does above.
    EXPECT_EQ(ids, (std::vector<std::string>{"explain", "quiz", "flashcards", "study_guide", "mind_map", "simulate", "tutor"}));
}

TEST(ScreenRequest, TheChatQuestionIsCutAtSixHundredCharactersNeverInsideOne)
{
    // 599 letters, then a family emoji (one character of many code points)
    // and a letter with a combining mark.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    // The 599 letters and the emoji make exactly 600 characters, so the accented letter is number
    // 601 and is dropped whole. Counting bytes or code points would cut the 18-byte emoji in the
    // middle.
    std::string request = std::string(599, 'a') + family + "e\xCC\x81" + std::string(100, 'b');
    Url chat = ScreenContextController::chatURL(std::nullopt, request, std::nullopt);
    std::string q = *chat.queryValue("q");
    EXPECT_EQ(text::length(q), 600u);
    EXPECT_EQ(q, std::string(599, 'a') + family);
    // Here the accented letter is number 599, so "x" is the 600th and "yz" is cut.
    request = std::string(598, 'a') + "e\xCC\x81" + "xyz";
    q = *ScreenContextController::chatURL(std::nullopt, request, std::nullopt).queryValue("q");
    EXPECT_EQ(q, std::string(598, 'a') + "e\xCC\x81" + "x");
}

TEST(ScreenRequest, QueryComponentsAreEncodedStrictly)
{
    // Letters and the marks ~ . _ - stay as they are. "/" and "?" are encoded as well, although a
    // query may contain them.
    EXPECT_EQ(ScreenContextController::encodeQueryComponent("a+b&c=d#e f/g?~._-"), "a%2Bb%26c%3Dd%23e%20f%2Fg%3F~._-");
    // One letter of two UTF-8 bytes: each byte gets its own percent code.
    EXPECT_EQ(ScreenContextController::encodeQueryComponent("\xC3\xA9"), "%C3%A9");
}

// --- The upload's body and reply.

TEST(StudyContext, PayloadLimitsAndOptionalKeys)
{
    ScreenReading r = bioReading();
    Json body = ScreenContextController::contextPayload(r, std::nullopt, "Explain it", "this page");
    // Compared as a whole, so the optional keys (url, mode, highlight and topic) must be absent
    // here and not null.
    EXPECT_EQ(body, Json::parse(R"({"source":"web","item":{"kind":"page","title":"Bio.pdf"},
        "page":{"text":"Photosynthesis turns light into sugar."},"request":"Explain it"})"));

    struct UrlCase {
        std::string url;
        bool sent;
    } urls[] = {
        {"http://example.edu/a", false},
        {"file:///home/s/a.pdf", false},
        {"HTTPS://example.edu/a", false},
        {"https://example.edu/" + std::string(500 - 20, 'p'), true},
        {"https://example.edu/" + std::string(501 - 20, 'p'), false},
    };
    for (const auto& c : urls) {
        r.url = Url::parse(c.url);
        // Each address must parse, so that one left out of the payload was dropped by the
        // payload's own rule.
        ASSERT_TRUE(r.url) << c.url;
        body = ScreenContextController::contextPayload(r, std::nullopt, "q", "this page");
        EXPECT_EQ(body["item"].contains("url"), c.sent) << c.url.size();
    }
    r.url.reset();

    // Title: the program's name without one; an empty title stays empty.
    r.windowTitle.reset();
    EXPECT_EQ(ScreenContextController::contextPayload(r, {}, "q", "x")["item"]["title"], "Preview");
    r.windowTitle = "";
    EXPECT_EQ(ScreenContextController::contextPayload(r, {}, "q", "x")["item"]["title"], "");
    // The title is cut at 200 characters.
    r.windowTitle = std::string(300, 't');
    EXPECT_EQ(ScreenContextController::contextPayload(r, {}, "q", "x")["item"]["title"], std::string(200, 't'));

    r.text = std::string(9000, 'w');
    // Text is cut at 8000 characters and the request at 600, which is also the limit for the chat
    // address.
    body = ScreenContextController::contextPayload(r, "study_guide", std::string(700, 'q'), "this page");
    EXPECT_EQ(body["page"]["text"], std::string(8000, 'w'));
    EXPECT_EQ(body["request"], std::string(600, 'q'));
    EXPECT_EQ(body["mode"], "study_guide");

    // Highlight and topic.
    r.selectedText = std::string(100, 's');
    body = ScreenContextController::contextPayload(r, {}, "q", "this page");
    EXPECT_EQ(body["highlight"], std::string(100, 's'));
    EXPECT_FALSE(body.contains("topic"));
    r.selectedText = std::string(2000, 's');
    EXPECT_EQ(ScreenContextController::contextPayload(r, {}, "q", "what's on my screen")["highlight"], std::string(1500, 's'));
    // A selection that reads the same as the fallback subject gives no topic either, since the two
    // cannot be told apart by then.
    r.selectedText = "this page";
    body = ScreenContextController::contextPayload(r, {}, "q", ScreenContextController::subject(r));
    EXPECT_FALSE(body.contains("topic"));
    // The topic is the trimmed subject, while the highlight keeps the selection's spaces.
    r.selectedText = " cells ";
    body = ScreenContextController::contextPayload(r, {}, "q", ScreenContextController::subject(r));
    EXPECT_EQ(body["topic"], "cells");
    EXPECT_EQ(body["highlight"], " cells ");
}

TEST(StudyContext, OnlyAGoodIdInAStatus200ReplyCounts)
{
    // An id counts when it is "sc_" and 24 lower-case hex digits in a reply with status 200.
    // `logged` marks the cases that warn: a body that is not JSON and a request that failed. A
    // reply that parses but is unsuitable is dropped silently.
    struct Case {
        const char* name;
        ScriptedHttp::Answer answer;
        std::optional<std::string> id;
        bool logged;
    } cases[] = {
        {"good", {200, R"({"id":"sc_0123456789abcdef01234567","more":1})"}, "sc_0123456789abcdef01234567", false},
        {"201", {201, R"({"id":"sc_0123456789abcdef01234567"})"}, std::nullopt, false},
        {"upper case", {200, R"({"id":"sc_0123456789ABCDEF01234567"})"}, std::nullopt, false},
        {"23 digits", {200, R"({"id":"sc_0123456789abcdef0123456"})"}, std::nullopt, false},
        {"25 digits", {200, R"({"id":"sc_0123456789abcdef012345678"})"}, std::nullopt, false},
        {"number id", {200, R"({"id":5})"}, std::nullopt, false},
        {"array", {200, R"(["sc_0123456789abcdef01234567"])"}, std::nullopt, false},
        {"garbage", {200, "<html>no</html>"}, std::nullopt, true},
        {"transport", {200, "", true}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        ScriptedHttp http;
        http.answers = {c.answer};
        std::optional<std::string> id;
        std::string log = captureStderr([&] {
            // Everything the coroutine needs is passed as a parameter and nothing is captured: the
            // lambda object is gone after this statement, while the coroutine may still be
            // running. The references are to locals that outlive it.
            auto task = [](ScriptedHttp& h, std::optional<std::string>& out) -> Task<void> {
                out = co_await ScreenContextController::createContext(h, bioReading(), std::nullopt, "q", "this page",
                                                                      std::string("tok"), milliseconds(500));
            }(http, id);
            // Inside a lambda, ASSERT leaves only the lambda, so the checks after the capture
            // still run.
            ASSERT_TRUE(runUntilDone(task, milliseconds(2000)));
        });
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(log.find("[Orvel] warn: Study context not saved: ") != std::string::npos, c.logged) << c.name << log;
        // Never the token or the window's words.
        EXPECT_EQ(log.find("tok"), std::string::npos);
        EXPECT_EQ(log.find("Photosynthesis"), std::string::npos);
    }
}

} // namespace
