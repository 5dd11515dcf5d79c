/*
 * Drives AccountController through sign-in by code and by browser, sign-out and the web hand-off,
 * with fakes for the network, the browser and the extension page. What the controller asks of the
 * extension lands in `pageMessages` and is answered by `extension`; scripts that name __orvelHost
 * go to `hostFunction` instead. Session keys travel the other way: a test writes `storage`, the
 * controller follows, and `transitions` records the change. Coroutines are finished by the run()
 * helpers or by pumping the main loop. The rules for texts, addresses and paths are checked in
 * tables without the fixture.
 */
#include "OrvelCore/Account/AccountController.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/FakeWebView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace orvel;
using namespace std::chrono_literals;
using State = AccountController::State;

namespace {

// Records a request before answering it, so a test can inspect even one whose answer fails.
// `answer` may throw, which reaches the awaiting controller as a failed request.
struct FakeHttp : HttpClient {
    std::vector<HttpRequest> requests;
    std::function<HttpResponse(const HttpRequest&)> answer = [](const HttpRequest&) { return HttpResponse{200, {}, "{}"}; };
    Task<HttpResponse> send(HttpRequest request) override
    {
        requests.push_back(request);
        co_return answer(request);
    }
};

// A runtime whose background page is a fake that answers like the extension.
class AccountTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    test::FakeWebViewFactory views;
    std::unique_ptr<ExtensionRuntime> runtime;
    FakeHttp http;
    // Declared after the runtime and `http` it is built on, so it is destroyed before them; keep
    // that order.
    std::unique_ptr<AccountController> account;
    std::vector<Json> pageMessages;                      // what the extension was sent
    std::function<Json(const Json&)> extension;          // answers page messages
    std::function<ScriptResult(const Json&)> hostFunction; // answers __orvelHost calls
    std::vector<std::pair<State, State>> transitions;
    std::vector<std::string> opened;
    // Seconds, moved by hand. The controller reads it through its `now` hook, so a test can age a
    // sign-in attempt without sleeping.
    double clock = 1000;

    void SetUp() override
    {
        std::filesystem::create_directories(dir / "Extension");
        std::filesystem::create_directories(dir / "Host");
        std::ofstream(dir / "Extension" / "manifest.json") << R"({"version":"1.0.0"})";
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, views,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"});
        runtime->start();
        // The first view made by start() is the background page, so this index is valid only after
        // that call.
        auto& background = *views.made[0];
        extension = [](const Json&) { return Json{{"ok", true}}; };
        background.responder = [this](const test::FakeWebView::Call& call) {
            if (call.body.find("__orvelHost") != std::string::npos)
                return hostFunction ? hostFunction(call.arguments) : ScriptResult{Json(""), std::nullopt};
            // Messages are JSON text inside a JSON string in both directions: parsed here, and
            // dumped again for the reply.
            Json message = Json::parse(call.arguments["message"].get<std::string>());
            pageMessages.push_back(message);
            return ScriptResult{Json(extension(message).dump()), std::nullopt};
        };
        // The page reports itself ready last, when its responder is in place to answer whatever
        // the runtime then sends.
        background.call("host.ready");
    }

    // Builds the controller on whatever `storage` holds at this moment. The hooks are attached
    // after construction, so the state found by the first read does not show up in `transitions`.
    // A second call replaces the earlier controller, and references to that one become invalid.
    AccountController& make()
    {
        account = std::make_unique<AccountController>(*runtime, http);
        account->now = [this] { return clock; };
        account->openInBrowser = [this](const Url& url) { opened.push_back(url.text()); };
        account->onStateChange = [this](const State& from, const State& to) { transitions.emplace_back(from, to); };
        return *account;
    }

    // Wraps the task in a Task<void> that stores the value, then runs the main loop until it is
    // done, for at most three seconds. `body` stays a named local because the coroutine uses its
    // captures after suspending.
    template <typename T>
    T run(Task<T> task)
    {
        std::optional<T> result;
        auto body = [&]() -> Task<void> { result = co_await std::move(task); };
        Task<void> t = body();
        EXPECT_TRUE(runUntilDone(t, 3s));
        return *result;
    }
    // Tasks without a value need their own overload, since there is no std::optional<void> to hold
    // a result.
    void run(Task<void> task)
    {
        EXPECT_TRUE(runUntilDone(task, 3s));
    }

    // Writes the keys in a single call. The token "tok" comes back later as "Bearer tok" in the
    // hand-off request.
    void signIn(const std::string& user = "u1")
    {
        storage.set(ExtensionStorage::Area::local,
                    {{"orvelAppToken", "tok"}, {"orvelUserId", user}, {"orvelUserEmail", "a@b.example"}});
    }
};

} // namespace

// Signed in means that both the token and the user id are strings. An empty token still counts,
// while the number 7 in either place means signed out. The e-mail and name are optional: an e-mail
// of 3 is dropped and the name "Ann" beside it is kept.
TEST_F(AccountTest, StateDerivesFromTheSessionKeys)
{
    struct Case {
        Json::object_t values;
        State expected;
    } cases[] = {
        {{}, State::signedOut()},
        {{{"orvelAppToken", "t"}}, State::signedOut()},
        {{{"orvelAppToken", 7}, {"orvelUserId", "u"}}, State::signedOut()},
        {{{"orvelAppToken", "t"}, {"orvelUserId", 7}}, State::signedOut()},
        {{{"orvelAppToken", ""}, {"orvelUserId", "u"}}, State::signedIn("u", std::nullopt, std::nullopt)},
        {{{"orvelAppToken", "t"}, {"orvelUserId", "u"}, {"orvelUserEmail", 3}, {"orvelUserName", "Ann"}},
         State::signedIn("u", std::nullopt, "Ann")},
    };
    for (const auto& c : cases) {
        // The previous controller has to go before the storage changes, or it would follow them
        // and add to `transitions`.
        account.reset();
        transitions.clear();
        storage.clear(ExtensionStorage::Area::local);
        storage.set(ExtensionStorage::Area::local, c.values);
        auto& a = make();
        EXPECT_EQ(a.state(), c.expected) << Json(c.values).dump();
        EXPECT_TRUE(transitions.empty()) << "the first read reaches no hook";
    }
    // An empty token is handed back as it is, matching the rule that it counts as a session.
    storage.set(ExtensionStorage::Area::local, {{"orvelAppToken", ""}, {"orvelUserId", "u"}});
    EXPECT_EQ(make().token(), "");
}

TEST_F(AccountTest, ChangesFollowTheStorageAndClearTheRightFields)
{
    auto& a = make();
    ASSERT_EQ(a.state(), State::signedOut());
    // Token first, then the user id: one transition.
    storage.set(ExtensionStorage::Area::local, {{"orvelAppToken", "t"}});
    // A token without a user id is still signed out, so there is no change to report.
    EXPECT_TRUE(transitions.empty());
    storage.set(ExtensionStorage::Area::local, {{"orvelUserId", "u"}});
    ASSERT_EQ(transitions.size(), 1u);
    EXPECT_EQ(transitions[0].second, State::signedIn("u", std::nullopt, std::nullopt));

    // The name alone is not re-read; the session area never is.
    storage.set(ExtensionStorage::Area::local, {{"orvelUserName", "Ann"}});
    storage.set(ExtensionStorage::Area::session, {{"orvelUserId", "other"}});
    EXPECT_EQ(transitions.size(), 1u);
    // Writing the e-mail makes the controller read the whole record again, which is how the "Ann"
    // stored earlier turns up in this second transition.
    storage.set(ExtensionStorage::Area::local, {{"orvelUserEmail", "a@b.example"}});
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_EQ(transitions[1].second, State::signedIn("u", "a@b.example", "Ann"));

    // Signed in to out clears message, notice and the code step.
    run(a.sendCode("x@y.example", true));
    // The resend flag has set a notice as well, so both fields hold something for the sign-out to
    // clear.
    ASSERT_TRUE(a.codeSentTo());
    storage.remove(ExtensionStorage::Area::local, {"orvelAppToken"});
    EXPECT_EQ(a.state(), State::signedOut());
    EXPECT_FALSE(a.codeSentTo());
    EXPECT_FALSE(a.notice());
}

// The controller does not declare itself signed out. It sends the message, the extension removes
// the keys, and the storage change moves the state. An extension that left the keys in place would
// leave the session in place too.
TEST_F(AccountTest, SignOutAsksTheExtensionAndFollowsStorage)
{
    signIn();
    auto& a = make();
    extension = [this](const Json& m) {
        if (m["type"] == "auth.signOut")
            storage.remove(ExtensionStorage::Area::local, {"orvelAppToken", "orvelUserId"});
        return Json{{"ok", true}};
    };
    run(a.signOut());
    EXPECT_EQ(pageMessages.back(), (Json{{"type", "auth.signOut"}}));
    EXPECT_EQ(a.state(), State::signedOut());
    EXPECT_FALSE(a.busy());
    // The sign-in was stored before make(), so the sign-out is the one change counted.
    ASSERT_EQ(transitions.size(), 1u);
}

// The steps build on each other: a sent code sets `codeSentTo`, a failed resend leaves it, and
// verify() uses it as the address until a success clears it.
TEST_F(AccountTest, SendCodeAndVerify)
{
    auto& a = make();
    run(a.sendCode("  not-an-address \n", false));
    EXPECT_EQ(a.message(), "Enter the email address you use for Orvel.");
    EXPECT_TRUE(pageMessages.empty());

    run(a.sendCode("  Student@School.EDU\n", false));
    EXPECT_EQ(pageMessages.back(), (Json{{"type", "auth.sendCode"}, {"email", "student@school.edu"}}));
    EXPECT_EQ(a.codeSentTo(), "student@school.edu");
    EXPECT_FALSE(a.notice()) << "no notice on a first send";
    EXPECT_FALSE(a.message());
    run(a.sendCode("student@school.edu", true));
    EXPECT_EQ(a.notice(), "We sent a new code.");

    // Success needs the boolean true; the string "true" is a failure. The error is blank, so the
    // controller falls back on its own sentence.
    extension = [](const Json&) { return Json{{"ok", "true"}, {"error", "   "}}; };
    run(a.sendCode("student@school.edu", true));
    EXPECT_EQ(a.message(), "We couldn't send a code just now. Try again.");
    EXPECT_EQ(a.codeSentTo(), "student@school.edu") << "a failed resend keeps the code step";

    // After trimming, " 123 " has three characters and is refused without a message to the
    // extension. The four of "1234" below are enough to be sent.
    size_t sent = pageMessages.size();
    EXPECT_FALSE(run(a.verify(" 123 ")));
    EXPECT_EQ(a.message(), "Enter the code from the email.");
    EXPECT_EQ(pageMessages.size(), sent);

    // The extension's wording is not shown as it stands: "invalid" in it selects the plain
    // sentence about a wrong code.
    extension = [](const Json&) { return Json{{"ok", false}, {"error", "Invalid OTP supplied"}}; };
    EXPECT_FALSE(run(a.verify("1234")));
    EXPECT_EQ(a.message(), "That code isn't right. Check the email and try again.");
    EXPECT_EQ(pageMessages.back(), (Json{{"type", "auth.verifyCode"}, {"email", "student@school.edu"}, {"code", "1234"}}));

    extension = [](const Json&) { return Json{{"ok", true}}; };
    EXPECT_TRUE(run(a.verify(" 123456 ")));
    EXPECT_FALSE(a.codeSentTo());
    // Accepting the terms follows a successful check, so it is the last message and not
    // auth.verifyCode.
    EXPECT_EQ(pageMessages.back(), (Json{{"type", "terms.acceptLogin"}}));
    EXPECT_FALSE(a.busy());
    EXPECT_FALSE(run(a.verify("123456"))) << "no address, nothing to check";
}

TEST(AccountText, EmailShapeTable)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"a@b.cd", true},   {" a@b.cd\n", true}, {"a@b.c", false},   {"a b@c.de", false},
        {"a@@b.cd", false}, {"@b.cd", false},    {"a@b", false},     {"a@b.c.de", true},
        {"ü@schule.de", true}, {"a@b.cd e", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountController::looksLikeEmail(c.text), c.ok) << c.text;
}

// Matching ignores case, and expiry is tested ahead of "invalid", so "invalid and expired" gives
// the expiry sentence. Text that matches nothing is trimmed and passed on with its case kept;
// blank text counts as none.
TEST(AccountText, PlainWordsAndReadable)
{
    struct Case {
        std::optional<std::string> in;
        std::optional<std::string> out;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"   ", std::nullopt},
        {"INVALID otp", "That code isn't right. Check the email and try again."},
        {"Code incorrect", "That code isn't right. Check the email and try again."},
        {"invalid and expired", "That code has expired. Send a new one."},
        {"Too Many attempts", "Too many tries. Wait a few minutes, then send a new code."},
        {"  Server Said No  ", "Server Said No"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountController::plainWords(c.in), c.out) << c.in.value_or("(none)");

    // Script failures are recognised by their type or by the engine's own wording and hidden
    // behind a general sentence. Other runtime errors are shown with their text.
    EXPECT_EQ(AccountController::readable(ScriptError("TypeError: x is undefined")), "Sign-in didn't finish. Try again.");
    EXPECT_EQ(AccountController::readable(RuntimeError("A JavaScript exception occurred")), "Sign-in didn't finish. Try again.");
    EXPECT_EQ(AccountController::readable(RuntimeError("The code has expired.")), "The code has expired.");
    // The string is e plus a combining accent, t, and a ready-made é: four code points and six
    // UTF-8 bytes, but three characters to a reader.
    EXPECT_EQ(AccountController::characterCount("e\u0301t\u00e9"), 3u) << "combining marks join their letter";
}

TEST(BrowserSignInTest, ChallengeAndStartURL)
{
    // The challenge is the SHA-256 of the verifier's text in unpadded base64url, as PKCE's S256
    // method has it. A change in either encoding breaks this fixed pair.
    EXPECT_EQ(BrowserSignIn::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    for (int i = 0; i < 20; ++i) {
        std::string state = BrowserSignIn::random(16), verifier = BrowserSignIn::random(32);
        // Base64 carries 6 bits per character: 16 bytes are 128 bits and need 22 characters, 32
        // bytes are 256 bits and need 43. Padding would make these 24 and 44.
        EXPECT_EQ(state.size(), 22u);
        EXPECT_EQ(verifier.size(), 43u);
        EXPECT_EQ(BrowserSignIn::challengeFor(verifier).size(), 43u);
        // These three would need escaping in a URL; the base64url alphabet avoids them.
        EXPECT_EQ((state + verifier).find_first_of("+/="), std::string::npos);
    }
    BrowserSignIn attempt{"st", "ver", "cha", 0, 1};
    EXPECT_EQ(attempt.startURL().text(), AppConfig::webOrigin().origin() + "/auth/app?challenge=cha&state=st&client=mac");
    // The comparison is exact, without trimming: a trailing space or an empty state does not
    // match.
    EXPECT_TRUE(attempt.matches("st"));
    EXPECT_FALSE(attempt.matches("su"));
    EXPECT_FALSE(attempt.matches("st "));
    EXPECT_FALSE(attempt.matches(""));
}

TEST_F(AccountTest, CallbackTable)
{
    auto& a = make();
    // The code from the callback URL has to arrive unchanged as the host function's first
    // argument.
    hostFunction = [](const Json& args) {
        EXPECT_EQ(args["a0"], "c0de");
        return ScriptResult{Json(R"({"id":"u1"})"), std::nullopt};
    };

    // Two callers wait; a foreign path and a wrong state change nothing.
    std::vector<std::string> results;
    auto waiter = [&]() -> Task<void> {
        try {
            results.push_back(co_await a.signInWithBrowserAndWait());
        } catch (const std::exception& e) {
            results.push_back(std::string("error: ") + e.what());
        }
    };
    spawnNow(waiter());
    spawnNow(waiter());
    // Both calls open the browser, but there is a single pending attempt, and one callback for its
    // state later completes both waiters.
    ASSERT_TRUE(a.pendingBrowserSignIn());
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(a.waitingForBrowser());
    // A copy, because the attempt is gone after the successful callback and the last step replays
    // the same state.
    std::string state = a.pendingBrowserSignIn()->state;

    // Code and state are right here, but the slash after "callback" makes it a different path, so
    // the URL is dropped with no log line and no message.
    std::string log = test::captureStderr([&] {
        run(a.handleCallback(*Url::parse("orvel-mac://auth/callback/?code=c0de&state=" + state)));
    });
    EXPECT_EQ(log, "");
    EXPECT_FALSE(a.message());

    // Changing one character keeps the length and guarantees a difference: an 'A' turns into 'B',
    // anything else into 'A'.
    std::string wrong = state;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    log = test::captureStderr([&] { run(a.handleCallback(*Url::parse("orvel-mac://auth/callback?code=c0de&state=" + wrong))); });
    EXPECT_EQ(log, "[Orvel] warn: Sign-in callback ignored: no sign-in from this app is waiting for it\n");
    EXPECT_EQ(a.message(), "That sign-in link wasn't started from this computer, or it took too long. Try again.");
    EXPECT_TRUE(a.pendingBrowserSignIn()) << "the attempt stays pending";

    log = test::captureStderr([&] { run(a.handleCallback(*Url::parse("orvel-mac://auth/callback?code=c0de&state=" + state))); });
    EXPECT_EQ(log, "[Orvel] info: Sign-in callback received; signing in\n");
    EXPECT_EQ(log.find("c0de"), std::string::npos) << "the code is never logged";
    // The waiters may resume from the main loop after handleCallback has finished, so their
    // results are pumped for rather than read at once.
    ASSERT_TRUE(test::pumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<std::string>{R"({"id":"u1"})", R"({"id":"u1"})"}));
    EXPECT_FALSE(a.message());
    EXPECT_FALSE(a.busy());
    EXPECT_EQ(pageMessages.back(), (Json{{"type", "terms.acceptLogin"}}));
    // The same callback again finds nothing pending.
    test::captureStderr([&] { run(a.handleCallback(*Url::parse("orvel-mac://auth/callback?code=c0de&state=" + state))); });
    EXPECT_EQ(a.message(), "That sign-in link wasn't started from this computer, or it took too long. Try again.");
}

// Every row ends the attempt and releases the waiter, whatever the browser sent back. A plain
// error=cancelled leaves no message, since the user chose it; other callbacks without a code tell
// the waiter the same but also set a message. If the code is accepted but the host's reply is not
// readable JSON, sign-in still succeeds and the waiter gets "{}".
TEST_F(AccountTest, CallbackOutcomesTable)
{
    struct Case {
        std::string query;  // after the state
        double age;
        std::function<ScriptResult(const Json&)> host;
        std::string waiterGets;
        std::optional<std::string> message;
    } cases[] = {
        {"&error=cancelled", 1, nullptr, "error: Sign-in was cancelled.", std::nullopt},
        {"&error=denied", 1, nullptr, "error: Sign-in was cancelled.", "The browser didn't send a sign-in back. Try again."},
        {"", 1, nullptr, "error: Sign-in was cancelled.", "The browser didn't send a sign-in back. Try again."},
        // An item without "=" does not hide the state from the check.
        {"&error", 1, nullptr, "error: Sign-in was cancelled.", "The browser didn't send a sign-in back. Try again."},
        {"&error&error=cancelled", 1, nullptr, "error: Sign-in was cancelled.",
         "The browser didn't send a sign-in back. Try again."},
        {"&code=abc", 1, [](const Json&) { return ScriptResult{Json(""), std::nullopt}; }, "{}", std::nullopt},
        {"&code=abc", 1, [](const Json&) { return ScriptResult{Json("not json"), std::nullopt}; }, "{}", std::nullopt},
        {"&code=abc", 1, [](const Json&) { return ScriptResult{std::nullopt, "TypeError: boom", true}; },
         "error: Sign-in didn't finish. Try again.", "Sign-in didn't finish. Try again."},
        {"&code=abc", 1, [](const Json&) { return ScriptResult{std::nullopt, "The code was already used."}; },
         "error: The code was already used.", "The code was already used."},
    };
    for (const auto& c : cases) {
        // A new controller for each row, so a message left by the row before cannot pass for this
        // one's.
        auto& a = make();
        // Rows without a code leave this empty, and the fixture then answers with an empty string.
        hostFunction = c.host;
        std::optional<std::string> got;
        auto waiter = [&]() -> Task<void> {
            try {
                got = co_await a.signInWithBrowserAndWait();
            } catch (const std::exception& e) {
                got = std::string("error: ") + e.what();
            }
        };
        spawnNow(waiter());
        std::string state = a.pendingBrowserSignIn()->state;
        // The clock is not reset between rows. An attempt starts at the current value, so the age
        // counts from its own start.
        clock += c.age;
        test::captureStderr([&] { run(a.handleCallback(*Url::parse("orvel-mac://auth/callback?state=" + state + c.query))); });
        ASSERT_TRUE(test::pumpUntil([&] { return got.has_value(); })) << c.query;
        EXPECT_EQ(*got, c.waiterGets) << c.query;
        EXPECT_EQ(a.message(), c.message) << c.query;
        EXPECT_FALSE(a.pendingBrowserSignIn());
        EXPECT_FALSE(a.waitingForBrowser());
    }
}

// Two separate limits are tested. The callback is judged by the hand-moved clock and refused at
// once; the waiter is released by the running main loop, as the clock stands still from then on.
TEST_F(AccountTest, OldAttemptsAreRefusedAndExpireForTheirWaiters)
{
    auto& a = make();
    a.browserSignInLifetime = 0.2;
    std::optional<std::string> got;
    auto waiter = [&]() -> Task<void> {
        try {
            got = co_await a.signInWithBrowserAndWait();
        } catch (const std::exception& e) {
            got = std::string("error: ") + e.what();
        }
    };
    spawnNow(waiter());
    std::string state = a.pendingBrowserSignIn()->state;
    clock += 0.2; // exactly the lifetime: too old
    test::captureStderr([&] { run(a.handleCallback(*Url::parse("orvel-mac://auth/callback?code=x&state=" + state))); });
    EXPECT_EQ(a.message(), "That sign-in link wasn't started from this computer, or it took too long. Try again.");
    // A refused callback does not end the wait; the waiter is still suspended at this point.
    EXPECT_FALSE(got);
    // Nobody is left waiting once the lifetime has passed.
    ASSERT_TRUE(test::pumpUntil([&] { return got.has_value(); }, 3000));
    EXPECT_EQ(*got, "error: Sign-in took too long. Try again.");
    EXPECT_FALSE(a.pendingBrowserSignIn());
}

// Anything that is not a plain path on the site becomes "/home". Dot segments, also when written
// %2e, are resolved before the check for a leading "//", which a browser reads as another host:
// "/a/../..//evil.example" comes down to "//evil.example" and is refused, while "/courses/../chat"
// comes down to "/chat" and passes. Query and fragment are kept.
TEST(SitePath, Table)
{
    // When adding rows, mind that a \x escape swallows all hex digits after it. The bytes are
    // therefore followed by "x", "/" or the end of the string; a letter such as "a" would change
    // the byte.
    struct Case {
        std::optional<std::string> in;
        std::string out;
    } cases[] = {
        {std::nullopt, "/home"},
        {"", "/home"},
        {"chat", "/home"},
        {"//evil.example", "/home"},
        {"/a\\b", "/home"},
        {"/chat", "/chat"},
        {"/chat?q=a%20b#part", "/chat?q=a%20b#part"},
        {"/chat?", "/chat?"},
        {"/..//evil.example", "/home"},
        {"/.//evil.example", "/home"},
        {"/a/../..//evil.example", "/home"},
        {"/%2e%2e//x", "/home"},
        {"/\t/evil.example", "/home"},
        {"/\n/evil.example", "/home"},
        {"/a b", "/home"},
        {"/courses/../chat", "/chat"},
        // Every control character and every kind of white space, not only
        // ASCII: browsers strip or fold several of them out of addresses.
        {"/\x7f/x", "/home"},
        {"/\xc2\x80/evil.example", "/home"},     // U+0080
        {"/\xc2\x85/evil.example", "/home"},     // U+0085 next line
        {"/\xc2\x9f/evil.example", "/home"},     // U+009F
        {"/\xc2\xa0/evil.example", "/home"},     // U+00A0 no-break space
        {"/\xe1\x9a\x80x", "/home"},            // U+1680
        {"/\xe2\x80\x83x", "/home"},            // U+2003 em space
        {"/\xe2\x80\xa8/evil.example", "/home"}, // U+2028 line separator
        {"/\xe2\x80\xa9x", "/home"},            // U+2029
        {"/\xe2\x80\xafx", "/home"},            // U+202F
        {"/\xe2\x81\x9fx", "/home"},            // U+205F
        {"/\xe3\x80\x80x", "/home"},            // U+3000 ideographic space
        {"/chat\xe3\x80\x80", "/home"},
        {"/\xff/x", "/home"},                     // not UTF-8 at all
        {"/caf\xc3\xa9", "/caf%C3%A9"},           // other letters stay, escaped
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccountController::sitePath(c.in), c.out) << c.in.value_or("(none)");
}

// A failed hand-off still gives a usable address: the plain page, where the user may have to sign
// in again. Signed out, the plain page is returned without asking the server.
TEST_F(AccountTest, SignedInWebURL)
{
    auto& a = make();
    const std::string web = AppConfig::webOrigin().origin();
    auto url = [&](const std::string& path) { return run(a.signedInWebURL(path)).text(); };

    EXPECT_EQ(url("/chat"), web + "/chat");
    EXPECT_TRUE(http.requests.empty()) << "signed out: no request";

    // The controller already exists and picks the session up from the storage change.
    signIn();
    // The code's length decides before the status does: 19 characters are refused, 20 are
    // accepted, even with status 500. A 401 is refused although its body holds a good code. The
    // wanted path travels escaped in `next`, so "/chat?x=1#y" becomes %2Fchat%3Fx%3D1%23y and its
    // "?" and "#" stay out of the outer URL.
    struct Case {
        int status;
        std::string body;
        std::string path;
        std::string expected;
        std::string log;
    } cases[] = {
        {200, R"({"code":"1234567890123456789"})", "/chat", web + "/chat", ""},
        {200, R"({"code":"12345678901234567890"})", "/chat?x=1#y", web + "/auth/handoff?code=12345678901234567890&next=%2Fchat%3Fx%3D1%23y", ""},
        {500, R"({"code":"12345678901234567890"})", "/home", web + "/auth/handoff?code=12345678901234567890&next=%2Fhome", ""},
        {401, R"({"code":"12345678901234567890"})", "/home", web + "/home", "[Orvel] warn: Web hand-off refused: the app session has ended\n"},
        {200, "<html>", "/home", web + "/home", "[Orvel] warn: Web hand-off failed: "},
        {200, R"([1])", "/x", web + "/x", ""},
    };
    for (const auto& c : cases) {
        http.answer = [&](const HttpRequest&) { return HttpResponse{c.status, {}, c.body}; };
        std::string got;
        std::string log = test::captureStderr([&] { got = url(c.path); });
        EXPECT_EQ(got, c.expected) << c.body;
        // Compared as a prefix, because the end of the "failed" line is the JSON parser's own
        // wording.
        EXPECT_EQ(log.substr(0, c.log.size()), c.log) << c.body;
        // An empty prefix fits any log, so silence needs its own check.
        if (c.log.empty()) {
            EXPECT_EQ(log, "");
        }
    }
    // A reference into the vector: it must not be used after the next request, which may move the
    // elements.
    const HttpRequest& request = http.requests.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url.text(), AppConfig::webHandoffURL().text());
    EXPECT_FALSE(request.body);
    EXPECT_FALSE(request.followRedirects);
    EXPECT_EQ(request.timeout, 8s);
    EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer tok"}, {"Accept", "application/json"}}));

    // A request that throws is handled like a refused one: the plain address comes back and the
    // reason goes to the log.
    http.answer = [](const HttpRequest&) -> HttpResponse { throw RuntimeError("The request timed out."); };
    std::string log = test::captureStderr([&] { EXPECT_EQ(url("/home"), web + "/home"); });
    EXPECT_EQ(log, "[Orvel] warn: Web hand-off failed: The request timed out.\n");
}
