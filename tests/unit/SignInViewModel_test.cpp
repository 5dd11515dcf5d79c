/*
 * Exercises the sign-in screen's view model on top of a real account controller and extension
 * runtime, with the web view, HTTP client and clock faked. A call on the model goes through the
 * account and the runtime to the background view, whose responder records the message in `sent`
 * and answers with whatever `extension` currently returns. Account work runs as spawned tasks, so
 * a test calls `settle()` before it looks at the outcome. Model timers follow a separate clock
 * that moves only in `advance()`, so neither kind of waiting drives the other. `hold()` and
 * `release()` bracket the time in which an operation is in flight.
 */
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/Account/SignInViewModel.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/FakeWebView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace orvel;
using namespace std::chrono_literals;
using Panel = SignInViewModel::Panel;
using Card = SignInViewModel::Card;
using Field = SignInViewModel::Field;

namespace {

// Timers on a clock that only the test moves.
class FakeTimers final : public SignInTimers {
public:
    // Held by shared pointer so that the test can move the clock and inspect pending timers after
    // a model has destroyed its FakeTimers, and so that several models in turn can run on one
    // clock.
    struct Shared {
        std::chrono::milliseconds now{0};
        // Counting starts at 1, so 0 is never handed out as a timer id.
        uint64_t next = 1;
        // Keyed by absolute due time, earliest first. A multimap keeps equal keys in insertion
        // order, so timers due at the same moment fire in the order they were set.
        std::multimap<std::chrono::milliseconds, std::pair<uint64_t, std::function<void()>>> due;
    };
    explicit FakeTimers(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    uint64_t after(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        uint64_t id = shared_->next++;
        shared_->due.emplace(shared_->now + delay, std::make_pair(id, std::move(fn)));
        return id;
    }
    // The map is sorted by time, so the id has to be searched for. An id that has already fired or
    // was cancelled before is not found, and the call does nothing.
    void cancel(uint64_t id) override
    {
        for (auto it = shared_->due.begin(); it != shared_->due.end(); ++it)
            if (it->second.first == id) {
                shared_->due.erase(it);
                // Leaves at once, because the erase has made `it` invalid and ids are unique.
                return;
            }
    }

private:
    std::shared_ptr<Shared> shared_;
};

// The real account over a fake background page that answers like the
// extension, at once or when the test says.
class SignInModelTest : public ::testing::Test {
protected:
    // Declaration order matters from here on: members are destroyed in reverse, so the model goes
    // before the account it refers to, and the account before the HTTP client and the runtime.
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    test::FakeWebViewFactory views;
    std::unique_ptr<ExtensionRuntime> runtime;
    // Answers with status 500 and an empty body, so no test reaches the network and a direct
    // request cannot pass for a success.
    struct NoHttp : HttpClient {
        Task<HttpResponse> send(HttpRequest) override { co_return HttpResponse{500, {}, ""}; }
    } http;
    std::unique_ptr<AccountController> account;
    std::vector<Json> sent;                        // page messages the extension got
    // Looked up at the moment of answering, so a test can swap it midway and the next answer,
    // including one for a call already held, comes from the new function.
    std::function<Json(const Json&)> extension;    // its answers
    bool holdAnswers = false;                      // leave calls pending instead
    std::shared_ptr<FakeTimers::Shared> clock = std::make_shared<FakeTimers::Shared>();
    std::unique_ptr<SignInViewModel> model;
    std::vector<std::string> opened;

    void SetUp() override
    {
        std::filesystem::create_directories(dir / "Extension");
        std::filesystem::create_directories(dir / "Host");
        // The stream is a temporary, so the manifest is written out and closed at the end of this
        // statement, before the runtime is built on the directory.
        std::ofstream(dir / "Extension" / "manifest.json") << R"({"version":"1.0.0"})";
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, views,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->start();
        // By default everything succeeds except verifying a code other than 123456. Tests use
        // 654321 as the wrong code.
        extension = [](const Json& m) {
            if (m["type"] == "auth.verifyCode")
                return m["code"] == "123456" ? Json{{"ok", true}} : Json{{"ok", false}, {"error", "Invalid code"}};
            return Json{{"ok", true}};
        };
        auto& background = *views.made[0];
        // The message arrives as JSON text inside an argument, and the answer goes back the same
        // way, as a JSON string holding serialized JSON. Recording comes before answering, so
        // `sent` also lists messages that the extension refuses. The responder has to be in place
        // before host.ready and before the account is built.
        background.responder = [this](const test::FakeWebView::Call& call) -> ScriptResult {
            Json message = Json::parse(call.arguments["message"].get<std::string>());
            sent.push_back(message);
            return ScriptResult{Json(extension(message).dump()), std::nullopt};
        };
        background.call("host.ready");
        account = std::make_unique<AccountController>(*runtime, http);
        // Records the address instead of starting a browser, so a test can count how often one
        // would have opened.
        account->openInBrowser = [this](const Url& url) { opened.push_back(url.text()); };
        model = std::make_unique<SignInViewModel>(*account, std::make_unique<FakeTimers>(clock));
    }

    test::FakeWebView& background() { return *views.made[0]; }

    // Leaves the extension's answers pending until `release`.
    void hold()
    {
        // Without a responder the fake view queues calls in `pendingCalls`. They are not in `sent`
        // yet, so `sentOfType` counts them only after `release()`.
        background().responder = nullptr;
    }
    // Answers held calls first in, first out. The responder stays null during the loop, so a
    // further call made in reaction to an answer joins the queue and is answered by the same loop.
    // Direct answering comes back only once the queue is empty.
    void release()
    {
        auto& view = background();
        while (!view.pendingCalls.empty()) {
            // Taken out of the queue before it is answered, because `done` can resume code that
            // adds to the same queue.
            auto call = std::move(view.pendingCalls.front());
            view.pendingCalls.pop_front();
            Json message = Json::parse(call.arguments["message"].get<std::string>());
            sent.push_back(message);
            call.done(ScriptResult{Json(extension(message).dump()), std::nullopt});
        }
        background().responder = [this](const test::FakeWebView::Call& call) -> ScriptResult {
            Json message = Json::parse(call.arguments["message"].get<std::string>());
            sent.push_back(message);
            return ScriptResult{Json(extension(message).dump()), std::nullopt};
        };
        settle();
    }

    // Lets spawned tasks run to their next wait.
    void settle()
    {
        // An iteration with FALSE does not block and returns false when nothing is ready, so the
        // inner loop drains the default context. Draining repeats after the pump to pick up what
        // became ready meanwhile. The fake clock stands still throughout.
        for (int round = 0; round < 20; ++round)
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        test::pumpFor(10);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Fires what falls due up to and including the target time, earliest first. It does not
    // settle, so a task started by a timer still needs `settle()`.
    void advance(std::chrono::milliseconds by)
    {
        auto until = clock->now + by;
        while (!clock->due.empty() && clock->due.begin()->first <= until) {
            auto it = clock->due.begin();
            // The clock stops at each timer's own due time, so a timer that sets its successor
            // counts from there. With a one-second tick, advancing 3s from 0 fires at 1s, 2s and
            // 3s, not just once.
            clock->now = it->first;
            // Moved out and erased before the call, because the function may set or cancel timers
            // and so change the map.
            auto fn = std::move(it->second.second);
            clock->due.erase(it);
            fn();
        }
        clock->now = until;
    }

    size_t sentOfType(const std::string& type) const
    {
        size_t n = 0;
        for (const auto& m : sent)
            n += m["type"] == type;
        return n;
    }

    // Ways → e-mail → code for an address, with the step shown.
    void reachCodeStep(const std::string& address = "student@school.example")
    {
        model->shown();
        model->chooseEmail();
        model->setEmail(address);
        model->sendCode();
        settle();
        ASSERT_EQ(model->panel(), Panel::code);
    }
};

} // namespace

// The boundaries are inclusive: 900 wide is already wide, and a wide window has 2 asks from 820
// high, 1 from 740 and 0 below that. Height counts only when wide, so a narrow 320×200 window
// still has 2.
TEST(SignInLayout, WidthAndHeightThresholds)
{
    struct Case {
        double w, h;
        bool wide;
        int asks;
    } cases[] = {
        {899, 700, false, 2}, {899, 1000, false, 2}, {900, 1000, true, 2}, {900, 820, true, 2},
        {900, 819, true, 1},  {1400, 740, true, 1},  {1400, 739, true, 0}, {320, 200, false, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignInViewModel::layoutFor(c.w, c.h), (SignInViewModel::Layout{c.wide, c.asks})) << c.w << "×" << c.h;
}

TEST(SignInCode, OnlyDecimalDigitsOfAnyScriptAsASCII)
{
    // Digits past the sixth are cut off, so 1234567 gives 123456. A stray UTF-8 lead byte is
    // dropped alone, without taking the digit after it. That literal is split into pieces because
    // a hex escape would otherwise swallow the following digit.
    struct Case {
        const char* input;
        const char* digits;
    } cases[] = {
        {"12 34-56", "123456"},
        {"1234567", "123456"},
        {"abc", ""},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "123456"},    // Arabic-Indic
        {"\u0967\u0968\u0969", "123"},                        // Devanagari
        {"\uff11\uff12", "12"},                               // full width
        {"\u00bd\u216b\u00b2", ""},                           // ½, Ⅻ and ² are no code digits
        {"\xff" "1\xc3" "2", "12"},                           // stray bytes skipped
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignInViewModel::digitsOnly(c.input), c.digits) << c.input;
}

TEST_F(SignInModelTest, PanelFollowsTheScreenAndTheAccount)
{
    EXPECT_EQ(model->panel(), Panel::ways);
    // No preset value leaves the choice as it was; only true or false sets it.
    model->presetWantsEmail(std::nullopt);
    EXPECT_EQ(model->panel(), Panel::ways);
    model->presetWantsEmail(true);
    EXPECT_EQ(model->panel(), Panel::email);
    model->presetWantsEmail(false);
    EXPECT_TRUE(sent.empty()) << "building and presetting send nothing";
    EXPECT_TRUE(clock->due.empty()) << "nor start anything";

    model->shown();
    model->chooseEmail();
    EXPECT_EQ(model->card(), Card::email);
    model->setEmail("student@school.example");
    model->sendCode();
    settle();
    EXPECT_EQ(model->panel(), Panel::code) << "a sent code wins over wantsEmail";
    EXPECT_EQ(model->stepTitle(), "Check your inbox");
    EXPECT_EQ(model->stepSubtitle() + model->stepSubtitleAddress(), "We sent a 6-digit code to\nstudent@school.example");

    // The wait for the browser replaces the card only.
    model->signInWithBrowser();
    // `card()` is what is drawn and `panel()` is the step beneath, so the step survives the wait
    // and reappears when it is cancelled.
    EXPECT_EQ(model->card(), Card::waiting);
    EXPECT_EQ(model->panel(), Panel::code);
    ASSERT_EQ(opened.size(), 1u);
    model->cancelBrowserSignIn();
    EXPECT_EQ(model->card(), Card::code);
}

// The order pinned down here is busy first, then a standing message, then the step: happy on an
// empty code step, listening otherwise.
TEST_F(SignInModelTest, MascotPoseAndNotePrecedence)
{
    model->shown();
    EXPECT_EQ(model->taviLooks(), SignInArt::taviListening);
    model->chooseEmail();
    EXPECT_EQ(model->taviLooks(), SignInArt::taviListening);

    // A failed send: the message, as an error note, confuses the mascot.
    extension = [](const Json&) { return Json{{"ok", false}, {"error", "Too many requests"}}; };
    model->setEmail("student@school.example");
    model->sendCode();
    settle();
    ASSERT_TRUE(model->note());
    EXPECT_TRUE(model->note()->error);
    EXPECT_EQ(model->taviLooks(), SignInArt::taviConfused);
    model->setEmail("student@school.exampl");
    EXPECT_FALSE(model->note()) << "typing clears the error";

    // Busy beats a standing message: one operation waits while a second
    // one fails at once.
    extension = [](const Json&) { return Json{{"ok", true}}; };
    hold();
    model->sendCode();
    settle();
    ASSERT_TRUE(model->busy());
    EXPECT_EQ(model->taviLooks(), SignInArt::taviThinking);
    // Sent through the account directly, since the model is busy. It fails without an answer from
    // the extension, which is why a message can appear while answers are held.
    spawn(account->sendCode("not an address", false));
    settle();
    ASSERT_TRUE(account->message());
    EXPECT_EQ(model->taviLooks(), SignInArt::taviThinking);
    release();
    ASSERT_EQ(model->panel(), Panel::code);
    EXPECT_EQ(model->taviLooks(), SignInArt::taviConfused) << "the second operation's message still stands";
    // Without this the leftover message would keep the mascot confused and hide the poses of the
    // code step.
    account->clearMessage();

    // Code step: happy while empty, listening once a digit is in.
    EXPECT_EQ(model->taviLooks(), SignInArt::taviHappy);
    model->setCode("1");
    EXPECT_EQ(model->taviLooks(), SignInArt::taviListening);

    // With a message and a notice, only the message shows.
    model->setCode("");
    // A resend is ignored until the 30-second countdown has run out.
    advance(30s);
    model->resend();
    settle();
    EXPECT_EQ(model->note(), (SignInViewModel::Note{"We sent a new code.", false}));
    // Two digits are never submitted by the model, so the account is called directly. The wrapper
    // drops the result to give `spawn` a Task<void>, and takes the account as a parameter because
    // a coroutine does not keep its lambda's captures alive.
    auto shortCode = [](AccountController& a) -> Task<void> { co_await a.verify("12"); };
    spawn(shortCode(*account));
    settle();
    ASSERT_TRUE(account->notice());
    ASSERT_TRUE(account->message());
    EXPECT_EQ(model->note(), (SignInViewModel::Note{*account->message(), true}));
}

TEST_F(SignInModelTest, BackInEveryState)
{
    model->shown();
    model->back();
    EXPECT_EQ(model->panel(), Panel::ways) << "nothing to go back to";

    // E-mail step: back to the ways, the address kept, the error gone.
    model->chooseEmail();
    model->setEmail("a@b");
    // Going straight to the account bypasses the model's own address check and leaves an error for
    // `back()` to clear.
    spawn(account->sendCode("a@b", false));
    settle();
    ASSERT_TRUE(account->message());
    model->back();
    EXPECT_EQ(model->panel(), Panel::ways);
    EXPECT_FALSE(account->message());
    EXPECT_EQ(model->email(), "a@b");

    // Code step: the typed code and the countdown go; the e-mail step shows
    // the address as it was typed.
    model->setEmail("Student@School.example");
    reachCodeStep("Student@School.example");
    model->setCode("12");
    // Three ticks take the countdown from 30 to 27, so the 0 after `back()` is a reset and not a
    // countdown that had already ended.
    advance(3s);
    ASSERT_EQ(model->resendIn(), 27);
    model->back();
    EXPECT_EQ(model->panel(), Panel::email);
    EXPECT_EQ(model->code(), "");
    EXPECT_EQ(model->resendIn(), 0);
    EXPECT_FALSE(account->codeSentTo());
    EXPECT_EQ(model->email(), "Student@School.example");
    // Time has to pass here: a tick left running would show up only once the clock moves.
    advance(5s);
    EXPECT_EQ(model->resendIn(), 0) << "the countdown stopped";

    // While the browser is awaited, back cancels it, whatever lies beneath.
    model->signInWithBrowser();
    // One step back removes just the wait. The e-mail card beneath stays instead of giving way to
    // the ways.
    model->back();
    EXPECT_FALSE(account->waitingForBrowser());
    EXPECT_EQ(model->card(), Card::email);

    // Busy: nothing, not even the wait is abandoned.
    hold();
    model->sendCode();
    settle();
    ASSERT_TRUE(model->busy());
    model->back();
    EXPECT_EQ(model->panel(), Panel::email);
    release();
    EXPECT_EQ(model->panel(), Panel::code);
    hold();
    // The sixth digit submits by itself, which makes the account busy with verifying. The answer
    // will be a refusal, so the code step is still there after the release.
    model->setCode("654321");
    settle();
    ASSERT_TRUE(model->busy());
    model->back();
    EXPECT_EQ(model->panel(), Panel::code);
    release();
}

TEST_F(SignInModelTest, EmailStepGuardsAndFocus)
{
    model->shown();
    model->chooseEmail();
    EXPECT_EQ(model->focused(), std::nullopt);
    // The delay is 260 ms: at 259 nothing has focus, and one more millisecond gives it to the
    // field.
    advance(259ms);
    EXPECT_EQ(model->focused(), std::nullopt) << "the focus waits for the transition";
    advance(1ms);
    EXPECT_EQ(model->focused(), Field::email);

    // Refused in turn for being empty, for a one-letter ending, for a space inside and for having
    // nothing before the @. `sendCode()` is called despite the disabled button, to show that the
    // method has its own guard.
    for (const char* address : {"", "student@school.e", "student school@x.example", "@x.example"}) {
        model->setEmail(address);
        EXPECT_FALSE(model->sendEnabled()) << address;
        model->sendCode();
        settle();
        EXPECT_EQ(sentOfType("auth.sendCode"), 0u) << address;
    }
    // Outer spaces and capitals are accepted, and the address is trimmed and lower-cased by the
    // time it is sent.
    model->setEmail("  Student@School.EXAMPLE ");
    EXPECT_TRUE(model->sendEnabled());
    model->sendCode();
    settle();
    ASSERT_EQ(sentOfType("auth.sendCode"), 1u);
    EXPECT_EQ(sent.back()["email"], "student@school.example");
    EXPECT_EQ(model->resendIn(), 30);
    EXPECT_EQ(model->focused(), Field::email) << "the code field takes it after the delay";
    advance(260ms);
    EXPECT_EQ(model->focused(), Field::code);
}

TEST_F(SignInModelTest, CodeInputSubmitsOnTheSixthDigit)
{
    reachCodeStep();
    struct Case {
        const char* input;
        const char* submitted; // empty: nothing sent
    } cases[] = {
        {"12 34-56", "123456"},
        {"1234567", "123456"},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", "123456"},
        {"abcdef", ""},
        {"12345", ""},
    };
    // Refusing every code keeps the screen on the code step, so the next case can type again.
    extension = [](const Json& m) {
        return m["type"] == "auth.verifyCode" ? Json{{"ok", false}, {"error", "Invalid code"}} : Json{{"ok", true}};
    };
    for (const auto& c : cases) {
        size_t before = sentOfType("auth.verifyCode");
        // Starts each case from an empty code, so that no digits carry over from the case before.
        model->setCode("");
        model->setCode(c.input);
        settle();
        // An empty expected string means the input had fewer than six digits, so the count must
        // stay put and the verify button stay disabled.
        if (*c.submitted) {
            ASSERT_EQ(sentOfType("auth.verifyCode"), before + 1) << c.input;
            EXPECT_EQ(sent.back()["code"], c.submitted) << c.input;
        } else {
            EXPECT_EQ(sentOfType("auth.verifyCode"), before) << c.input;
            EXPECT_FALSE(model->verifyEnabled()) << c.input;
        }
    }
}

TEST_F(SignInModelTest, WrongCodeShakesClearsAndKeepsTheErrorUntilTheNextDigit)
{
    reachCodeStep();
    // Focus is taken away first, so finding it on the code field later proves that the refusal put
    // it there. The clock has not moved, so this focus change does not wait for the transition
    // delay.
    model->setFocused(std::nullopt);
    model->setCode("654321");
    settle();
    EXPECT_EQ(model->shake(), 1);
    EXPECT_EQ(model->code(), "");
    EXPECT_EQ(model->focused(), Field::code);
    ASSERT_TRUE(model->note());
    EXPECT_TRUE(model->note()->error);
    EXPECT_EQ(model->taviLooks(), SignInArt::taviConfused);

    model->setCode("");
    EXPECT_TRUE(model->note()) << "an empty code leaves the error";
    model->setCode("1");
    EXPECT_FALSE(model->note()) << "the first digit clears it";

    // The good code signs in: the screen does not shake or clear.
    model->setCode("123456");
    settle();
    EXPECT_EQ(model->shake(), 1);
    EXPECT_EQ(sent.back()["type"], "terms.acceptLogin");
}

TEST_F(SignInModelTest, ResendCountdownAndItsOutcomes)
{
    reachCodeStep();
    EXPECT_EQ(model->resendIn(), 30);
    EXPECT_FALSE(model->resendEnabled());
    EXPECT_EQ(model->resendLabel(), "You can send a new code in 30s");
    advance(1s);
    EXPECT_EQ(model->resendIn(), 29);
    model->resend();
    settle();
    EXPECT_EQ(sentOfType("auth.sendCode"), 1u) << "no resend while counting";
    advance(28s);
    EXPECT_EQ(model->resendIn(), 1);
    advance(1s);
    EXPECT_EQ(model->resendIn(), 0);
    EXPECT_EQ(model->resendLabel(), "Didn't get it? Send a new code");
    EXPECT_TRUE(model->resendEnabled());
    // More time after the end must not take the count below 0.
    advance(10s);
    EXPECT_EQ(model->resendIn(), 0);

    // A failed resend: the error shows, the step and the typed code stay.
    model->setCode("12");
    extension = [](const Json&) { return Json{{"ok", false}, {"error", "Too many requests"}}; };
    model->resend();
    settle();
    EXPECT_EQ(model->panel(), Panel::code);
    EXPECT_TRUE(model->note()->error);
    // A refused resend does not restart the countdown, so the user can try again at once.
    EXPECT_EQ(model->resendIn(), 0);
    EXPECT_EQ(model->code(), "12");
    EXPECT_TRUE(model->resendEnabled());

    // While the new code is on its way the control spins, then counts again.
    extension = [](const Json&) { return Json{{"ok", true}}; };
    model->setCode("");
    hold();
    model->resend();
    settle();
    EXPECT_TRUE(model->resendSpinning());
    // Made while the first resend is held. The total of 3 is the original send, the refused resend
    // and this held one; a second click getting through would make it 4.
    model->resend();
    release();
    EXPECT_EQ(sentOfType("auth.sendCode"), 3u) << "a click while busy sends nothing";
    EXPECT_EQ(model->note(), (SignInViewModel::Note{"We sent a new code.", false}));
    EXPECT_EQ(model->resendIn(), 30);
    EXPECT_EQ(model->focused(), Field::code);
}

// The code is wrong, so the answer would lead to the shake, clear and focus steps of a model that
// no longer exists. The account must still finish its operation and stop being busy.
TEST_F(SignInModelTest, ScreenGoneWhileTheAccountWorks)
{
    reachCodeStep();
    hold();
    model->setCode("654321");
    settle();
    ASSERT_TRUE(model->busy());
    model.reset(); // signed in elsewhere: the main window removed the screen
    release();
    EXPECT_FALSE(account->busy());
    // The countdown from `reachCodeStep()` was pending when the model went, so an empty map shows
    // that destroying the model cancelled it.
    EXPECT_TRUE(clock->due.empty()) << "no timer outlives the screen";
}

TEST_F(SignInModelTest, EachSignedOutSpellsScreenLeavesNoListenerOnTheAccount)
{
    // A sign-out makes a fresh screen; the account lasts for the program's
    // life, and must not collect one listener per spell.
    const size_t before = account->changed.size();
    model.reset();
    EXPECT_EQ(account->changed.size(), before - 1);
    for (int spell = 0; spell < 3; ++spell) {
        model = std::make_unique<SignInViewModel>(*account, std::make_unique<FakeTimers>(clock));
        int heard = 0;
        model->changed.connect([&] { ++heard; });
        account->changed();
        // Exactly one: a single account notice is passed on once, and no listener of an earlier
        // screen adds to it.
        EXPECT_EQ(heard, 1) << "the screen of spell " << spell << " follows the account";
        model.reset();
        account->changed(); // nothing reaches the screen that went
    }
    EXPECT_EQ(account->changed.size(), before - 1);
}

TEST_F(SignInModelTest, TextsAndLinks)
{
    EXPECT_EQ(SignInViewModel::googleTooltip(),
              "Opens " + AppConfig::serviceDomain() + " in your browser to sign in, then brings you back here");
    EXPECT_EQ(SignInViewModel::googleTooltip().find("www."), std::string::npos);
    EXPECT_EQ(SignInViewModel::termsURL().text(), AppConfig::webOrigin().resolve("/terms")->text());
    EXPECT_EQ(SignInViewModel::privacyURL().path(), "/privacy");
    model->chooseEmail();
    EXPECT_EQ(model->stepTitle(), "What's your email?");
    EXPECT_EQ(model->stepSubtitle(), "We'll send you a 6-digit code.\nNo password needed.");
    // The address part is filled only on the code step, where it completes the subtitle.
    EXPECT_EQ(model->stepSubtitleAddress(), "");
}
