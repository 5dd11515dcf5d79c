/*
 * Runs a ComputerUseController against scripted service answers and checks the requests it sends,
 * the actions that reach the page and the phase it settles in. A test builds a ComputerFixture,
 * usually queues answers on f.http, starts a run and pumps the main loop until a phase or the end
 * of the run is reached. The answers are used in the order they were queued, while the fixture
 * records pauses, panel events and page actions for the checks. Holding the pauses open lets a
 * test step in between two actions of one answer.
 */
#include "support/FakeComputer.h"
#include "support/TestSupport.h"

#include "OrvelCore/Foundation/Text.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using Kind = ComputerUseController::Phase::Kind;
using Scope = ComputerUseController::Scope;
using test::action;
using test::ComputerFixture;

TEST(ComputerUseStart, GuardsAgainstRunsThatCannotStart)
{
    {
        // A draft of nothing but white space counts as empty. The start is dropped before any
        // panel changes, and the draft stays exactly as typed.
        ComputerFixture f;
        f.start(" \n\t ");
        EXPECT_EQ(f->phase().kind, Kind::idle);
        EXPECT_TRUE(f.panels->events.empty());
        EXPECT_EQ(f->draft, " \n\t ");
    }
    {
        // Scope::mac needs the desktop permission. Without it, start asks for it once and leaves
        // both the prompt and the draft, so the same task can be started again.
        ComputerFixture f;
        f.permitted = false;
        f.start("Do it", Scope::mac);
        EXPECT_EQ(f->phase().kind, Kind::idle);
        EXPECT_EQ(f.permissionRequests, 1);
        EXPECT_TRUE(f.panels->events.empty()) << "the prompt stays open";
        EXPECT_EQ(f->draft, "Do it");
    }
    {
        // With no environment to act on there is no run, and the prompt must not be hidden for
        // one.
        ComputerFixture f;
        f.haveEnvironment = false;
        f.start("Do it");
        EXPECT_EQ(f->phase().kind, Kind::idle);
        EXPECT_TRUE(f.panels->events.empty());
    }
    {
        // A run that waits for a reply is still a run. A second start must neither replace its
        // task nor send a request, and the new draft is kept.
        ComputerFixture f;
        f.http->answer(200, {{"run", "r1"}, {"done", true}});
        f.start("First");
        ASSERT_TRUE(f.waitForPhase(Kind::waiting));
        f->draft = "Second";
        f->start();
        EXPECT_EQ(f->task(), "First");
        EXPECT_EQ(f.http->requests.size(), 1u);
        EXPECT_EQ(f->draft, "Second");
    }
}

TEST(ComputerUseStart, StartsWithTheTrimmedDraftAndFreshState)
{
    ComputerFixture f;
    f.http->answer(200, {{"limit", 12}, {"step", 3}, {"done", true}});
    f.start("  Find the reading \n");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    EXPECT_EQ(f->limit(), 12);
    f->close();
    ASSERT_TRUE(f.waitForEnd());

    // The second run is set to fail, so nothing it receives can supply a new limit or step. What
    // the checks below find was either reset by start or carried over.
    f.http->answer(500, Json::object());
    f.start("Again");
    // These checks come before the loop is pumped again, so they see the state as start leaves it.
    // Later the failure adds its sentence to the log.
    EXPECT_EQ(f->task(), "Again");
    EXPECT_EQ(f->draft, "");
    EXPECT_EQ(f->step(), 0);
    EXPECT_EQ(f->limit(), 12) << "the limit carries over until the service sends one";
    EXPECT_TRUE(f->log().empty());
    ASSERT_TRUE(f.waitForPhase(Kind::failed));
    EXPECT_EQ(f.panels->events.front(), "hidePrompt");
}

TEST(ComputerUseProtocol, PlacesTaskRunAndReplyInTheRightRequests)
{
    ComputerFixture f;
    // The click at 50,50 falls inside this control, which spans 0 to 100 both ways. Its plain
    // label lets the click through without a question to the student.
    f.environment->controls.push_back({0, 0, 100, 100, {"Next", false}});
    f.http->answer(200, {{"run", "run-7"}, {"step", 1}, {"actions", {action("a1", "click", {{"x", 50}, {"y", 50}})}}});
    f.http->answer(200, {{"step", 2}, {"done", true}, {"message", "Found it."}});
    f.http->answer(200, {{"done", true}});
    f.start("Find the reading");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    EXPECT_EQ(f->phase().text, "Found it.");
    EXPECT_EQ(f->reply, "");
    // The limit for a reply is 1000 characters, so 500 of these are dropped, both in the request
    // and in the log line.
    f->reply = std::string(1500, 'x');
    f->sendReply();
    // The phase was already waiting before the reply was sent. Looking for the third request first
    // makes sure that the next check doesn't match the old wait.
    ASSERT_TRUE(test::pumpUntil([&] { return f.http->requests.size() == 3; }));
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));

    const auto bodies = f.http->bodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0]["task"], "Find the reading");
    // No answer has given a run id yet, so the key is left out altogether. The results, in
    // contrast, are sent as an empty list even when there are none.
    EXPECT_FALSE(bodies[0].contains("run"));
    EXPECT_EQ(bodies[0]["results"], Json::array());
    EXPECT_EQ(bodies[0]["environment"], "browser");
    EXPECT_EQ(bodies[0]["mime"], "image/jpeg");
    EXPECT_EQ(bodies[0]["url"], "https://canvas.example.edu/courses/1");
    EXPECT_FALSE(bodies[0].contains("app"));
    EXPECT_EQ(bodies[0]["screenshot"], "/9j/ZmFrZSBqcGVn");

    // The task goes out once, in the opening request. From then on the run id ties the steps
    // together.
    EXPECT_FALSE(bodies[1].contains("task"));
    EXPECT_EQ(bodies[1]["run"], "run-7");
    EXPECT_EQ(bodies[1]["results"], Json::parse(R"([{"id": "a1", "ok": true}])"));
    EXPECT_FALSE(bodies[1].contains("reply"));

    EXPECT_EQ(bodies[2]["run"], "run-7") << "an answer without a run keeps the earlier id";
    EXPECT_EQ(bodies[2]["reply"], std::string(1000, 'x'));
    EXPECT_EQ(bodies[2]["results"], Json::array());
    // The third answer had no step, so the 2 from the second one stands.
    EXPECT_EQ(f->step(), 2);
    EXPECT_EQ(f->log().back(), "Done.");
    EXPECT_EQ(f->log()[f->log().size() - 2], "You: " + std::string(1000, 'x'));

    const auto& request = f.http->requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url.text(), "https://api.example.test/university/api/computer/step");
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(90000));
    // The request carries the bearer token, so a redirect must not lead it on to another address.
    EXPECT_FALSE(request.followRedirects);
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer token-1"}));
    EXPECT_EQ(request.headers[1], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
}

TEST(ComputerUseProtocol, CutsAddressAndApplicationByCharacters)
{
    ComputerFixture f;
    // The address is 15 + 3000 = 3015 characters long and is cut to 2000.
    f.environment->url = "https://x.test/" + std::string(3000, 'a');
    // This is 121 characters, and 120 are kept: the 119 letters and the first emoji. An emoji
    // takes four bytes in UTF-8, so a cut after 120 bytes would leave a quarter of one and break
    // the text.
    f.environment->app = std::string(119, 'b') + "\U0001F600\U0001F600";
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    const Json body = f.http->bodies()[0];
    EXPECT_EQ(body["url"].get<std::string>().size(), 2000u);
    EXPECT_EQ(body["app"], std::string(119, 'b') + "\U0001F600");
}

TEST(ComputerUseProtocol, DoneWithActionsCarriesOutNone)
{
    // When an answer has both, done wins: the typing is neither carried out nor logged.
    ComputerFixture f;
    f.http->answer(200, {{"done", true}, {"actions", {action("a", "type", {{"text", "x"}})}}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    EXPECT_TRUE(f.environment->calls.empty());
    EXPECT_EQ(f->log(), (std::vector<std::string>{"Done."}));
}

TEST(ComputerUseProtocol, PausesAfterEveryActionAndBeforeAnEmptyCycleIsRepeated)
{
    ComputerFixture f;
    f.http->answer(200, {{"actions", {action("1", "move", {{"x", 1}, {"y", 1}}), action("2", "move", {{"x", 2}, {"y", 2}})}}});
    // Neither done nor any action: the run must ask again, but not at once, or it would flood the
    // service with requests.
    f.http->answer(200, Json::object());
    f.http->answer(200, {{"done", true}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    EXPECT_EQ(f.http->requests.size(), 3u);
    // One pause of 450 ms follows each of the two moves, and one of 1000 ms follows the empty
    // answer. The final done adds none.
    EXPECT_EQ(f.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(450),
                                                                 std::chrono::milliseconds(450),
                                                                 std::chrono::milliseconds(1000)}));
    // The empty cycle's request reports no results.
    EXPECT_EQ(f.http->bodies()[2]["results"], Json::array());
}

TEST(ComputerUseProtocol, KeepsTheLastFortyLogLines)
{
    ComputerFixture f;
    Json many = Json::array();
    for (int i = 0; i < 41; ++i)
        many.push_back({{"id", std::to_string(i)}, {"name", "take_screenshot"}, {"intent", "line " + std::to_string(i)}});
    f.http->answer(200, {{"actions", many}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    ASSERT_EQ(f->log().size(), 40u);
    EXPECT_EQ(f->log().front(), "line 2");
    EXPECT_EQ(f->log().back(), "Done.");
}

TEST(ComputerUseProtocol, FailuresOfTheServiceEndTheRunWithTheirSentence)
{
    // Only a 503 with the code model_unavailable is tried again, once and after two seconds. The
    // student sees the service's detail if there is one, otherwise a sentence with the status. A
    // 401 has its own sentence whatever the detail says, and a missing token fails before any
    // request is made.
    struct Case {
        const char* name;
        std::vector<test::FakeHttp::Answer> answers;
        bool token = true;
        std::string sentence;
        size_t requests;
        std::vector<std::chrono::milliseconds> sleeps;
    } cases[] = {
        {"503 twice, with detail",
         {{503, R"({"code": "model_unavailable"})", {}}, {503, R"({"code": "model_unavailable", "detail": "Busy."})", {}}},
         true, "Busy.", 2, {std::chrono::milliseconds(2000)}},
        {"503 twice, no detail",
         {{503, R"({"code": "model_unavailable"})", {}}, {503, R"({"code": "model_unavailable"})", {}}},
         true, "Orvel couldn't take that step (503).", 2, {std::chrono::milliseconds(2000)}},
        {"503 with another code", {{503, R"({"code": "overloaded"})", {}}}, true,
         "Orvel couldn't take that step (503).", 1, {}},
        {"500 that is not JSON", {{500, "<html>oops</html>", {}}}, true, "Orvel couldn't take that step (500).", 1, {}},
        {"401", {{401, R"({"detail": "expired"})", {}}}, true, "Your Orvel sign-in has ended. Sign in again.", 1, {}},
        {"422 with detail", {{422, R"({"detail": "Screenshot too large."})", {}}}, true, "Screenshot too large.", 1, {}},
        {"no token", {}, false, "Sign in to Orvel first.", 0, {}},
        {"transport", {{0, "", std::string("Could not connect to the service.")}}, true,
         "Could not connect to the service.", 1, {}},
    };
    for (const auto& c : cases) {
        ComputerFixture f;
        if (!c.token)
            f.token.reset();
        for (const auto& a : c.answers)
            f.http->answers.push_back(a);
        f.start("Go");
        ASSERT_TRUE(f.waitForPhase(Kind::failed)) << c.name;
        EXPECT_EQ(f->phase().text, c.sentence) << c.name;
        EXPECT_EQ(f->log().back(), c.sentence) << c.name;
        EXPECT_EQ(f.http->requests.size(), c.requests) << c.name;
        EXPECT_EQ(f.sleeps, c.sleeps) << c.name;
        // The watcher and the held keys are dealt with when the run fails, not when the student
        // closes the panel, which may be much later.
        EXPECT_EQ(f.input->stops, 1) << c.name << ": the watcher is removed";
        EXPECT_EQ(f.environment->released, 1) << c.name << ": held keys are let go";
        EXPECT_TRUE(std::find(f.panels->events.begin(), f.panels->events.end(), "hideHUD") == f.panels->events.end())
            << c.name << ": the panel shows the failure";
        // Closing a failed run takes effect at once, as there is no run left to wait for. That is
        // why the loop isn't pumped before the checks.
        f->close();
        EXPECT_EQ(f->phase().kind, Kind::idle) << c.name;
        EXPECT_EQ(f.panels->events.back(), "hideHUD") << c.name;
    }
}

TEST(ComputerUseProtocol, ARetriedAnswerDecides)
{
    ComputerFixture f;
    f.http->answerText(503, R"({"code": "model_unavailable"})");
    f.http->answer(200, {{"run", "r"}, {"done", true}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    EXPECT_EQ(f.http->requests.size(), 2u);
    // The retry must be the same step again, byte for byte, and not a new one.
    EXPECT_EQ(f.http->requests[0].body, f.http->requests[1].body);
}

TEST(ComputerUseProtocol, APictureThatFailsEndsTheRunWithoutAStopRequest)
{
    ComputerFixture f;
    f.http->answer(200, {{"run", "r1"}, {"actions", Json::array({action("1", "wait", {{"seconds", 0}})})}});
    int pictures = 0;
    // The first picture goes out with the opening request. The second is taken after the wait
    // action and throws, so the step that would have reported that action is never sent.
    f.environment->screenshotFails = [&] {
        if (++pictures == 2)
            throw ComputerError("Orvel couldn't see the page.");
    };
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::failed));
    EXPECT_EQ(f->phase().text, "Orvel couldn't see the page.");
    // A single request also rules out a stop request, although the run id r1 was known by then.
    EXPECT_EQ(f.http->requests.size(), 1u);
}

TEST(ComputerUseRunControl, StopRequestsGoOutOnlyWithARunID)
{
    // A stop request has to name its run, so it needs an id from an earlier answer. Closing after
    // done sends none even with an id, because the service has already finished.
    struct Case {
        const char* name;
        Json first;
        bool closeInstead;
        bool expectStop;
    } cases[] = {
        {"stop while waiting, with id", {{"run", "r9"}, {"done", true}}, false, true},
        {"done closes without a stop", {{"run", "r9"}, {"done", true}}, true, false},
        {"stop before any id", {{"done", true}}, false, false},
    };
    for (const auto& c : cases) {
        ComputerFixture f;
        f.http->answer(200, c.first);
        f.start("Go");
        ASSERT_TRUE(f.waitForPhase(Kind::waiting)) << c.name;
        if (c.closeInstead)
            f->close();
        else
            f->stop();
        ASSERT_TRUE(f.waitForEnd()) << c.name;
        EXPECT_EQ(f->phase().kind, Kind::idle) << c.name;
        const auto bodies = f.http->bodies();
        if (c.expectStop) {
            ASSERT_EQ(bodies.size(), 2u) << c.name;
            // The whole body is compared: a stop request holds these two keys only, with no
            // picture and no results.
            EXPECT_EQ(bodies[1], Json::parse(R"({"run": "r9", "stop": true})")) << c.name;
        } else {
            EXPECT_EQ(bodies.size(), 1u) << c.name;
        }
        EXPECT_EQ(f.panels->events.back(), "hideHUD") << c.name;
    }
}

TEST(ComputerUseRunControl, StopDuringAQuestionAnswersNoAndHalts)
{
    ComputerFixture f;
    // The first action waits for the student's answer and the second is queued behind it. Stopping
    // must end the question as a no and drop both.
    f.http->answer(200, {{"run", "r2"},
                         {"actions", {Json{{"id", "1"}, {"name", "click"}, {"args", {{"x", 5}, {"y", 5}}}, {"confirm", "Open it?"}},
                                      action("2", "type", {{"text", "never"}})}}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::confirming));
    EXPECT_EQ(f->phase().text, "Open it?");
    f->stop();
    ASSERT_TRUE(f.waitForEnd());
    EXPECT_TRUE(f.environment->calls.empty());
    const auto bodies = f.http->bodies();
    // The two requests are the opening step and the stop. The refused click is not reported in a
    // step of its own.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1]["stop"], true);
    EXPECT_EQ(f->phase().kind, Kind::idle);
    EXPECT_NE(std::find(f->log().begin(), f->log().end(), "Stopping…"), f->log().end());
}

TEST(ComputerUseRunControl, AnswersRepliesAndResumesEndTheirWaitOnce)
{
    // The calls below come before any run, when there is no wait to end. Each must return without
    // touching the log or the phase.
    ComputerFixture f;
    // Nothing pending: nothing happens, and stop in idle writes nothing.
    f->answer(true);
    f->sendReply();
    f->resume();
    f->stop();
    f->close();
    EXPECT_TRUE(f->log().empty());
    EXPECT_EQ(f->phase().kind, Kind::idle);

    f.http->answer(200, {{"run", "r"}, {"done", true}});
    f.http->answer(200, {{"done", true}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    f->reply = "  \n ";
    f->sendReply();
    // Nothing should happen here, so there is no event to wait for. Pumping for a while gives a
    // reply sent by mistake the time to show.
    test::pumpFor(50);
    EXPECT_EQ(f->phase().kind, Kind::waiting) << "a blank reply does nothing";
    f->reply = "Yes please";
    f->sendReply();
    // The first call has already ended the wait. The second must find nothing pending, since
    // resuming the same wait twice would run the controller's coroutine from a point it has left.
    f->sendReply();
    ASSERT_TRUE(test::pumpUntil([&] { return f.http->requests.size() == 2; }));
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    EXPECT_EQ(f.http->bodies()[1]["reply"], "Yes please");
    EXPECT_EQ(f->reply, "") << "a new reply wait empties the field";
}

TEST(ComputerUseRunControl, TheStudentsInputPausesOnlyAWorkingDesktopRun)
{
    // The three flags of an input say, in order, whether it is Escape, whether the agent itself
    // produced it, and whether it went to one of our own windows. The agent's own input is
    // ignored, even Escape. The student's Escape stops a run in either scope and in any window,
    // while their other input pauses a desktop run only, and only outside our windows.
    struct Case {
        const char* name;
        Scope scope;
        StudentInput input;
        bool pauses;
        bool stops;
    } cases[] = {
        {"student click, desktop", Scope::mac, {StudentInput::Kind::button, false, false, false}, true, false},
        {"student key, desktop", Scope::mac, {StudentInput::Kind::key, false, false, false}, true, false},
        {"our own click", Scope::mac, {StudentInput::Kind::button, false, true, false}, false, false},
        {"our own Escape", Scope::mac, {StudentInput::Kind::key, true, true, false}, false, false},
        {"click in our own window", Scope::mac, {StudentInput::Kind::button, false, false, true}, false, false},
        {"student click, browser", Scope::browser, {StudentInput::Kind::button, false, false, false}, false, false},
        {"student Escape, browser", Scope::browser, {StudentInput::Kind::key, true, false, false}, false, true},
        {"Escape in our own window", Scope::mac, {StudentInput::Kind::key, true, false, true}, false, true},
    };
    for (const auto& c : cases) {
        ComputerFixture f;
        // A held pause keeps the run between its two actions for as long as the test needs, so the
        // input arrives at a known point.
        f.holdSleeps = true;
        f.http->answer(200, {{"run", "r"}, {"actions", {action("1", "move", {{"x", 1}, {"y", 1}}),
                                                        action("2", "move", {{"x", 2}, {"y", 2}})}}});
        f.http->answer(200, {{"done", true}});
        f.start("Go", c.scope);
        // The run now sits in its pause after the first action, still working.
        ASSERT_TRUE(test::pumpUntil([&] { return f.heldSleep.has_value(); })) << c.name;
        ASSERT_EQ(f->phase().kind, Kind::working) << c.name;
        f.input->deliver(c.input);
        // The input takes effect inside deliver, so the flags are checked without pumping the
        // loop. The run itself is still held in its pause.
        EXPECT_EQ(f->paused(), c.pauses) << c.name;
        EXPECT_EQ(f->stopRequested(), c.stops) << c.name;
        if (c.pauses) {
            EXPECT_EQ(f->phase(), ComputerUseController::Phase::paused(ComputerUseController::pausedNotice)) << c.name;
            EXPECT_EQ(f.panels->events.back(), "bringHUDForward") << c.name;
        }
        f.releaseSleep();
        if (c.stops) {
            ASSERT_TRUE(f.waitForEnd()) << c.name;
            EXPECT_EQ(f.environment->calls.size(), 1u) << c.name << ": no action after the stop";
            continue;
        }
        if (c.pauses) {
            // The pause between actions is over by now, so only the student's interruption can be
            // holding back the second move.
            test::pumpFor(30);
            EXPECT_EQ(f.environment->calls.size(), 1u) << c.name << ": the next action waits for Continue";
            f->resume();
            EXPECT_EQ(f->phase().kind, Kind::working) << c.name;
        }
        // The second move has a pause of its own, which is held too and must be released before
        // the run can ask for its next step.
        ASSERT_TRUE(test::pumpUntil([&] { return f.heldSleep.has_value() || f->phase().kind == Kind::waiting; }))
            << c.name;
        f.releaseSleep();
        ASSERT_TRUE(f.waitForPhase(Kind::waiting)) << c.name;
        EXPECT_EQ(f.environment->calls.size(), 2u) << c.name;
    }
}

TEST(ComputerUseRunControl, InputWhileAskingOrWaitingChangesNothing)
{
    ComputerFixture f;
    f.http->answer(200, {{"run", "r"},
                         {"actions", {Json{{"id", "1"}, {"name", "move"}, {"args", {{"x", 1}, {"y", 1}}}, {"confirm", "Go on?"}}}}});
    f.http->answer(200, {{"done", true}});
    f.start("Go", Scope::mac);
    ASSERT_TRUE(f.waitForPhase(Kind::confirming));
    // In a desktop run this click would pause the work. While a question is open the agent isn't
    // acting, so there is nothing to pause.
    f.input->deliver({StudentInput::Kind::button, false, false, false});
    EXPECT_EQ(f->phase().kind, Kind::confirming);
    EXPECT_FALSE(f->paused());
    f->answer(true);
    f->answer(false); // a second answer finds nothing to resume
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    f.input->deliver({StudentInput::Kind::key, false, false, false});
    EXPECT_EQ(f->phase().kind, Kind::waiting);
    // An action that the student agreed to is reported with acknowledged as well as ok. One that
    // needed no question has ok alone.
    EXPECT_EQ(f.http->bodies()[1]["results"], Json::parse(R"([{"id": "1", "ok": true, "acknowledged": true}])"));
}

TEST(ComputerUseRunControl, StopWhilePausedEndsWithoutAnotherAction)
{
    ComputerFixture f;
    f.holdSleeps = true;
    f.http->answer(200, {{"run", "r"}, {"actions", {action("1", "move", {{"x", 1}, {"y", 1}}),
                                                    action("2", "move", {{"x", 2}, {"y", 2}})}}});
    f.start("Go", Scope::mac);
    ASSERT_TRUE(test::pumpUntil([&] { return f.heldSleep.has_value(); }));
    f.input->deliver({StudentInput::Kind::button, false, false, false});
    // Releasing the sleep moves the run on to its wait for Continue. The stop below must end that
    // wait too, or the run would never finish.
    f.releaseSleep();
    test::pumpFor(30);
    ASSERT_EQ(f->phase().kind, Kind::paused);
    f->stop();
    ASSERT_TRUE(f.waitForEnd());
    EXPECT_EQ(f.environment->calls.size(), 1u);
    EXPECT_EQ(f->phase().kind, Kind::idle);
    EXPECT_EQ(f.http->bodies().back(), Json::parse(R"({"run": "r", "stop": true})"));
}

TEST(ComputerUseRunControl, StopCancelsTheActionUnderWayAndLetsGoOfHeldKeys)
{
    ComputerFixture f;
    // Shift goes down in the first action and no key_up follows, so the end of the run has to let
    // go of it.
    f.http->answer(200, {{"run", "r"}, {"actions", {action("1", "key_down", {{"key", "shift"}}),
                                                    action("2", "type", {{"text", "long text"}})}}});
    f.holdSleeps = true;
    f.start("Go");
    ASSERT_TRUE(test::pumpUntil([&] { return f.heldSleep.has_value(); }));
    f->stop();
    // The cancel mark is set within stop, before the run gets to continue. An action under way can
    // therefore see it without waiting for the loop.
    EXPECT_TRUE(f.environment->cancel.cancelled());
    f.releaseSleep();
    ASSERT_TRUE(f.waitForEnd());
    EXPECT_EQ(f.environment->callsStartingWith("type").size(), 0u);
    EXPECT_EQ(f.environment->released, 1);
}

TEST(ComputerUseRunControl, AControllerGoneWhileARunWaitsLeavesNothingBehind)
{
    ComputerFixture f;
    f.http->answer(200, {{"run", "r"}, {"done", true}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting));
    auto environment = f.environment;
    // Destroying the controller has to clean up on the spot: the held keys are let go before the
    // loop runs again.
    f.controller.reset();
    EXPECT_EQ(environment->released, 1);
    // This Escape would stop a live run. The watcher must be gone by now, or the input would reach
    // a destroyed controller.
    f.input->deliver({StudentInput::Kind::key, true, false, false});
    test::pumpFor(50);
    EXPECT_EQ(f.http->requests.size(), 1u);
}

TEST(ComputerUsePrompt, OpensOnlyWhenSignedInAndIdle)
{
    {
        ComputerFixture f;
        // A signed-out student gets the main window instead of the prompt, and the suggested task
        // is not put in the draft.
        f.signedIn = false;
        f->showPrompt("Task");
        EXPECT_EQ(f.mainWindowShown, 1);
        EXPECT_TRUE(f.panels->events.empty());
        EXPECT_EQ(f->draft, "");
    }
    {
        // Each turn adds a letter and a combining accent, two code points that show as one
        // character. The draft is cut to 1000 as text::length counts them.
        ComputerFixture f;
        std::string long_;
        for (int i = 0; i < 1001; ++i)
            long_ += "e\u0301";
        f->showPrompt(long_);
        EXPECT_EQ(text::length(f->draft), 1000u);
        EXPECT_EQ(f.panels->events, (std::vector<std::string>{"showPrompt"}));
        f->draft = "kept";
        // Opening the prompt without a text must not wipe what the student had typed.
        f->showPrompt();
        EXPECT_EQ(f->draft, "kept");
    }
    {
        ComputerFixture f;
        f.http->answer(200, {{"done", true}});
        f.start("Go");
        ASSERT_TRUE(f.waitForPhase(Kind::waiting));
        // Starting the run left panel events of its own. They are cleared so that the list shows
        // only what the second showPrompt does.
        f.panels->events.clear();
        f->showPrompt("Other");
        EXPECT_EQ(f.panels->events, (std::vector<std::string>{"bringHUDForward"}));
        EXPECT_EQ(f->draft, "");
    }
}

} // namespace
} // namespace orvel
