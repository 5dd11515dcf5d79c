// The network proxy's reading of request descriptions and its header rules.
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "support/FakeCookieStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {

SchemeRequest withDescription(const std::optional<std::string>& description)
{
    SchemeRequest request;
    request.url = "orvel-ext://extension/__net/1";
    request.method = "POST";
    if (description)
        request.headers.emplace_back("X-Orvel-Request", *description);
    return request;
}

} // namespace

TEST(NetProxyDescription, RefusesWhatIsNotAnHttpsRequest)
{
    const std::optional<std::string> refused[] = {
        std::nullopt,
        "",
        "not json",
        "[\"https://school.edu/\"]",
        "{}",
        R"({"url": 5})",
        R"({"url": "school.edu/x"})",
        R"({"url": "http://school.edu/"})",
        R"({"url": "HTTPS://school.edu/"})",
        R"({"url": "file:///etc/passwd"})",
        R"({"url": "orvel-ext://extension/x"})",
        R"({"url": "https:///nohost"})",
        R"({"url": "https://school.edu/", "method": "GET\r\nX-Injected: 1"})",
        R"({"url": "https://school.edu/", "method": ""})",
    };
    for (const auto& text : refused)
        EXPECT_FALSE(NetProxy::readDescription(withDescription(text))) << text.value_or("(none)");
}

TEST(NetProxyDescription, ReadsMembersWithTheirDefaults)
{
    auto plain = NetProxy::readDescription(withDescription(R"({"url": "https://school.edu/a?b=1"})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->url.text(), "https://school.edu/a?b=1");
    EXPECT_EQ(plain->method, "GET");
    EXPECT_TRUE(plain->headers.empty());
    EXPECT_FALSE(plain->sendsCookies);
    EXPECT_EQ(plain->redirectMode, "follow");

    auto full = NetProxy::readDescription(withDescription(
        R"({"url": "https://school.edu/", "method": "post", "credentials": "include", "redirect": "manual",
            "id": "r7", "extra": true, "headers": {"Accept": "application/json"}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->method, "POST");
    EXPECT_TRUE(full->sendsCookies);
    EXPECT_EQ(full->redirectMode, "manual");
    EXPECT_EQ(full->requestID, "r7");
    EXPECT_EQ(full->headers, (HeaderList{{"Accept", "application/json"}}));

    for (const char* credentials : {"same-origin", "omit", "INCLUDE", "true"}) {
        auto other = NetProxy::readDescription(withDescription(
            std::string(R"({"url": "https://school.edu/", "credentials": ")") + credentials + "\"}"));
        ASSERT_TRUE(other);
        EXPECT_FALSE(other->sendsCookies) << credentials;
    }
}

TEST(NetProxyHeaders, RequestHeadersDropTheProxysOwnAndUnsafeOnes)
{
    Json headers = {
        {"Cookie", "a=1"},          {"ORIGIN", "https://evil"},    {"referer", "x"},      {"User-Agent", "me"},
        {"Host", "other"},          {"content-length", "5"},       {"Accept-Encoding", "br"}, {"TE", "trailers"},
        {"x-orvel-request", "{}"},  {"Connection", "close"},       {"Authorization", "Bearer t"},
        {"Content-Type", "text/plain"}, {"X-Evil", "a\r\nCookie: b=2"}, {"Bad Name", "x"},
    };
    EXPECT_EQ(NetProxy::requestHeaders(headers),
              (HeaderList{{"Authorization", "Bearer t"}, {"Content-Type", "text/plain"}}));

    // One value that is not text: none of them is used.
    EXPECT_TRUE(NetProxy::requestHeaders(Json{{"Accept", "a"}, {"X-Count", 3}}).empty());
    EXPECT_TRUE(NetProxy::requestHeaders(Json::array({"Accept", "a"})).empty());
    EXPECT_TRUE(NetProxy::requestHeaders(Json("Accept: a")).empty());

    for (const char* name : {"cookie", "cookie2", "host", "content-length", "connection", "origin", "referer",
                             "user-agent", "accept-encoding", "keep-alive", "transfer-encoding", "upgrade", "te",
                             "x-orvel-request"})
        EXPECT_TRUE(NetProxy::isDroppedRequestHeader(name)) << name;
    EXPECT_FALSE(NetProxy::isDroppedRequestHeader("authorization"));
}

TEST(NetProxyHeaders, AnswerCarriesTheRealStatusAndNeverACookie)
{
    HeaderList real = {
        {"Content-Type", "text/html"}, {"Set-Cookie", "a=1"},        {"set-cookie2", "b"},
        {"Content-Encoding", "gzip"},  {"Content-Length", "10"},     {"Transfer-Encoding", "chunked"},
        {"Connection", "keep-alive"},  {"X-Name", "caf\xc3\xa9"},    {"Location", "/next"},
        {"X-Orvel-Status", "200"},     {"cache-control", "max-age=60"}, {"ETag", "\"1\""},
    };
    EXPECT_EQ(NetProxy::answerHeaders(real, 404, "https://school.edu/missing", true),
              (HeaderList{{"Content-Type", "text/html"},
                          {"Location", "/next"},
                          {"ETag", "\"1\""},
                          {"x-orvel-status", "404"},
                          {"x-orvel-url", "https://school.edu/missing"},
                          {"x-orvel-redirected", "1"},
                          {"Cache-Control", "no-store"}}));
    EXPECT_EQ(NetProxy::answerHeaders({}, 200, "", false),
              (HeaderList{{"x-orvel-status", "200"}, {"x-orvel-url", ""}, {"x-orvel-redirected", "0"},
                          {"Cache-Control", "no-store"}}));
}

TEST(NetProxyRedirects, MethodAndBodyFollowFetchRules)
{
    struct Case {
        int status;
        const char* method;
        const char* next;
        bool keepsBody;
    } cases[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {303, "POST", "GET", false},
        {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},
        {308, "PUT", "PUT", true},   {301, "GET", "GET", false},   {302, "DELETE", "DELETE", true},
    };
    for (const auto& c : cases) {
        auto hop = NetProxy::redirectHop(c.status, c.method);
        EXPECT_EQ(hop.method, c.next) << c.status << " " << c.method;
        EXPECT_EQ(hop.keepsBody, c.keepsBody) << c.status << " " << c.method;
    }
}

TEST(NetProxyRedirects, AuthorizationStaysOnlyOnTheFirstSite)
{
    struct Case {
        const char* first;
        const char* next;
        bool crosses;
    } cases[] = {
        {"https://school.edu/a", "https://school.edu/b", false},
        {"https://school.edu/a", "https://school.edu:8443/b", false}, // the port is not part of the test
        {"https://school.edu/a", "http://school.edu/a", true},
        {"https://school.edu/a", "https://sso.school.edu/a", true},
        {"https://127.0.0.4:1/a", "https://127.0.0.5:1/a", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetProxy::crossesSite(*Url::parse(c.first), *Url::parse(c.next)), c.crosses)
            << c.first << " -> " << c.next;
}

TEST(NetProxyUserAgent, DefaultNamesTheProgramAndItsVersion)
{
    const std::string agent = NetProxy::defaultUserAgent();
    EXPECT_EQ(agent.rfind("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Orvel/", 0),
              0u);
    EXPECT_GT(agent.size(), std::string("... Orvel/").size());
}

namespace {

// A page's request whose body the engine has not delivered yet.
struct StalledTask : SchemeTask {
    explicit StalledTask(SchemeRequest r, std::shared_ptr<int> events) : request_(std::move(r)), events_(std::move(events)) {}
    ~StalledTask() override { *events_ += 100; }
    const SchemeRequest& request() const override { return request_; }
    void readBody(std::function<void(std::optional<std::string>)> done) override { *pendingBody = std::move(done); }
    void respond(const SchemeResponse&) override { ++*events_; }
    void respondStreaming(int, const HeaderList&, GInputStream*) override { ++*events_; }
    void fail(const SchemeError&) override { ++*events_; }
    SchemeRequest request_;
    std::shared_ptr<int> events_;
    std::shared_ptr<std::function<void(std::optional<std::string>)>> pendingBody =
        std::make_shared<std::function<void(std::optional<std::string>)>>();
};

} // namespace

TEST(NetProxyStop, AStopWhileTheBodyIsReadEndsTheExchange)
{
    test::FakeCookieStore cookies;
    CookieJar jar(cookies);
    NetProxy proxy(jar);
    auto events = std::make_shared<int>(0);
    SchemeRequest request = withDescription(R"({"url":"https://127.0.0.9:9/form","method":"POST"})");
    request.extensionView = 7;
    auto task = std::make_unique<StalledTask>(request, events);
    auto pendingBody = task->pendingBody;
    proxy.start(std::move(task));
    test::pumpFor(10);
    ASSERT_EQ(proxy.activeExchanges(), 1u);
    ASSERT_TRUE(*pendingBody) << "the proxy is reading the body";

    // The page commits a new document: its request is dropped unanswered
    // and nothing is left waiting (the sanitizer run sees any leak).
    proxy.stopRequestsOf(7);
    EXPECT_EQ(proxy.activeExchanges(), 0u);
    test::pumpFor(20);
    EXPECT_EQ(*events, 100) << "dropped, never answered";
    // A body that still turns up afterwards is ignored: nothing is sent.
    (*pendingBody)(std::string("a=1"));
    test::pumpFor(20);
    EXPECT_EQ(proxy.activeExchanges(), 0u);
}
