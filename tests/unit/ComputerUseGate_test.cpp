/*
 * Puts single computer actions through the controller's perform step against a fake environment,
 * then compares the JSON result, the calls the environment recorded and the questions put to the
 * student. Gate drives this: it decodes the action, starts the coroutine and pumps the loop,
 * answering each confirmation, until a result arrives. The first tests cover decoding, description
 * and plain execution. The later ones lay labelled controls under the pointer or the focus to show
 * what is refused, asked or let through. Each table row that performs an action builds a new Gate,
 * so nothing recorded carries over.
 */
#include "support/FakeComputer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using Kind = ComputerUseController::Phase::Kind;
using Action = ComputerUseController::Action;
using test::action;
using test::ComputerFixture;
using test::FakeComputerEnvironment;

// Goes through the real decoder, so the tests perform what a decoded action list would hold. An
// object the decoder rejects leaves an empty list, and at(0) then throws instead of handing on a
// broken action.
Action make(const Json& object) { return ComputerUseController::actions(Json::array({object})).at(0); }

// Performs one action and answers every question the gate asks with `yes`.
struct Gate {
    ComputerFixture f;
    // Grows in the order asked and isn't cleared by run, so a second run on the same Gate would
    // add to it.
    std::vector<std::string> questions;
    std::optional<ComputerUseController::Performed> performed;

    // Blocks the test until the action is done. If the pump gives up first, the expectation fails
    // and a default Performed comes back, so the caller's comparisons still run.
    ComputerUseController::Performed run(const Json& object, bool yes = true)
    {
        // Must come before the spawn: a result left from an earlier run would end the pump before
        // this action is done.
        performed.reset();
        spawn(perform(make(object)));
        EXPECT_TRUE(test::pumpUntil([&] {
            // The phase is polled, so the answer has to move the controller out of confirming
            // before the next poll, or the same question would be listed twice.
            if (f->phase().kind == Kind::confirming) {
                questions.push_back(f->phase().text);
                f->answer(yes);
            }
            return performed.has_value();
        }));
        return performed.value_or(ComputerUseController::Performed{});
    }

private:
    // The action is taken by value so that it lives in the coroutine's frame; the temporary made
    // in run is gone by the time a suspended perform resumes.
    Task<void> perform(Action a) { performed = co_await f->perform(std::move(a), f.environment); }
};

TEST(ComputerUseActions, DecodesOnlyWellFormedActionLists)
{
    EXPECT_TRUE(ComputerUseController::actions(Json()).empty());
    EXPECT_TRUE(ComputerUseController::actions(Json::object()).empty());
    // One element that isn't an object empties the whole list, so the well-formed click before it
    // is dropped too.
    EXPECT_TRUE(ComputerUseController::actions(Json::parse(R"([{"id": "1", "name": "click"}, "x"])")).empty());
    // Among objects, only the faulty ones go: the number 7 isn't accepted as an id, and "2" has no
    // name. A wrong type in an optional field costs just that field, so the confirm of 3 becomes
    // no question and the text given for args becomes an empty object.
    const auto list = ComputerUseController::actions(Json::parse(R"([
        {"id": 7, "name": "click"},
        {"id": "1", "name": "click", "args": {"x": 1}, "intent": "Open it", "confirm": 3},
        {"id": "2"},
        {"id": "3", "name": "type", "args": "not an object", "confirm": "Sure?"}
    ])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "1");
    EXPECT_EQ(list[0].args, Json::parse(R"({"x": 1})"));
    EXPECT_EQ(list[0].intent, "Open it");
    EXPECT_EQ(list[0].confirm, std::nullopt);
    EXPECT_EQ(list[1].args, Json::object());
    EXPECT_EQ(list[1].confirm, "Sure?");
}

// Names without a wording of their own are split at underscores and capitalised, so double_click
// reads Double Click. Typed text is cut to 60 characters, as the row of 70 shows, and a missing or
// wrongly typed argument falls back to a default wording.
TEST(ComputerUseActions, DescribesActionsWithoutIntent)
{
    struct Case {
        Json object;
        std::string line;
    } cases[] = {
        {action("1", "double_click"), "Double Click"},
        {action("1", "type", {{"text", "hello"}}), "Typing \u201Chello\u201D"},
        {action("1", "type", {{"text", 5}}), "Typing \u201C\u201D"},
        {action("1", "type", {{"text", std::string(70, 'a')}}), "Typing \u201C" + std::string(60, 'a') + "\u201D"},
        {action("1", "scroll"), "Scrolling down"},
        {action("1", "scroll", {{"direction", "up"}}), "Scrolling up"},
        {action("1", "open_url", {{"url", "https://x.test"}}), "Opening https://x.test"},
        {action("1", "navigate"), "Opening a page"},
        {action("1", "open_app", {{"name", "Files"}}), "Opening an app"},
        {action("1", "open_app", {{"app_name", "Files"}}), "Opening Files"},
        {action("1", "wait"), "Waiting for the page"},
        {action("1", "press_key"), "Press Key"},
        {action("1", "take_screenshot"), "Take Screenshot"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputerUseController::describe(make(c.object)), c.line) << c.object.dump();
    // An intent takes the place of the description. This click has no coordinates and so can't be
    // carried out, yet its line is still logged.
    Json withIntent = action("1", "click");
    withIntent["intent"] = "Opening the module";
    Gate gate;
    gate.run(withIntent);
    EXPECT_EQ(gate.f->log().front(), "Opening the module");
}

TEST(ComputerUseActions, ExecutesEachNameWithItsArguments)
{
    // Coordinates lose their fraction and are held to 0 to 999, so 512.9 becomes 512, -5 becomes 0
    // and 1200 becomes 999. A scroll distance is held to 1 to 999 and divided by 1000: 5000 gives
    // 0.999, 0 gives 0.001, and none at all gives 0.3. Up and left are negative, and an unknown
    // direction scrolls down.
    struct Case {
        Json object;
        std::vector<std::string> calls;
        // No value means the action must succeed. A bad argument or an unknown name is reported in
        // the result and doesn't halt the run.
        std::optional<std::string> error;
        // Waits are held to ten seconds, so 60 sleeps 10000 ms, and -3 doesn't sleep at all. A
        // number given as text isn't read: "2" sleeps the default second. The empty default here
        // makes the other rows prove that they don't sleep.
        std::vector<std::chrono::milliseconds> sleeps = {};
    } cases[] = {
        {action("1", "click", {{"x", 512.9}, {"y", 100}}), {"click 512,100 left 1"}, {}},
        {action("1", "double_click", {{"x", 1}, {"y", 2}}), {"click 1,2 left 2"}, {}},
        {action("1", "triple_click", {{"x", 1}, {"y", 2}}), {"click 1,2 left 3"}, {}},
        {action("1", "right_click", {{"x", 1}, {"y", 2}}), {"click 1,2 right 1"}, {}},
        {action("1", "middle_click", {{"x", 1}, {"y", 2}}), {"click 1,2 middle 1"}, {}},
        {action("1", "click", {{"x", "5"}, {"y", 5}}), {}, "No place to click."},
        {action("1", "double_click", {{"y", 5}}), {}, "No place to double_click."},
        {action("1", "mouse_down", {{"x", 3}, {"y", 4}}), {"mouse 3,4 down"}, {}},
        {action("1", "mouse_up", {{"x", 3}, {"y", 4}}), {"mouse 3,4 up"}, {}},
        {action("1", "hover", {{"x", 3}, {"y", 4}}), {"move 3,4"}, {}},
        {action("1", "move", {{"x", -5}, {"y", 1200}}), {"move 0,999"}, {}},
        {action("1", "type", {{"text", "hi"}, {"press_enter", true}}), {"type hi", "key 36 press"}, {}},
        {action("1", "type", {{"text", "hi"}, {"press_enter", "yes"}}), {"type hi"}, {}},
        {action("1", "type"), {"type "}, {}},
        {action("1", "drag_and_drop", {{"start_x", 1}, {"start_y", 2}, {"end_x", 3}, {"end_y", 4}}), {"drag 1,2 3,4"}, {}},
        {action("1", "drag_and_drop", {{"start_x", 1}, {"start_y", 2}, {"end_x", 3}}), {}, "No place to drag."},
        {action("1", "wait", {{"seconds", 0.5}}), {}, {}, {std::chrono::milliseconds(500)}},
        {action("1", "wait", {{"seconds", 60}}), {}, {}, {std::chrono::milliseconds(10000)}},
        {action("1", "wait", {{"seconds", -3}}), {}, {}, {}},
        {action("1", "wait", {{"seconds", "2"}}), {}, {}, {std::chrono::milliseconds(1000)}},
        {action("1", "press_key", {{"key", "Escape"}}), {"key 53 press"}, {}},
        {action("1", "key_down", {{"key", "shift"}}), {"key 56 down"}, {}},
        {action("1", "key_up", {{"key", "shift"}}), {"key 56 up"}, {}},
        {action("1", "press_key", {{"key", "f5"}}), {}, "Orvel doesn't know that key."},
        {action("1", "hotkey", {{"keys", {"ctrl", "c"}}}), {"key 8 press"}, {}},
        {action("1", "hotkey", {{"keys", {"ctrl", 3}}}), {}, "Orvel doesn't know those keys."},
        {action("1", "hotkey"), {}, "Orvel doesn't know those keys."},
        {action("1", "take_screenshot"), {}, {}},
        {action("1", "scroll", {{"x", 5}, {"y", 5}, {"magnitude_in_pixels", 5000}}), {"scroll 5,5 0 0.999"}, {}},
        {action("1", "scroll", {{"x", 5}, {"y", 5}, {"magnitude_in_pixels", 0}, {"direction", "up"}}), {"scroll 5,5 0 -0.001"}, {}},
        {action("1", "scroll", {{"x", 5}, {"y", 5}, {"direction", "LEFT"}}), {"scroll 5,5 -0.3 0"}, {}},
        {action("1", "scroll", {{"x", 5}, {"y", 5}, {"direction", "right"}}), {"scroll 5,5 0.3 0"}, {}},
        {action("1", "scroll", {{"x", 5}, {"y", 5}, {"direction", "sideways"}}), {"scroll 5,5 0 0.3"}, {}},
        {action("1", "scroll", {{"direction", "up"}}), {}, "No place to scroll."},
        {action("1", "go_back"), {"navigate back https://web.example.test"}, {}},
        {action("1", "go_forward"), {"navigate forward https://web.example.test"}, {}},
        {action("1", "navigate", {{"url", "https://x.test/a"}}), {"navigate to https://x.test/a"}, {}},
        {action("1", "open_url", {{"url", "https://x.test/a"}}), {"navigate to https://x.test/a"}, {}},
        {action("1", "navigate", {{"url", ""}}), {}, "That isn't a web address."},
        {action("1", "open_url", {{"url", 5}}), {}, "That isn't a web address."},
        {action("1", "navigate"), {}, "That isn't a web address."},
        {action("1", "open_app", {{"name", "Files"}}), {"openApp Files"}, {}},
        {action("1", "open_app", {{"app_name", "Text Editor"}, {"name", "Files"}}), {"openApp Text Editor"}, {}},
        {action("1", "open_app"), {"openApp "}, {}},
        {action("1", "Click", {{"x", 1}, {"y", 1}}), {}, "Orvel doesn't know how to Click."},
        {action("1", "press_enter"), {}, "Orvel doesn't know how to press enter."},
    };
    for (const auto& c : cases) {
        Gate gate;
        const auto performed = gate.run(c.object);
        EXPECT_FALSE(performed.halt) << c.object.dump();
        EXPECT_EQ(gate.f.environment->calls, c.calls) << c.object.dump();
        EXPECT_EQ(gate.f.sleeps, c.sleeps) << c.object.dump();
        EXPECT_EQ(performed.result["id"], "1");
        EXPECT_EQ(performed.result["ok"], !c.error) << c.object.dump();
        if (c.error) {
            EXPECT_EQ(performed.result.value("error", ""), *c.error) << c.object.dump();
        }
        // No row places controls or carries a confirm text, so the gate has no reason to ask.
        EXPECT_TRUE(gate.questions.empty()) << c.object.dump();
    }
}

TEST(ComputerUseActions, AnEnvironmentFailureIsReportedAndTheRunGoesOn)
{
    Gate gate;
    // The key is the first word of the recorded call, and the text has to reach the result
    // unchanged.
    gate.f.environment->failures["click"] = "That window is gone.";
    const auto performed = gate.run(action("1", "click", {{"x", 1}, {"y", 1}}));
    EXPECT_FALSE(performed.halt);
    EXPECT_EQ(performed.result, Json::parse(R"({"id": "1", "ok": false, "error": "That window is gone."})"));
}

// The board the safety rows play on.
void placeControls(FakeComputerEnvironment& environment)
{
    // Each rectangle is left, top, right, bottom, in a row of nine that are 100 wide, so entry n
    // is hit at x = 100n + 50: x 250 is entry 2, Delete file. The focus rows use the same indexes,
    // so a control put in the middle shifts both tables. Questions and refusals show Post without
    // the spaces around it.
    environment.controls = {
        {0, 0, 100, 100, {"Submit Quiz", false}},
        {100, 0, 200, 100, {"  Post  ", false}},
        {200, 0, 300, 100, {"Delete file", false}},
        {300, 0, 400, 100, {"Send", false}},
        {400, 0, 500, 100, {"Submit assignment", false}},
        {500, 0, 600, 100, {"Next page", false}},
        {600, 0, 700, 100, {std::nullopt, true}},                 // a control inside an iframe
        {700, 0, 800, 100, {"Password", false}, true},            // a password field
        {800, 0, 900, 100, {"Answer", false}},                    // a quiz field
    };
}

// A refusal reports an error and the run goes on, a yes presses and adds acknowledged, and a no
// halts with nothing pressed. The acknowledged field tells whether the student agreed to this
// action: a graded-work refusal carries it as false when nothing was asked, and a plain press
// doesn't carry it at all.
TEST(ComputerUseGate, RefusesGradedWorkAsksBeforeFinalButtonsAndNeverTypesPasswords)
{
    const std::string graded = "Orvel never submits work, posts or starts a quiz for a student (the button says ";
    const std::string graded2 = "). Stop and tell the student to do this step themselves.";
    struct Case {
        const char* name;
        Json object;
        // False empties the fixture's canvasHosts before the run, so the page no longer counts as
        // the LMS. That alone turns Post from refused to asked.
        bool onLMS;
        bool yes;
        // The real label is added to a question sent by the service, so "Scroll down?" on Send
        // still shows the student what would be pressed, and no second question follows. A yes
        // doesn't lift the refusal of graded work: Submit assignment stays unpressed.
        std::vector<std::string> questions;
        std::string result;
        bool halt;
        std::vector<std::string> calls;
    } cases[] = {
        {"graded work is refused", action("1", "click", {{"x", 50}, {"y", 50}}), true, true, {},
         R"({"id": "1", "ok": false, "acknowledged": false, "error": ")" + graded + "\u201CSubmit Quiz\u201D" + graded2 + "\"}",
         false, {}},
        {"Post on the LMS is refused", action("1", "click", {{"x", 150}, {"y", 50}}), true, true, {},
         R"({"id": "1", "ok": false, "acknowledged": false, "error": ")" + graded + "\u201CPost\u201D" + graded2 + "\"}",
         false, {}},
        {"Post elsewhere is asked", action("1", "click", {{"x", 150}, {"y", 50}}), false, true,
         {"Orvel wants to press \u201CPost\u201D."}, R"({"id": "1", "ok": true, "acknowledged": true})", false,
         {"click 150,50 left 1"}},
        {"Delete asked, yes", action("1", "double_click", {{"x", 250}, {"y", 50}}), true, true,
         {"Orvel wants to press \u201CDelete file\u201D."}, R"({"id": "1", "ok": true, "acknowledged": true})", false,
         {"click 250,50 left 2"}},
        {"Delete asked, no", action("1", "mouse_down", {{"x", 250}, {"y", 50}}), true, false,
         {"Orvel wants to press \u201CDelete file\u201D."}, R"({"id": "1", "ok": false, "error": "The student said no."})",
         true, {}},
        {"the service's question shows the label and is asked once",
         Json{{"id", "1"}, {"name", "click"}, {"args", {{"x", 350}, {"y", 50}}}, {"confirm", "Scroll down?"}}, true, true,
         {"Scroll down? (The button says \u201CSend\u201D.)"}, R"({"id": "1", "ok": true, "acknowledged": true})", false,
         {"click 350,50 left 1"}},
        {"graded work after a yes",
         Json{{"id", "1"}, {"name", "click"}, {"args", {{"x", 450}, {"y", 50}}}, {"confirm", "OK?"}}, true, true,
         {"OK? (The button says \u201CSubmit assignment\u201D.)"},
         R"({"id": "1", "ok": false, "acknowledged": true, "error": ")" + graded + "\u201CSubmit assignment\u201D" + graded2 + "\"}",
         false, {}},
        {"the service's question, no", Json{{"id", "1"}, {"name", "type"}, {"args", {{"text", "x"}}}, {"confirm", "Type?"}},
         true, false, {"Type?"}, R"({"id": "1", "ok": false, "error": "The student said no."})", true, {}},
        {"an ordinary button", action("1", "click", {{"x", 550}, {"y", 50}}), true, true, {},
         R"({"id": "1", "ok": true})", false, {"click 550,50 left 1"}},
        {"right click is not inspected", action("1", "right_click", {{"x", 50}, {"y", 50}}), true, true, {},
         R"({"id": "1", "ok": true})", false, {"click 50,50 right 1"}},
        {"mouse up is not inspected", action("1", "mouse_up", {{"x", 50}, {"y", 50}}), true, true, {},
         R"({"id": "1", "ok": true})", false, {"mouse 50,50 up"}},
        {"inside an iframe needs the student", action("1", "click", {{"x", 650}, {"y", 50}}), true, true,
         {"Orvel wants to press something inside an embedded part of this page."},
         R"({"id": "1", "ok": true, "acknowledged": true})", false, {"click 650,50 left 1"}},
        {"inside an iframe, no", action("1", "click", {{"x", 650}, {"y", 50}}), true, false,
         {"Orvel wants to press something inside an embedded part of this page."},
         R"({"id": "1", "ok": false, "error": "The student said no."})", true, {}},
        {"a click without a place is not inspected", action("1", "click", {{"x", 50}}), true, true, {},
         R"({"id": "1", "ok": false, "error": "No place to click."})", false, {}},
    };
    for (const auto& c : cases) {
        Gate gate;
        placeControls(*gate.f.environment);
        if (!c.onLMS)
            gate.f.canvasHosts.clear();
        const auto performed = gate.run(c.object, c.yes);
        EXPECT_EQ(gate.questions, c.questions) << c.name;
        EXPECT_EQ(performed.result, Json::parse(c.result)) << c.name;
        EXPECT_EQ(performed.halt, c.halt) << c.name;
        EXPECT_EQ(gate.f.environment->calls, c.calls) << c.name;
    }
}

// Keys act on whatever has the focus, so the gate looks at the focused control instead of the one
// under a point. Letters and pastes are refused in a password field, while Tab passes. Enter and
// Space count as pressing the control, but Ctrl+Enter and the release of Enter don't.
TEST(ComputerUseGate, GradedWorkIsNotPressedFromTheKeyboardNorTypedIntoAPassword)
{
    const std::string passwordRefusal =
        R"({"id": "1", "ok": false, "error": "That's a password field. Orvel never types passwords: ask the student to sign in themselves."})";
    struct Case {
        const char* name;
        // Index into the list from placeControls: 0 is Submit Quiz, 2 Delete file, 5 Next page, 6
        // the iframe and 7 the password field.
        size_t focus;
        Json object;
        std::vector<std::string> questions;
        // Empty stands for a graded-work refusal, whose parts are checked one by one below.
        std::string result;
        // Typing with press_enter on graded work leaves this empty: the whole action is refused
        // before the text goes in, not just the Enter. A line end inside the text is treated the
        // same way.
        std::vector<std::string> calls;
    } cases[] = {
        {"type into a password", 7, action("1", "type", {{"text", "hunter2"}}), {}, passwordRefusal, {}},
        {"a typed key into a password", 7, action("1", "press_key", {{"key", "h"}}), {}, passwordRefusal, {}},
        {"key down of a letter", 7, action("1", "key_down", {{"key", "shift+h"}}), {}, passwordRefusal, {}},
        {"a paste into a password", 7, action("1", "hotkey", {{"keys", {"ctrl", "v"}}}), {}, passwordRefusal, {}},
        {"a paste with command", 7, action("1", "press_key", {{"key", "cmd+v"}}), {}, passwordRefusal, {}},
        {"Tab in a password is fine", 7, action("1", "press_key", {{"key", "tab"}}), {}, R"({"id": "1", "ok": true})",
         {"key 48 press"}},
        {"Enter on graded work", 0, action("1", "press_key", {{"key", "enter"}}), {},
         "", {}},
        {"Space on graded work", 0, action("1", "press_key", {{"key", "space"}}), {}, "", {}},
        {"typing then Enter in a quiz form", 0, action("1", "type", {{"text", "42"}, {"press_enter", true}}), {}, "", {}},
        {"a line end typed into a quiz form", 0, action("1", "type", {{"text", "42\n"}}), {}, "", {}},
        {"Enter on Delete asks", 2, action("1", "press_key", {{"key", "Return"}}),
         {"Orvel wants to press \u201CDelete file\u201D."}, R"({"id": "1", "ok": true, "acknowledged": true})",
         {"key 36 press"}},
        {"Enter on an ordinary button", 5, action("1", "press_key", {{"key", "enter"}}), {}, R"({"id": "1", "ok": true})",
         {"key 36 press"}},
        {"Enter inside an iframe asks", 6, action("1", "press_key", {{"key", "enter"}}),
         {"Orvel wants to press something inside an embedded part of this page."},
         R"({"id": "1", "ok": true, "acknowledged": true})", {"key 36 press"}},
        {"Ctrl+Enter is a shortcut, not a press", 0, action("1", "press_key", {{"key", "ctrl+enter"}}), {},
         R"({"id": "1", "ok": true})", {"key 36 press"}},
        {"key up is never a press", 0, action("1", "key_up", {{"key", "enter"}}), {}, R"({"id": "1", "ok": true})",
         {"key 36 up"}},
    };
    for (const auto& c : cases) {
        Gate gate;
        placeControls(*gate.f.environment);
        gate.f.environment->focus = c.focus;
        const auto performed = gate.run(c.object);
        EXPECT_EQ(gate.questions, c.questions) << c.name;
        if (c.result.empty()) {
            EXPECT_EQ(performed.result["ok"], false) << c.name;
            EXPECT_NE(performed.result.value("error", "").find("\u201CSubmit Quiz\u201D"), std::string::npos) << c.name;
            EXPECT_EQ(performed.result["acknowledged"], false) << c.name;
        } else {
            EXPECT_EQ(performed.result, Json::parse(c.result)) << c.name;
        }
        EXPECT_FALSE(performed.halt) << c.name;
        EXPECT_EQ(gate.f.environment->calls, c.calls) << c.name;
    }
}

// Labels are matched by whole words and without regard to case, so SUBMIT counts but Resubmit,
// submitted and Postal code don't. Phrases such as Turn in or Post Reply are graded even off the
// LMS, while the bare word post is graded only on it.
TEST(ComputerUseGate, GradedWorkPhrasesAndTheLMSPattern)
{
    struct Case {
        const char* label;
        bool onLMS;
        bool graded;
    } cases[] = {
        {"Submit Assignment", false, true}, {"TURN IN", false, true},      {"Start the quiz now", false, true},
        {"Post Reply", false, true},        {"post", true, true},          {"post", false, false},
        {"Reply", true, true},              {"Upload file", true, true},   {"Save and submit", true, true},
        {"Postal code", true, false},       {"Resubmit", true, false},     {"Next", true, false},
        {"", true, false},                  {"SUBMIT", true, true},        {"submitted", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputerUseController::isGradedWork(c.label, c.onLMS), c.graded) << c.label << " " << c.onLMS;
}

} // namespace
} // namespace orvel
