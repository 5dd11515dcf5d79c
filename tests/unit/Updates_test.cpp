/*
 * Covers the update check from version parsing and manifest reading through the decision to
 * prompt, down to the download. The first tests feed tables of texts to the readers. The Checker
 * harness puts its own fetch and clock under an UpdateChecker: a test sets fields, runs check with
 * a trigger, and looks at the outcome, the stored defaults and the recorded prompts. The
 * UpdateDownload fixture runs SoupHttpClient against a scripted test server, and local files take
 * the same download path.
 */
#include "OrvelCore/Foundation/RuntimeError.h"
#include "OrvelCore/Foundation/Text.h"
#include "OrvelCore/Settings/Updates.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace orvel {
namespace {

using Kind = UpdateChecker::Outcome::Kind;
using PromptKind = UpdateChecker::Prompt::Kind;

TEST(AppVersion, ReadsVersionTextsLeniently)
{
    struct Case {
        const char* text;
        // The parts are int64_t, so the twenty-digit row is too large and gives no version instead
        // of a wrapped number.
        std::vector<int64_t> numbers; // empty: no version
        // Keeps the digits as written while prefix, blanks and suffix go: "01.002" has the numbers
        // 1 and 2 but is still described as "01.002".
        const char* description;
    } cases[] = {
        {"1.2.3", {1, 2, 3}, "1.2.3"},
        {"  v2.0\n", {2, 0}, "2.0"},
        {"V10", {10}, "10"},
        {"1.2.3-beta.4", {1, 2, 3}, "1.2.3"},
        {"1.2 (45)", {1, 2}, "1.2"},
        {"01.002", {1, 2}, "01.002"},
        {"2.4.1 (beta)", {2, 4, 1}, "2.4.1"},
        {"", {}, ""},
        {"beta", {}, ""},
        {"v", {}, ""},
        {"vv1", {}, ""},
        {"1..2", {}, ""},
        {"1.2.", {}, ""},
        {".5", {}, ""},
        {"+1.0", {}, ""},
        {"99999999999999999999", {}, ""},
        {"\uFF11.\uFF12", {}, ""},
    };
    for (const auto& c : cases) {
        const auto version = AppVersion::parse(c.text);
        if (c.numbers.empty()) {
            EXPECT_FALSE(version) << "\"" << c.text << "\"";
            continue;
        }
        // Stops the test here, since the next lines dereference the result.
        ASSERT_TRUE(version) << c.text;
        EXPECT_EQ(version->numbers, c.numbers) << c.text;
        EXPECT_EQ(version->description, c.description) << c.text;
    }
}

TEST(AppVersion, OrdersNumericallyWithMissingPlacesAsZero)
{
    struct Case {
        const char* a;
        const char* b;
        // Places compare as numbers, so 1.10 is above 1.9 although it sorts lower as text.
        int order;
    } cases[] = {
        {"1.0", "1.0.0", 0}, {"1.0.1", "1.0", 1}, {"1.10", "1.9", 1}, {"2", "1.9.9", 1}, {"1.2", "1.2.0.0", 0},
        {"0.9", "1", -1},
    };
    for (const auto& c : cases) {
        // The results of parse are dereferenced unchecked, so table texts must be valid versions.
        EXPECT_EQ(AppVersion::order(*AppVersion::parse(c.a), *AppVersion::parse(c.b)), c.order) << c.a << " " << c.b;
        // Swapping the sides must flip the sign, so each row tests both directions.
        EXPECT_EQ(AppVersion::order(*AppVersion::parse(c.b), *AppVersion::parse(c.a)), -c.order) << c.a << " " << c.b;
    }
}

TEST(UpdateManifest, ReadsTheManifestOrSaysWhatIsWrongWithIt)
{
    const std::string site = UpdateManifest::siteName();
    // Expected texts are built from the configured origin instead of written out, so the rows
    // follow a change of configuration.
    const std::string web = AppConfig::webOrigin().origin();
    const std::string fallback = UpdateManifest::defaultDownload().text();
    struct Case {
        std::string data;
        std::string error; // empty: reads
        std::string latest = {};
        // A null minimum reads as none, but an unreadable one, or one above the latest such as 3
        // against 2.0, is an error.
        std::string minimum = {};
        // A url is taken when it lies on the web origin. Plain http, another host or a relative
        // path falls back to the default download without an error.
        std::string download = {};
    } cases[] = {
        {R"({"latest": "2.0"})", "", "2.0", "", fallback},
        {R"({"latest": "2.0", "minimum": null, "other": 5})", "", "2.0", "", fallback},
        {R"({"latest": "2.0", "minimum": "1.5"})", "", "2.0", "1.5", fallback},
        {R"({"latest": 2.0})", site + "'s update file isn't one Orvel can read."},
        {R"(["2.0"])", site + "'s update file isn't one Orvel can read."},
        {"not json", site + "'s update file isn't one Orvel can read."},
        {R"({"latest": "2.0", "notes": 5})", site + "'s update file isn't one Orvel can read."},
        {R"({"minimum": "1.0"})", site + "'s update file names no latest version."},
        {R"({"latest": null})", site + "'s update file names no latest version."},
        {R"({"latest": "soon"})", site + "'s update file names no latest version."},
        {R"({"latest": "2.0", "minimum": "3"})", site + "'s update file asks for at least 3, newer than its latest, 2.0."},
        {R"({"latest": "2.0", "minimum": "3.x"})", site + "'s update file has an unreadable minimum version."},
        {R"({"latest": "2.0", "url": ")" + web + R"(/get/orvel.deb"})", "", "2.0", "", web + "/get/orvel.deb"},
        {R"({"latest": "2.0", "url": "http://)" + AppConfig::webOrigin().host() + R"(/x"})", "", "2.0", "", fallback},
        {R"({"latest": "2.0", "url": "https://elsewhere.example/x"})", "", "2.0", "", fallback},
        {R"({"latest": "2.0", "url": "/downloads/x"})", "", "2.0", "", fallback},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            const UpdateManifest m = UpdateManifest::read(c.data);
            EXPECT_EQ(m.latest.description, c.latest) << c.data;
            // An absent minimum is compared as an empty string, the same value the table uses for
            // none.
            EXPECT_EQ(m.minimum ? m.minimum->description : "", c.minimum) << c.data;
            EXPECT_EQ(m.download.text(), c.download) << c.data;
            continue;
        }
        try {
            UpdateManifest::read(c.data);
            // Without this a manifest that reads when it should fail would pass unnoticed.
            ADD_FAILURE() << "read: " << c.data;
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.message(), c.error) << c.data;
        }
    }
}

TEST(UpdateManifest, NotesAreTrimmedAndCutByCharacters)
{
    // Notes that are blank after trimming count as no notes at all.
    EXPECT_FALSE(UpdateManifest::read(R"({"latest": "2", "notes": "  \n\t "})").notes);
    std::string many;
    // 401 characters of two code points and three bytes each make 1203 bytes; cut by characters,
    // 400 of them and 1200 bytes remain.
    for (int i = 0; i < 401; ++i)
        many += "e\u0301";
    const auto notes = UpdateManifest::read(Json{{"latest", "2"}, {"notes", "\n " + many + " \n"}}.dump()).notes;
    ASSERT_TRUE(notes);
    EXPECT_EQ(text::length(*notes), 400u);
    // The last three bytes are the letter and its two-byte accent; a cut counted in code points or
    // bytes could separate them.
    EXPECT_EQ(notes->substr(notes->size() - 3), "e\u0301") << "a combined character is never split";
}

// A checker over a fake manifest, clock and defaults.
struct Checker {
    // defaults is declared before checker because checker is constructed with it. The callbacks
    // capture this, so a Checker must not be moved or copied.
    Settings defaults;
    double clock = 1'700'000'000;
    std::string manifest = R"({"latest": "2.0"})";
    // When set, a fetch throws this text as a RuntimeError instead of returning the manifest.
    std::optional<std::string> failure;
    int fetches = 0;
    // Fetches wait here when set, so two checks can overlap.
    std::optional<WaitList<void>> gate;
    // The bool is the manual flag that came with the prompt.
    std::vector<std::pair<UpdateChecker::Prompt, bool>> presented;
    UpdateChecker checker;

    explicit Checker(std::string current = "1.9")
        : checker(std::move(current), defaults, [this] { return fetch(); }, [this] { return clock; })
    {
        checker.present = [this](const UpdateChecker::Prompt& p, bool manual) { presented.emplace_back(p, manual); };
    }
    Task<std::string> fetch()
    {
        // Counted before the gate, so a test can tell that a fetch has begun while it is still
        // held there.
        ++fetches;
        if (gate)
            co_await gate->wait();
        // Read after the gate, so a failure set while a fetch waits still applies to it.
        if (failure)
            throw RuntimeError(*failure);
        co_return manifest;
    }
    std::optional<UpdateChecker::Outcome> check(const std::string& trigger)
    {
        // The outer optional says that the coroutine has finished; the inner one is the check's
        // own answer, where nullopt means the check was skipped.
        std::optional<std::optional<UpdateChecker::Outcome>> result;
        // The lambda captures nothing and gets its data as parameters, which are copied into the
        // coroutine frame. Captures would sit in the temporary closure, which is destroyed after
        // this statement, before spawn runs the body.
        spawn([](Checker* self, std::string t, std::optional<std::optional<UpdateChecker::Outcome>>* out) -> Task<void> {
            *out = co_await self->checker.check(std::move(t));
        }(this, trigger, &result));
        EXPECT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
        // A timeout ends up as nullopt too, but the expectation above has then already failed the
        // test.
        return result.value_or(std::nullopt);
    }
};

TEST(UpdateChecker, JudgesTheRunningVersionAgainstTheManifest)
{
    struct Case {
        const char* current;
        const char* manifest;
        // The minimum itself is still supported: with 1.5 required, 1.4.9 gets required while 1.5
        // gets available.
        Kind kind;
        // Empty unless the check failed. For "dev" with an unreadable manifest the manifest's
        // error is the one reported, ahead of the missing version number.
        std::string message = {};
    } cases[] = {
        {"2.0", R"({"latest": "2.0"})", Kind::upToDate},
        {"1.9", R"({"latest": "2.0"})", Kind::available},
        {"2.1", R"({"latest": "2.0"})", Kind::upToDate},
        {"1.4.9", R"({"latest": "2.0", "minimum": "1.5"})", Kind::required},
        {"1.5", R"({"latest": "2.0", "minimum": "1.5"})", Kind::available},
        {"dev", R"({"latest": "2.0"})", Kind::failed, "This copy of Orvel has no version number."},
        {"dev", R"({"latest": 2})", Kind::failed, UpdateManifest::siteName() + "'s update file isn't one Orvel can read."},
    };
    for (const auto& c : cases) {
        Checker k(c.current);
        k.manifest = c.manifest;
        const auto outcome = k.check("launch");
        ASSERT_TRUE(outcome) << c.current;
        EXPECT_EQ(outcome->kind, c.kind) << c.current << " " << c.manifest;
        EXPECT_EQ(outcome->message, c.message) << c.current << " " << c.manifest;
    }
}

TEST(UpdateChecker, ScheduledChecksWaitTwentyHoursAfterAGoodOne)
{
    Checker k;
    ASSERT_TRUE(k.check("launch"));
    EXPECT_EQ(k.defaults.number("updateCheckedAt"), k.clock);
    // 19 hours is too early and no fetch happens; the 3600 seconds added next make exactly twenty
    // hours, which is enough.
    k.clock += 19 * 3600;
    EXPECT_FALSE(k.check("schedule"));
    EXPECT_EQ(k.fetches, 1);
    k.clock += 3600;
    EXPECT_TRUE(k.check("schedule"));
    EXPECT_EQ(k.fetches, 2);

    // A failure does not move the gate, so the next activity tries again.
    const double good = *k.defaults.number("updateCheckedAt");
    // 72000 seconds is twenty hours, so this check is due and gets as far as the failing fetch.
    k.clock += 72000;
    k.failure = "Offline.";
    EXPECT_EQ(k.check("schedule")->kind, Kind::failed);
    EXPECT_EQ(k.defaults.number("updateCheckedAt"), good);
    // The clock has not moved since the failure. The check still runs because the stored time is
    // that of the last good one, twenty hours back.
    EXPECT_TRUE(k.check("schedule"));

    // A date in the future does not stop scheduled checks until then.
    k.failure.reset();
    // More than eleven days ahead: a plain subtraction gives a negative age, which would look too
    // recent until that date had passed.
    k.defaults.set("updateCheckedAt", k.clock + 1e6);
    EXPECT_TRUE(k.check("schedule"));
}

TEST(UpdateChecker, AutomaticChecksAreSingleFlightAndManualOnesRunBeside)
{
    Checker k;
    // Set up before the first check, so its fetch parks and the check stays in flight.
    k.gate.emplace();
    std::optional<std::optional<UpdateChecker::Outcome>> first, second, manual;
    auto run = [&](const char* trigger, std::optional<std::optional<UpdateChecker::Outcome>>* out) {
        spawn([](Checker* self, std::string t, std::optional<std::optional<UpdateChecker::Outcome>>* o) -> Task<void> {
            *o = co_await self->checker.check(std::move(t));
        }(&k, trigger, out));
    };
    run("launch", &first);
    // Makes sure the launch check is really under way before the others start.
    ASSERT_TRUE(test::pumpUntil([&] { return k.fetches == 1; }));
    EXPECT_TRUE(k.checker.checking());
    run("schedule", &second);
    run("menu", &manual);
    // The scheduled check finishes without a fetch, so the count of 2 comes from the launch and
    // menu checks, both still parked.
    ASSERT_TRUE(test::pumpUntil([&] { return second.has_value() && k.fetches == 2; }));
    // Looks at the inner optional: the check finished, but without an outcome.
    EXPECT_FALSE(*second) << "a second automatic check is skipped";
    // Releases both parked fetches together.
    k.gate->resumeAll();
    ASSERT_TRUE(test::pumpUntil([&] { return first.has_value() && manual.has_value(); }));
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*manual);
    EXPECT_FALSE(k.checker.checking());
}

TEST(UpdateChecker, ShowsWhatTheTriggerCallsFor)
{
    struct Case {
        const char* trigger;
        const char* manifest;
        std::optional<std::string> failure;
        // nullopt means nothing may be presented: launch checks keep quiet about failures and
        // about being up to date, while the menu reports both.
        std::optional<PromptKind> shown;
    } cases[] = {
        {"menu", R"({"latest": "1.9"})", {}, PromptKind::upToDate},
        {"launch", R"({"latest": "1.9"})", {}, std::nullopt},
        {"menu", R"({"latest": "2.0"})", {}, PromptKind::available},
        {"schedule", R"({"latest": "2.0"})", {}, PromptKind::available},
        {"menu", "", std::string("Offline."), PromptKind::failed},
        {"launch", "", std::string("Offline."), std::nullopt},
        {"schedule", R"({"latest": "2.0", "minimum": "1.9.1"})", {}, PromptKind::required},
        {"launch", R"({"latest": "2.0", "minimum": "1.9.1"})", {}, PromptKind::required},
        {"probe", R"({"latest": "2.0"})", {}, PromptKind::available},
    };
    for (const auto& c : cases) {
        // A new Checker for each row, so no stored check time or Later from an earlier row affects
        // it.
        Checker k;
        k.manifest = c.manifest;
        k.failure = c.failure;
        k.check(c.trigger);
        if (!c.shown) {
            EXPECT_TRUE(k.presented.empty()) << c.trigger << " " << c.manifest;
            continue;
        }
        ASSERT_EQ(k.presented.size(), 1u) << c.trigger << " " << c.manifest;
        EXPECT_EQ(k.presented[0].first.kind, *c.shown) << c.trigger << " " << c.manifest;
        // The menu is the manual trigger in this table; even the unfamiliar "probe" counts as
        // automatic.
        EXPECT_EQ(k.presented[0].second, std::string(c.trigger) == "menu");
    }
}

TEST(UpdateChecker, LaterQuietsTheSameVersionForTwentyHours)
{
    Checker k;
    k.manifest = R"({"latest": "2.1"})";
    k.checker.later(UpdateManifest::read(k.manifest));
    EXPECT_EQ(k.defaults.string("updateLaterVersion"), "2.1");
    // The quiet period is stored as an end time, twenty hours from the present clock.
    EXPECT_EQ(k.defaults.number("updateLaterUntil"), k.clock + 72000);

    k.manifest = R"({"latest": "2.1.0"})";
    // The versions are compared by value, so 2.1.0 equals the stored 2.1 and is kept quiet.
    k.check("launch");
    EXPECT_TRUE(k.presented.empty()) << "2.1.0 is the version put off";
    k.check("menu");
    ASSERT_EQ(k.presented.size(), 1u) << "a manual check shows it anyway";
    k.manifest = R"({"latest": "2.2"})";
    // Runs at the same clock as the checks before it: the twenty-hour wait for scheduled checks
    // does not hold back a launch.
    k.check("launch");
    EXPECT_EQ(k.presented.size(), 2u) << "a newer version is shown at once";

    k.manifest = R"({"latest": "2.1"})";
    // Moves the clock exactly to the stored end, where the quiet period no longer applies.
    k.clock += 72000;
    k.check("launch");
    EXPECT_EQ(k.presented.size(), 3u) << "the quiet period is over";

    // A quiet period reaching further than Later ever gives does not count.
    k.defaults.set("updateLaterUntil", k.clock + 10 * 72000);
    k.check("launch");
    EXPECT_EQ(k.presented.size(), 4u);
}

TEST(UpdateChecker, RecordsTheLastAnswer)
{
    Checker k;
    k.clock = 1735787045; // 2025-01-02T03:04:05Z
    k.manifest = R"({"latest": "2.0", "notes": "New things."})";
    k.check("launch");
    // An absent minimum is recorded as an empty string, and the notes are left out of the record.
    EXPECT_EQ(k.checker.lastAnswer(), (Json{{"trigger", "launch"},
                                           {"current", "1.9"},
                                           {"at", "2025-01-02T03:04:05Z"},
                                           {"status", "available"},
                                           {"latest", "2.0"},
                                           {"minimum", ""},
                                           {"download", UpdateManifest::defaultDownload().text()}}));
    k.failure = "Offline.";
    const std::string log = test::captureStderr([&] { k.check("menu"); });
    // A failed answer replaces the earlier one whole: latest, minimum and download are gone, and
    // error is there instead.
    EXPECT_EQ(k.checker.lastAnswer(), (Json{{"trigger", "menu"},
                                           {"current", "1.9"},
                                           {"at", "2025-01-02T03:04:05Z"},
                                           {"status", "failed"},
                                           {"error", "Offline."}}));
    EXPECT_NE(log.find("[Orvel] info: Update check (menu): failed Offline."), std::string::npos) << log;
}

class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin.start();
        // The client is given the server's CA file so that it can verify a TLS connection to it.
        http = std::make_shared<SoupHttpClient>(standin.caFile());
    }
    // The body, or the failure's sentence.
    std::string fetch(const Url& url)
    {
        std::optional<std::string> result;
        // Client, address and result pointer are parameters so that they live in the coroutine
        // frame; spawn starts the body after the lambda object is gone.
        spawn([](std::shared_ptr<HttpClient> h, Url u, std::optional<std::string>* out) -> Task<void> {
            // Caught inside the coroutine and turned into text. An exception that escaped would
            // leave result empty, and the pump would run to its limit.
            try {
                *out = co_await UpdateChecker::download(h, u);
            } catch (const std::exception& e) {
                *out = std::string("error: ") + e.what();
            }
        }(http, url, &result));
        EXPECT_TRUE(test::pumpUntil([&] { return result.has_value(); }, 20000));
        return result.value_or("");
    }
    test::Standin standin;
    std::shared_ptr<SoupHttpClient> http;
};

TEST_F(UpdateDownload, AcceptsOnlyAGoodAnswerOfAtMost64KiB)
{
    const std::string site = UpdateManifest::siteName();
    // 65536 bytes is 64 KiB, the largest body accepted; the 65537-byte case below is one byte
    // over.
    const std::string exact(65536, 'a');
    standin.script({{"origin", "web"}, {"path", "/m/exact"}, {"body", exact}});
    standin.script({{"origin", "web"}, {"path", "/m/missing"}, {"status", 404}});
    EXPECT_EQ(fetch(*Url::parse(standin.webOrigin() + "/m/exact")), exact);
    EXPECT_EQ(fetch(*Url::parse(standin.webOrigin() + "/m/missing")), "error: " + site + " answered 404.");
    // A body far past the limit is cut off after 64 KiB, not read whole.
    EXPECT_EQ(fetch(*Url::parse(standin.webOrigin() + "/bytes/65537")), "error: " + site + "'s update file is too big.");
    // 50000000 bytes make about 763 chunks with a pause between them. The limit is passed in the
    // second chunk, so the error need not wait for the rest.
    EXPECT_EQ(fetch(*Url::parse(standin.webOrigin() + "/bytes/50000000?chunk=65536&pause=0.05")),
              "error: " + site + "'s update file is too big.");
    const auto seen = standin.requests({{"origin", "web"}, {"path", "/m/exact"}});
    EXPECT_EQ(test::Standin::header(seen[0], "Accept"), "application/json");

    test::TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is fetched.
    std::ofstream(dir / "m.json") << R"({"latest": "3.0"})";
    EXPECT_EQ(fetch(Url::fromFilePath((dir / "m.json").string())), R"({"latest": "3.0"})");
    EXPECT_NE(fetch(Url::fromFilePath((dir / "none.json").string())).find("couldn't be read"), std::string::npos);
    // The same limit holds for files: 65537 blanks are refused for their size before their content
    // matters.
    std::ofstream(dir / "big.json") << std::string(65537, ' ');
    EXPECT_EQ(fetch(Url::fromFilePath((dir / "big.json").string())), "error: " + site + "'s update file is too big.");
}

TEST_F(UpdateDownload, ATransportFailureIsSaidInOurWords)
{
    const std::string site = UpdateManifest::siteName();
    // The server closes the connection without an answer, so there is no status to report, and the
    // failure is given as a sentence about the connection.
    standin.script({{"origin", "web"}, {"path", "/m/drop"}, {"close", true}});
    const std::string error = fetch(*Url::parse(standin.webOrigin() + "/m/drop"));
    EXPECT_EQ(error, "error: Orvel couldn't reach " + site + ". Check your internet connection.");
}

} // namespace
} // namespace orvel
