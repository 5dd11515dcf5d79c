// The network proxy with real WebKitGTK extension pages, the real host shim,
// the real cookie store and the stand-in service over HTTPS on loopback.
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Platform/Linux/WebKitCookieStore.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "OrvelCore/Shell/AppResources.h"
#include "support/Standin.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// The background worker named here is written as an empty script, so it adds no traffic of its
// own. With `script-src 'self'` an inline script in a page would not run, which is why the tests
// hand their code to the view instead of writing it into the page.
const char* const kManifest = R"({
  "manifest_version": 3, "name": "Test", "version": "1.0.0",
  "background": {"service_worker": "background.js"},
  "host_permissions": ["https://127.0.0.6/*"],
  "content_security_policy": {"extension_pages": "script-src 'self'; object-src 'self'"}
})";

// A bare document with no script: what happens in it comes from the code that the tests run there.
const char* const kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>page</title></head><body>page</body></html>)";

// Fetches in the page and describes the response as JSON.
const char* const kFetch = R"JS(
const response = await fetch(url, JSON.parse(init));
const body = await response.text();
const headers = {};
response.headers.forEach((value, name) => { headers[name] = value; });
return {status: response.status, url: response.url, redirected: response.redirected, headers,
        size: body.length, body: body.length > 4096 ? "" : body};
)JS";

class NetProxyWebTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { suite.start(); }
    static void TearDownTestSuite() { suite.stop(); }

    void SetUp() override
    {
        // Null without a display. The skip leaves `SetUp` at once, with the members below still
        // empty, and `TearDown` runs all the same.
        standin = suite.get();
        if (!standin)
            GTEST_SKIP() << "no display";
        standin->reset();
        test::writeFile(dir / "Extension" / "manifest.json", kManifest);
        test::writeFile(dir / "Extension" / "background.js", "");
        test::writeFile(dir / "Extension" / "page.html", kPage);
        ASSERT_TRUE(test::copyHostScripts(dir / "Host"));

        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web-data", dir / "web-cache"},
                                                      AppConfig::developmentTrust());
        // From here on each object is built on earlier ones: the store on the environment's
        // session, the jar on the store, the proxy on the jar, the runtime on factory and proxy.
        // The order can't be changed freely, and `TearDown` goes the other way.
        factory = std::make_unique<LinuxWebViewFactory>(*environment);
        store = std::make_unique<WebKitCookieStore>(
            webkit_network_session_get_cookie_manager(environment->networkSession()));
        jar = std::make_unique<CookieJar>(*store);
        proxy = std::make_unique<NetProxy>(*jar);
        proxy->userAgent = "OrvelTest/1.0";
        // The app session test depends on this hook: without it the body would leave as the page
        // wrote it.
        proxy->adjust = &ExtensionRuntime::adjustRequest;
        runtime = std::make_unique<ExtensionRuntime>(storage, defaults, *factory,
                                                     ExtensionRuntime::Resources{dir / "Extension", dir / "Host"},
                                                     nullptr, proxy.get());
        // Set this late because the runtime is built after the jar. The answer decides which hosts
        // may get cookies at all, as the foreign redirect test shows.
        jar->sites = [this](const Url& url) { return runtime->isCanvasRelated(url); };

        page = factory->makeWebView(runtime->extensionConfiguration("page"));
        // Bridge and registration come before the load, so the first document already finds the
        // host side in place.
        runtime->attachBridge(*page);
        runtime->addPage(*page);
        bool loaded = false;
        page->onLoadFinished = [&loaded] { loaded = true; };
        page->load("orvel-ext://extension/page.html");
        ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 20000));
        // The handler holds a reference to the local `loaded`. Left in place, a later navigation
        // would write to a variable that is gone.
        page->onLoadFinished = nullptr;
    }

    void TearDown() override
    {
        // Empty when `SetUp` skipped or failed early, and then there is no runtime to ask either.
        if (page)
            runtime->removePage(*page);
        page.reset();
        runtime.reset();
        // Let cancelled exchanges and cookie writes settle before the jar goes.
        test::pumpFor(50);
        proxy.reset();
        jar.reset();
        store.reset();
        factory.reset();
        environment.reset();
    }

    // Runs `body` as an async function in the page, so it may use `await` and `return`. The keys
    // of `arguments` are its variables: `{"url", ...}` is read as plain `url`. A script's failure
    // comes back in `error` and is left to the caller to judge; running out of time fails the test
    // and also returns an error.
    ScriptResult run(const std::string& body, Json arguments = Json::object(), int ms = 20000)
    {
        std::optional<ScriptResult> result;
        page->callAsyncFunction(body, arguments, ContentWorld::page, [&](ScriptResult r) { result = std::move(r); });
        EXPECT_TRUE(test::pumpUntil([&] { return result.has_value(); }, ms)) << body;
        return result.value_or(ScriptResult{std::nullopt, "timed out"});
    }

    // The page's fetch of `url` with `init`, as {status, url, redirected, headers, body}.
    Json fetch(const std::string& url, const Json& init = Json::object())
    {
        // `init` travels as JSON text and is parsed in the page, so it can hold only what JSON
        // can. An abort signal, for example, needs a script of its own.
        ScriptResult r = run(kFetch, {{"url", url}, {"init", init.dump()}});
        EXPECT_FALSE(r.error) << url << ": " << r.error.value_or("");
        // After an error the caller gets an empty object, so `answer["status"]` is null and fails
        // its comparison instead of throwing.
        return r.value.value_or(Json::object());
    }

    // The Cookie header the jar would send to `url`, or nothing if it has none for it.
    std::optional<std::string> jarHeader(const std::string& url)
    {
        std::optional<std::string> value;
        bool done = false;
        // The coroutine uses its captures through `ask`, so `ask`, `value` and `done` must outlive
        // it; the pump below holds them here until it is done. The address is taken by value and
        // lives in the coroutine itself.
        auto ask = [&](Url u) -> Task<void> {
            value = co_await jar->header(u);
            done = true;
        };
        spawnNow(ask(*Url::parse(url)));
        EXPECT_TRUE(test::pumpUntil([&] { return done; }, 5000));
        return value;
    }

    // Puts a cookie straight into the store, past the proxy, and then tells the jar. The value is
    // fixed, so a cookie named `before` is sent as `before=1`. The assertion inside leaves only
    // this helper, not the calling test.
    void addCookie(const std::string& name, const std::string& host)
    {
        Cookie cookie;
        cookie.name = name;
        cookie.value = "1";
        cookie.domain = host;
        cookie.path = "/";
        bool done = false;
        store->add(cookie, [&] { done = true; });
        ASSERT_TRUE(test::pumpUntil([&] { return done; }, 5000));
        jar->cookiesDidChange();
    }

    // Waits, pumping the main loop, until the stand-in has seen `count`
    // requests that pass `filter`.
    bool seen(const Json& filter, size_t count = 1)
    {
        // A request counts once it has arrived, even if its answer is still held back. That lets
        // the tests below act in the middle of an exchange.
        return test::pumpUntil([&] { return standin->requests(filter).size() >= count; }, 10000);
    }

    std::string canvas(const std::string& path) const { return standin->canvasOrigin() + path; }
    static std::string host(const std::string& origin) { return Url::parse(origin)->host(); }

    static test::SuiteStandin suite;
    // Owned by `suite`; the tests only borrow it.
    test::Standin* standin = nullptr;

    // Declared before the web objects and so destroyed after them: their data directories lie
    // inside it.
    test::TempDir dir;
    ExtensionStorage storage{std::nullopt, std::nullopt};
    Settings defaults;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<LinuxWebViewFactory> factory;
    std::unique_ptr<WebKitCookieStore> store;
    std::unique_ptr<CookieJar> jar;
    std::unique_ptr<NetProxy> proxy;
    std::unique_ptr<ExtensionRuntime> runtime;
    std::unique_ptr<WebView> page;
};

test::SuiteStandin NetProxyWebTest::suite;

} // namespace

TEST_F(NetProxyWebTest, PageGetsTheRealStatusHeadersAndBody)
{
    // The script matches the path alone; the query `?q=1` of the request plays no part. A 404 is
    // still an answer, so the page's `fetch` resolves and doesn't fail.
    standin->script({{"origin", "canvas"},
                     {"path", "/missing"},
                     {"status", 404},
                     {"headers", {{"Content-Type", "text/plain"}, {"X-Thing", "yes"}, {"X-Accent", "caf\u00e9"}}},
                     {"setCookies", {"leak=1; Path=/"}},
                     {"body", "not here"}});
    Json answer = fetch(canvas("/missing?q=1"), {{"headers", {{"Referer", "https://evil.example/"},
                                                               {"X-Custom", "kept"}}}});
    EXPECT_EQ(answer["status"], 404);
    EXPECT_EQ(answer["body"], "not here");
    EXPECT_EQ(answer["url"], canvas("/missing?q=1"));
    EXPECT_EQ(answer["redirected"], false);
    EXPECT_EQ(answer["headers"].value("x-thing", ""), "yes");
    EXPECT_EQ(answer["headers"].value("content-type", ""), "text/plain");
    // None of these may show in the page: the cookie, the value with a letter outside ASCII, and
    // the proxy's own `x-orvel-` names, whose facts the page reads from `status`, `url` and
    // `redirected`.
    for (const char* absent : {"set-cookie", "x-accent", "x-orvel-status", "x-orvel-url", "x-orvel-redirected"})
        EXPECT_FALSE(answer["headers"].contains(absent)) << absent;

    // This local hides the fixture's `seen()` for the rest of the test.
    Json seen = standin->requests({{"origin", "canvas"}, {"path", "/missing"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::Standin::header(seen[0], "User-Agent"), "OrvelTest/1.0");
    EXPECT_EQ(test::Standin::header(seen[0], "X-Custom"), "kept");
    EXPECT_FALSE(test::Standin::header(seen[0], "Cookie"));
    EXPECT_FALSE(test::Standin::header(seen[0], "Origin"));
    // The page did set a Referer, unlike the cookie and the origin; it must be dropped while
    // `X-Custom` passes.
    EXPECT_FALSE(test::Standin::header(seen[0], "Referer"));
    // Without credentials "include" the response's cookie is not stored.
    test::pumpFor(100);
    EXPECT_FALSE(jarHeader(canvas("/")));
}

TEST_F(NetProxyWebTest, LongBodyStreamsThroughWhole)
{
    // Above 4096 characters `kFetch` returns an empty `body`, so only the length is compared and
    // three million characters need not come back through the script call.
    Json answer = fetch(canvas("/bytes/3000000?chunk=65536"));
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["size"], 3000000);
    EXPECT_EQ(proxy->activeExchanges(), 0u);
}

TEST_F(NetProxyWebTest, CredentialsIncludeSendsAndStoresCookiesAtEveryHop)
{
    addCookie("before", host(standin->canvasOrigin()));
    // One entry scripts the whole chain: `/start` redirects to `/next` and sets `hop`, then
    // `/next` gives the body and sets `final`. The cookies thus end as `before=1` on the first
    // request, `before=1` with `hop=1` on the second, and `final=2` in the jar afterwards.
    standin->script({{"origin", "canvas"},
                     {"path", "/start"},
                     {"redirect", Json::array({{{"location", "/next"}, {"setCookies", {"hop=1; Path=/; Secure"}}}})},
                     {"setCookies", {"final=2; Path=/"}},
                     {"body", "done"}});
    Json answer = fetch(canvas("/start"), {{"credentials", "include"}});
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["body"], "done");
    EXPECT_EQ(answer["redirected"], true);
    EXPECT_EQ(answer["url"], canvas("/next"));

    Json first = standin->requests({{"origin", "canvas"}, {"path", "/start"}});
    Json second = standin->requests({{"origin", "canvas"}, {"path", "/next"}});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(test::Standin::header(first[0], "Cookie"), "before=1");
    // The second hop carries the cookie that the first hop's answer set.
    auto next = test::Standin::header(second[0], "Cookie").value_or("");
    // Looked up one by one, because the order of two cookies in the header is not part of the
    // rule.
    EXPECT_NE(next.find("before=1"), std::string::npos) << next;
    EXPECT_NE(next.find("hop=1"), std::string::npos) << next;

    // The final answer's cookie is stored beside the answer.
    EXPECT_TRUE(test::pumpUntil([&] { return jarHeader(canvas("/")).value_or("").find("final=2") != std::string::npos; },
                                5000));
}

TEST_F(NetProxyWebTest, RedirectToAForeignHostCarriesNoCanvasCookiesNorAuthorization)
{
    addCookie("canvas_session", host(standin->canvasOrigin()));
    // This cookie does belong to the foreign host. Without it the test would show only that Canvas
    // cookies stay home, not that the host gets none.
    addCookie("foreign_own", host(standin->foreignOrigin()));
    standin->script({{"origin", "canvas"},
                     {"path", "/away"},
                     {"redirect", Json::array({standin->foreignOrigin() + "/land"})},
                     {"body", "landed"}});
    Json answer = fetch(canvas("/away"),
                        {{"credentials", "include"}, {"headers", {{"Authorization", "Bearer secret"}}}});
    EXPECT_EQ(answer["body"], "landed");
    EXPECT_EQ(answer["url"], standin->foreignOrigin() + "/land");
    EXPECT_EQ(answer["redirected"], true);

    Json away = standin->requests({{"origin", "canvas"}, {"path", "/away"}});
    Json land = standin->requests({{"origin", "foreign"}, {"path", "/land"}});
    ASSERT_EQ(away.size(), 1u);
    ASSERT_EQ(land.size(), 1u);
    EXPECT_EQ(test::Standin::header(away[0], "Cookie"), "canvas_session=1");
    // The header does leave on the first hop, so its absence on the second is the redirect's
    // doing.
    EXPECT_EQ(test::Standin::header(away[0], "Authorization"), "Bearer secret");
    // The foreign host is none of the extension's sites: no cookie at all.
    EXPECT_FALSE(test::Standin::header(land[0], "Cookie"));
    EXPECT_FALSE(test::Standin::header(land[0], "Authorization"));
}

TEST_F(NetProxyWebTest, RedirectModesManualAndError)
{
    // Scripted as a plain 301 with a Location header, so the redirect mode alone decides whether
    // anyone goes to `/elsewhere`.
    standin->script({{"origin", "canvas"}, {"path", "/moved"}, {"status", 301},
                     {"headers", {{"Location", "/elsewhere"}}}, {"body", "moved"}});
    // In an ordinary browser fetch, "manual" gives an opaque response with status 0 and no
    // headers. Here the page can read the 301 and its Location.
    Json manual = fetch(canvas("/moved"), {{"redirect", "manual"}});
    // The shim rebuilds an ordinary response from the proxy's headers.
    EXPECT_EQ(manual["status"], 301);
    EXPECT_EQ(manual["headers"].value("location", ""), "/elsewhere");
    EXPECT_EQ(manual["redirected"], false);
    EXPECT_EQ(manual["url"], canvas("/moved"));

    // Goes through `run`, since `fetch` would fail the test on the very error expected here.
    ScriptResult refused = run(kFetch, {{"url", canvas("/moved")}, {"init", R"({"redirect":"error"})"}});
    EXPECT_TRUE(refused.error);
    // Covers both modes above: neither followed the redirect.
    EXPECT_EQ(standin->requests({{"origin", "canvas"}, {"path", "/elsewhere"}}).size(), 0u);
}

TEST_F(NetProxyWebTest, AddressesOffTheSecureWebAreRefusedUnsent)
{
    // The same host as the allowed pages use; only the scheme differs.
    const std::string plain = "http://" + host(standin->canvasOrigin()) + "/plain";
    ScriptResult r = run(kFetch, {{"url", plain}, {"init", "{}"}});
    EXPECT_TRUE(r.error);
    EXPECT_EQ(standin->requests().size(), 0u);
    EXPECT_EQ(proxy->activeExchanges(), 0u);
}

TEST_F(NetProxyWebTest, StoppedPageCancelsItsExchange)
{
    standin->script({{"origin", "canvas"}, {"path", "/slow"}, {"delay", 8}, {"body", "late"}});
    // The script returns without awaiting its `fetch`; otherwise `run` would block until the slow
    // answer. The outcome is kept on `window`, where a later call can read it.
    ScriptResult started = run(R"JS(
window.outcome = "pending";
fetch(url).then(r => r.text()).then(t => { window.outcome = "answered " + t; },
                                    e => { window.outcome = "failed"; });
return true;
)JS", {{"url", canvas("/slow")}});
    ASSERT_FALSE(started.error) << *started.error;
    ASSERT_TRUE(seen({{"origin", "canvas"}, {"path", "/slow"}}));
    // Must hold before the stop, or the zero after it would prove nothing.
    ASSERT_EQ(proxy->activeExchanges(), 1u);

    proxy->stopRequestsOf(page->id());
    // Checked with no pumping in between: the exchange is dropped within the call itself. The page
    // hears of it later, hence the wait below.
    EXPECT_EQ(proxy->activeExchanges(), 0u);
    std::string outcome;
    ASSERT_TRUE(test::pumpUntil([&] {
        outcome = run("return window.outcome;").value.value_or(Json("")).get<std::string>();
        return outcome != "pending";
    }, 4000)) << "the stopped request was still waiting";
    EXPECT_EQ(outcome, "failed");
}

TEST_F(NetProxyWebTest, ASlowFetchEndsWhenItsPageLoadsANewDocument)
{
    standin->script({{"origin", "canvas"}, {"path", "/slow"}, {"delay", 8}, {"body", "late"}});
    ScriptResult started = run(R"JS(
fetch(url).then(r => r.text()).then(t => { document.title = "answered"; }, e => { document.title = "failed"; });
return true;
)JS", {{"url", canvas("/slow")}});
    ASSERT_FALSE(started.error) << *started.error;
    ASSERT_TRUE(seen({{"origin", "canvas"}, {"path", "/slow"}}));
    ASSERT_EQ(proxy->activeExchanges(), 1u);

    // The page goes to another of the extension's pages (a link, a
    // redirect): the old document's request ends with it, without waiting
    // for the view to go away.
    bool loaded = false;
    page->onLoadFinished = [&loaded] { loaded = true; };
    // The query makes this a new document; a mere `#` fragment would keep the old one, with its
    // request.
    run("location.href = 'orvel-ext://extension/page.html?next'; return true;");
    ASSERT_TRUE(test::pumpUntil([&] { return loaded; }, 10000));
    page->onLoadFinished = nullptr;
    // Asked of the proxy, because the old document's script is gone and can't report how its
    // request ended.
    EXPECT_TRUE(test::pumpUntil([&] { return proxy->activeExchanges() == 0; }, 2000))
        << "the old document's request is still running";
}

TEST_F(NetProxyWebTest, AbortedFetchEndsItsExchangeOnly)
{
    standin->script({{"origin", "canvas"}, {"path", "/slow"}, {"delay", 8}, {"body", "late"}});
    standin->script({{"origin", "canvas"}, {"path", "/other"}, {"delay", 1}, {"body", "other"}});
    // `controller` and `outcomes` are set on `window`, so the later calls reach them by their bare
    // names.
    ScriptResult started = run(R"JS(
window.controller = new AbortController();
window.outcomes = {};
fetch(slow, {signal: controller.signal}).then(r => r.text()).then(
    t => { outcomes.slow = t; }, e => { outcomes.slow = e.name; });
fetch(other).then(r => r.text()).then(t => { outcomes.other = t; }, e => { outcomes.other = "failed"; });
return true;
)JS", {{"slow", canvas("/slow")}, {"other", canvas("/other")}});
    ASSERT_FALSE(started.error) << *started.error;
    // The filter names no path, so this waits until both requests have arrived.
    ASSERT_TRUE(seen({{"origin", "canvas"}}, 2));
    run("controller.abort(); return true;");
    // At most one, not exactly one: the other request may already have finished by then.
    ASSERT_TRUE(test::pumpUntil([&] { return proxy->activeExchanges() <= 1; }, 3000));
    Json outcomes;
    ASSERT_TRUE(test::pumpUntil([&] {
        outcomes = run("return window.outcomes;").value.value_or(Json::object());
        return outcomes.contains("slow") && outcomes.contains("other");
    }, 5000)) << outcomes.dump();
    // The error's name matters: the page must be able to tell its own abort from a failed request.
    EXPECT_EQ(outcomes["slow"], "AbortError");
    EXPECT_EQ(outcomes["other"], "other");
}

TEST_F(NetProxyWebTest, AppSessionRequestLeavesWithTheProgramsDetails)
{
    const std::string session = AppConfig::appSessionURL().text();
    ASSERT_EQ(session.rfind(standin->apiOrigin(), 0), 0u) << session;
    standin->script({{"origin", "api"}, {"path", "/university/api/auth/app/session"}, {"json", {{"ok", true}}}});
    // The page says `"platform":"web"` and names neither build nor device. What arrives keeps the
    // token `t`, has the program's platform in place of `web`, and gains `appBuild` and
    // `deviceName`.
    Json answer = fetch(session, {{"method", "post"},
                                  {"headers", {{"Content-Type", "application/json"}}},
                                  {"body", R"({"token":"t","platform":"web"})"},
                                  {"credentials", "include"}});
    EXPECT_EQ(answer["status"], 200);
    Json seen = standin->requests({{"origin", "api"}, {"path", "/university/api/auth/app/session"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    Json body = Json::parse(seen[0].value("bodyText", "null"));
    EXPECT_EQ(body.value("token", ""), "t");
    EXPECT_EQ(body.value("platform", ""), AppConfig::platformName);
    EXPECT_EQ(body.value("appBuild", ""), AppConfig::build());
    EXPECT_EQ(body.value("deviceName", ""), AppConfig::deviceName);
    EXPECT_EQ(test::Standin::header(seen[0], "Content-Type"), "application/json");
    // The service's own API gets no cookies from the jar.
    EXPECT_FALSE(test::Standin::header(seen[0], "Cookie"));
}

TEST_F(NetProxyWebTest, StopAfterTheHeadEndsTheStreamingBody)
{
    // The head is awaited, the body is not: an inner async function reads on after the script has
    // returned the status. At 65536 bytes a chunk, 4000000 bytes make 62 chunks with pauses, so
    // the body is still under way when the stop comes.
    ScriptResult started = run(R"JS(
window.progress = {bytes: 0, outcome: "pending"};
const response = await fetch(url);
const reader = response.body.getReader();
(async () => {
  try {
    for (;;) {
      const {done, value} = await reader.read();
      if (done) { progress.outcome = "complete"; return; }
      progress.bytes += value.length;
    }
  } catch (e) { progress.outcome = "failed"; }
})();
return response.status;
)JS", {{"url", canvas("/bytes/4000000?chunk=65536&pause=0.2")}});
    ASSERT_FALSE(started.error) << *started.error;
    ASSERT_EQ(proxy->activeExchanges(), 1u);
    Json progress;
    ASSERT_TRUE(test::pumpUntil([&] {
        progress = run("return window.progress;").value.value_or(Json::object());
        // Some bytes must have reached the page first, so that the stop falls within the body and
        // not before it.
        return progress.value("bytes", 0) > 0;
    }, 5000));
    proxy->stopRequestsOf(page->id());
    EXPECT_EQ(proxy->activeExchanges(), 0u);
    ASSERT_TRUE(test::pumpUntil([&] {
        progress = run("return window.progress;").value.value_or(Json::object());
        return progress.value("outcome", "") != "pending";
    }, 5000)) << progress.dump();
    // The reader has to fail, not report `done`: a body cut short would otherwise look complete to
    // the page.
    EXPECT_EQ(progress["outcome"], "failed") << progress.dump();
    EXPECT_LT(progress.value("bytes", 0), 4000000);
}
