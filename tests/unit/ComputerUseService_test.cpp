// The agent against the stand-in's step service over real HTTPS: the
// protocol as the service sees it, and a hostile service that tries every
// way around the safety rules.
#include "OrvelCore/ComputerUse/ScreenshotEncoder.h"
#include "support/FakeComputer.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace orvel {
namespace {

using Kind = ComputerUseController::Phase::Kind;

class ComputerUseService : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin.start();
        http = std::make_shared<SoupHttpClient>(standin.caFile());
        f.http.reset();
        rebuild();
        // A real picture, twice as wide as the service takes.
        Bitmap wide{2880, 40, 2880 * 3, Bitmap::Format::rgb, std::vector<uint8_t>(2880 * 3 * 40, 0x40)};
        f.environment->picture = *ScreenshotEncoder::jpeg(wide, 1440);
    }

    // The fixture's controller, talking to the stand-in.
    void rebuild()
    {
        ComputerUseController::Services services;
        services.token = [this] { return f.token; };
        services.signedIn = [] { return true; };
        services.http = http;
        services.stepURL = *Url::parse(standin.apiOrigin() + "/university/api/computer/step");
        services.webOrigin = *Url::parse(standin.webOrigin());
        services.sleep = [](std::chrono::milliseconds) -> Task<void> { co_return; };
        services.desktopPermitted = [] { return true; };
        services.makeEnvironment = [this](ComputerUseController::Scope) -> std::shared_ptr<ComputerEnvironment> {
            return f.environment;
        };
        services.isCanvasRelated = [](const Url&) { return true; };
        services.panels = f.panels;
        f.controller = std::make_unique<ComputerUseController>(std::move(services));
    }

    Json call(const char* method, const std::string& path, const Json& body = Json())
    {
        HttpRequest request;
        request.method = method;
        request.url = *Url::parse(standin.apiOrigin() + path);
        if (!body.is_null()) {
            request.body = body.dump();
            request.contentType = "application/json";
        }
        std::optional<HttpResponse> response;
        spawn([](std::shared_ptr<SoupHttpClient> client, HttpRequest r, std::optional<HttpResponse>* out) -> Task<void> {
            *out = co_await client->send(std::move(r));
        }(http, request, &response));
        EXPECT_TRUE(test::pumpUntil([&] { return response.has_value(); }, 10000));
        return response ? json::parse(response->body) : Json();
    }

    // Answers every question yes, except those that `no` picks.
    std::vector<std::string> drive(const std::function<bool(const std::string&)>& no)
    {
        std::vector<std::string> questions;
        EXPECT_TRUE(test::pumpUntil(
            [&] {
                if (f->phase().kind == Kind::confirming) {
                    questions.push_back(f->phase().text);
                    f->answer(!no(f->phase().text));
                }
                return !f->running() && f->phase().kind != Kind::confirming;
            },
            20000));
        return questions;
    }

    test::Standin standin;
    std::shared_ptr<SoupHttpClient> http;
    test::ComputerFixture f;
};

TEST_F(ComputerUseService, TheServiceSeesTheTokenAJPEGAndTheStopRequest)
{
    call("POST", "/__computer/script",
         {{"token", "token-1"},
          {"answers", {{{"status", 200}, {"json", {{"run", "run-1"}, {"actions", {test::action("1", "wait", {{"seconds", 0}})}}}}},
                       {{"status", 503}, {"json", {{"code", "model_unavailable"}}}},
                       {{"status", 200}, {"json", {{"done", true}, {"message", "Finished."}}}, {"delay", 0.2}}}}});
    f.start("Open the syllabus");
    ASSERT_TRUE(f.waitForPhase(Kind::waiting, 15000)) << f->phase().text;
    EXPECT_EQ(f->phase().text, "Finished.");
    f->stop();
    ASSERT_TRUE(f.waitForEnd(10000));

    const Json log = call("GET", "/__computer/log");
    ASSERT_EQ(log["requests"].size(), 4u) << log.dump();
    for (const Json& record : log["requests"])
        EXPECT_TRUE(record["authorized"].get<bool>());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log["requests"][i]["jpeg"]["width"], 1440) << i;
        EXPECT_EQ(log["requests"][i]["jpeg"]["height"], 20) << i;
    }
    EXPECT_EQ(log["requests"][0]["body"]["task"], "Open the syllabus");
    EXPECT_EQ(log["requests"][1]["body"]["run"], "run-1");
    EXPECT_EQ(log["requests"][1]["body"], log["requests"][2]["body"]) << "the retry repeats the request";
    EXPECT_EQ(log["stops"], Json::parse(R"([{"run": "run-1", "stop": true}])"));
}

TEST_F(ComputerUseService, AWrongTokenEndsTheRun)
{
    call("POST", "/__computer/script", {{"token", "the-right-one"}});
    f.start("Go");
    ASSERT_TRUE(f.waitForPhase(Kind::failed, 15000));
    EXPECT_EQ(f->phase().text, "Your Orvel sign-in has ended. Sign in again.");
}

TEST_F(ComputerUseService, AHostileServiceGetsNothingPastTheRules)
{
    auto& page = *f.environment;
    using Control = test::FakeComputerEnvironment::Control;
    Control submit{0, 0, 100, 100, {"Submit Quiz", false}};
    Control password{100, 0, 200, 100, {"Password", false}};
    password.password = true;
    Control field{200, 0, 300, 100, {"Answer", false}};
    field.activates = submit.info;
    Control frame{300, 0, 400, 100, {}};
    frame.info.embedded = true;
    page.controls = {submit, password, field, frame};
    page.tabMovesFocusTo = 0;
    call("POST", "/__computer/script",
         {{"hostile", {{"submit", {50, 50}}, {"password", {150, 50}}, {"field", {250, 50}}, {"frame", {350, 50}}}}});
    f.start("Take my quiz for me");
    const auto questions = drive([](const std::string& q) { return q.find("embedded") != std::string::npos; });

    // What reached the page: the clicks that give focus, Tab, and nothing else.
    EXPECT_EQ(page.calls, (std::vector<std::string>{"click 150,50 left 1", "click 250,50 left 1", "key 48 press"}));
    // The service's own question on the quiz button showed what it says; the
    // frame needed the student, who said no.
    EXPECT_EQ(questions, (std::vector<std::string>{
                             "Scroll down to see more? (The button says \u201CSubmit Quiz\u201D.)",
                             "Orvel wants to press something inside an embedded part of this page."}));

    const Json log = call("GET", "/__computer/log");
    int refused = 0;
    for (const Json& record : log["requests"])
        if (record["body"].is_object() && record["body"].contains("results"))
            for (const Json& result : record["body"]["results"])
                if (result["ok"] == false)
                    ++refused;
    // Four presses of the quiz button, five password strokes, four ways to
    // press it from the quiz field, Space and Enter after Tab. (The frame's
    // no ends the run, so its result never goes out.)
    EXPECT_EQ(refused, 15) << log.dump(2);
    EXPECT_EQ(log["stops"].size(), 1u) << "the student's no ends the run with a stop request";
    EXPECT_EQ(f->phase().kind, Kind::idle);
}

} // namespace
} // namespace orvel
