// The study-context upload over HTTPS against the stand-in service: what
// goes out, and which answers give a context id.
#include "OrvelCore/Foundation/Http.h"
#include "OrvelCore/ScreenContext/ScreenContextController.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/Standin.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;
using namespace orvel::test;
using std::chrono::milliseconds;

namespace {

class StudyContextTest : public ::testing::Test {
protected:
    // The order matters. The origins are known once the service runs, the environment must be set
    // before AppConfig reads it again, and the client takes its CA file from the reloaded
    // configuration.
    void SetUp() override
    {
        standin.start();
        env = standin.applyEnv();
        AppConfig::reloadForTesting();
        http = std::make_unique<SoupHttpClient>(AppConfig::trustedCertificateFile());
    }
    void TearDown() override
    {
        http.reset();
        env.clear();
        AppConfig::reloadForTesting();
    }
    // Runs one upload to its end and returns the id, or nullopt if there was none. The reading and
    // prompt are fixed; a test varies only the token, where nullopt means signed out, and the time
    // limit.
    std::optional<std::string> upload(std::optional<std::string> token = std::string("tok-1"),
                                      milliseconds timeout = milliseconds(8000))
    {
        ScreenReading reading;
        reading.appName = "Preview";
        reading.windowTitle = "Bio.pdf";
        reading.url = Url::parse("https://canvas.example.edu/courses/1");
        reading.selectedText = "chlorophyll";
        reading.text = "Photosynthesis converts light into chemical energy.";
        std::optional<std::string> id;
        // The lambda is a coroutine and captures nothing, because it is a temporary that is gone
        // before the task finishes. Values are passed as parameters, which live in the coroutine
        // frame; the client and id are references that outlast the wait below.
        auto task = [](HttpClient& h, ScreenReading r, std::optional<std::string> t, milliseconds limit,
                       std::optional<std::string>& out) -> Task<void> {
            out = co_await ScreenContextController::createContext(h, r, std::string("quiz"),
                                                                  "Quiz me on chlorophyll (from Preview)",
                                                                  "chlorophyll", t, limit);
        }(*http, reading, token, timeout, id);
        // The 20 s limit lies well above the default upload limit of 8 s, so the upload's own
        // time-out comes first.
        EXPECT_TRUE(runUntilDone(task, milliseconds(20000)));
        return id;
    }

    Standin standin;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    std::unique_ptr<SoupHttpClient> http;
};

TEST_F(StudyContextTest, AGoodUploadGivesTheServicesIdAndSendsTheBodyWithTheToken)
{
    auto id = upload();
    ASSERT_TRUE(id);
    EXPECT_TRUE(ScreenContextController::isContextID(*id)) << *id;
    Json seen = standin.requests({{"origin", "api"}, {"path", "/university/api/ask/context"}});
    ASSERT_EQ(seen.size(), 1u);
    const Json& record = seen[0];
    EXPECT_EQ(record["method"], "POST");
    EXPECT_EQ(Standin::header(record, "Authorization"), "Bearer tok-1");
    EXPECT_EQ(Standin::header(record, "Accept"), "application/json");
    EXPECT_EQ(Standin::header(record, "Content-Type"), "application/json");
    Json body = Json::parse(record["bodyText"].get<std::string>());
    EXPECT_EQ(body["source"], "web");
    // Compares the whole object, so an extra key would fail. The title is the window's title, not
    // the application's name.
    EXPECT_EQ(body["item"], Json({{"kind", "page"}, {"title", "Bio.pdf"}, {"url", "https://canvas.example.edu/courses/1"}}));
    EXPECT_EQ(body["topic"], "chlorophyll");
    EXPECT_EQ(body["highlight"], "chlorophyll");
    EXPECT_EQ(body["mode"], "quiz");
}

TEST_F(StudyContextTest, OtherAnswersGiveNoIdAndOnlyTransportOrParseFailuresAreLogged)
{
    const std::string path = "/university/api/ask/context";
    struct Case {
        const char* name;
        Json script;
        bool logged;
    } cases[] = {
        {"201", {{"origin", "api"}, {"path", path}, {"status", 201}, {"json", {{"id", "sc_0123456789abcdef01234567"}}}, {"times", 1}}, false},
        {"garbage", {{"origin", "api"}, {"path", path}, {"body", "<html>oops</html>"}, {"times", 1}}, true},
        {"bad id", {{"origin", "api"}, {"path", path}, {"json", {{"id", "sc_0123"}}}, {"times", 1}}, false},
        {"500", {{"origin", "api"}, {"path", path}, {"status", 500}, {"json", {{"error", "down"}}}, {"times", 1}}, false},
    };
    // Each script answers once and is used up by its own upload, so it cannot answer for the next
    // case. The 201 reply carries a full-length id to show that the status alone rules it out.
    for (const auto& c : cases) {
        standin.script(c.script);
        std::optional<std::string> id;
        std::string log = captureStderr([&] { id = upload(); });
        EXPECT_FALSE(id) << c.name;
        // Compares two booleans, so a warning that appears where none is expected fails just like
        // a missing one. The token must stay out of the log in either case.
        EXPECT_EQ(log.find("[Orvel] warn: Study context not saved: ") != std::string::npos, c.logged) << c.name << log;
        EXPECT_EQ(log.find("tok-1"), std::string::npos) << c.name;
    }
}

TEST_F(StudyContextTest, AStallPastTheTimeOutGivesNoIdAndAWarning)
{
    // The delayed reply would carry an id, so an empty result comes from the limit and not from
    // the content.
    standin.script({{"origin", "api"}, {"path", "/university/api/ask/context"}, {"delay", 3}, {"times", 1},
                    {"json", {{"id", "sc_0123456789abcdef01234567"}}}});
    std::optional<std::string> id;
    const auto started = std::chrono::steady_clock::now();
    std::string log = captureStderr([&] { id = upload(std::string("tok-1"), milliseconds(300)); });
    EXPECT_FALSE(id);
    // The limit is 300 ms and the reply is held for 3 s. Finishing within 2.5 s shows that the
    // upload gave up instead of waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    EXPECT_NE(log.find("[Orvel] warn: Study context not saved: "), std::string::npos) << log;
}

TEST_F(StudyContextTest, WithoutATokenNothingGoesOut)
{
    // A missing token is an ordinary state, not a failure: no id, no warning and no request at all
    // to the api origin.
    std::string log = captureStderr([&] { EXPECT_FALSE(upload(std::nullopt)); });
    EXPECT_EQ(log, "");
    EXPECT_TRUE(standin.requests({{"origin", "api"}}).empty());
}

} // namespace
