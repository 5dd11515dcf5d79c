/*
 * Loads pages in real WebKit views to check how an extension's files, host files and network
 * requests are served over a custom scheme, and how development certificates come to be trusted.
 * The first fixture writes files to a temporary folder, builds an environment and installs a
 * handler in it. Tests then make a view, load a page and pump the main loop until the load, a
 * script result or the title arrives. Network requests end in a proxy double whose recorded tasks
 * and stops the tests read back. The second fixture adds a local HTTPS server, which must be
 * serving before the settings that name it are read.
 */
#include "OrvelCore/ExtensionHost/ExtensionSchemeHandler.h"
#include "OrvelCore/Platform/Linux/WebEnvironment.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/BodyStreams.h"
#include "support/TestSupport.h"
#include "support/WebTestSupport.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstring>
#include <fstream>
#include <functional>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// The fetch test compares this text word for word with the header the page receives, so a change
// here needs the same change there.
const char* const kPolicy = "script-src 'self'; object-src 'self'";

// A page whose inline script must be blocked by the policy, and whose own
// script reports through the title whether the inline one ran.
const char* const kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title>
<script>window.inlineRan = true;</script>
<script src="page.js"></script>
</head><body>page</body></html>)";
// Keep double quotes and backslashes out of this script: the fetch test pastes it unescaped into
// the JSON text it expects.
const char* const kPageScript = R"(document.title = 'page.js ran; inline ' + (window.inlineRan ? 'ran' : 'blocked');)";

// Stands in for the network proxy: answers each request with what it saw.
struct EchoProxy : NetHandoff {
    // Takes ownership and then picks one of three outcomes: drop the task, answer at once from
    // `body`, or read the request body and echo it. Dropping is tested first, so it wins even when
    // `body` is set.
    void start(std::unique_ptr<SchemeTask> task) override
    {
        // Taken before the move, because `task` is empty afterwards. The pointer stays good while
        // `tasks` holds the object.
        SchemeTask* raw = task.get();
        tasks.push_back(std::move(task));
        if (dropUnanswered) {
            // Destroys the task with no answer given. The page's fetch is expected to fail at this
            // point rather than wait.
            tasks.pop_back();
            return;
        }
        if (body) {
            GInputStream* stream = body();
            raw->respondStreaming(200, {{"x-orvel-status", "200"}}, stream);
            g_object_unref(stream);
            return;
        }
        // The callback may run after start has returned, so it captures the raw pointer and relies
        // on `tasks` to keep the object alive. Its `body` parameter hides the member of the same
        // name. A GET without the header or a body gives "GET|-|(no body)".
        raw->readBody([raw](std::optional<std::string> body) {
            const SchemeRequest& request = raw->request();
            std::string text = request.method + "|" + request.header("x-orvel-request").value_or("-") + "|" +
                               body.value_or("(no body)");
            // g_bytes_new copies the text, so the stream stays readable after the local string is
            // gone.
            GBytes* bytes = g_bytes_new(text.data(), text.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            // The two statuses differ, so a test can tell the answer's own 200 from the 201
            // carried in the header.
            raw->respondStreaming(200, {{"x-orvel-status", "201"}, {"Content-Type", "text/plain"}}, stream);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        });
    }
    // Keeps order and repeats, so two stops of view 9 show as {9, 9}.
    void stopRequestsOf(uint64_t view) override { stopped.push_back(view); }

    bool dropUnanswered = false;
    // When set, every request is answered at once with this body.
    std::function<GInputStream*()> body;
    // Answered tasks stay here until the proxy is destroyed, so tests can inspect their requests
    // later. Dropped ones are not counted.
    std::vector<std::unique_ptr<SchemeTask>> tasks;
    std::vector<uint64_t> stopped;
};

// Filled by the two signal handlers below while load() pumps. WebKit sends the finished event
// after a failure too, so waiting for `finished` covers both outcomes.
struct LoadWatch {
    bool finished = false;
    bool failed = false;
    std::string error;
};

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED)
        static_cast<LoadWatch*>(data)->finished = true;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data)
{
    auto* watch = static_cast<LoadWatch*>(data);
    watch->failed = true;
    // Copied because the GError belongs to the signal's sender and may not outlive the emission.
    watch->error = error ? error->message : "";
    return TRUE; // no error page, whose own load would race the next one

}

// Shared by run() and its completion callback. `done` is set last, once `result` holds its final
// text.
struct ScriptCall {
    bool done = false;
    std::string result;
};

class ExtensionScheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves before anything is built. TearDown still runs then, and copes with an
        // empty `views` and a null environment.
        if (!gtk_init_check())
            GTEST_SKIP() << "no display";
        test::writeFile(dir / "Extension/page.html", kPage);
        // The same page under an upper-case extension, to show that the type check behind the
        // policy ignores letter case.
        test::writeFile(dir / "Extension/Upper.HTML", kPage);
        test::writeFile(dir / "Extension/page.js", kPageScript);
        test::writeFile(dir / "Host/hello.html", "<!doctype html><title>host page</title>");
        // Lies one level above the extension folder, so a path that climbed out would find real
        // content instead of a 404.
        test::writeFile(dir / "outside.html", "<!doctype html><title>outside</title>");
        environment = std::make_unique<WebEnvironment>(WebEnvironment::Directories{dir / "web/data", dir / "web/cache"});
        handler = std::make_unique<ExtensionSchemeHandler>(dir / "Extension", dir / "Host", &proxy, kPolicy);
        // The environment is given a plain pointer, so the handler must stay alive for as long as
        // it is installed.
        environment->setSchemeHandler(handler.get());
    }

    // The order matters: views go first, then the environment, and the handler last. Left to
    // member destruction, the handler would go before the environment that points to it, since it
    // is declared later.
    void TearDown() override
    {
        for (auto* view : views)
            g_object_unref(view);
        views.clear();
        environment.reset();
    }

    // Without a mark the view is a stranger to the scheme, even in the extension context. With
    // one, the mark is in place before the caller can start a load.
    WebKitWebView* makeView(WebEnvironment::Context context, std::optional<uint64_t> mark = std::nullopt)
    {
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", environment->context(context),
                                                  "network-session", environment->networkSession(), nullptr));
        // A new widget has only a floating reference. Sinking it gives `views` a real one, which
        // TearDown or the test itself must release exactly once.
        g_object_ref_sink(view);
        if (mark)
            environment->markExtensionView(view, *mark);
        views.push_back(view);
        return view;
    }

    LoadWatch load(WebKitWebView* view, const std::string& url)
    {
        LoadWatch watch;
        gulong changed = g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &watch);
        gulong failed = g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &watch);
        webkit_web_view_load_uri(view, url.c_str());
        test::pumpUntil([&] { return watch.finished; }, 15000);
        // Both handlers write to the local `watch`, so they must be disconnected before it goes
        // out of scope.
        g_signal_handler_disconnect(view, changed);
        g_signal_handler_disconnect(view, failed);
        return watch;
    }

    // Runs `body` as an async function in the page and gives its result as
    // JSON text, or "error: ..." when it throws.
    std::string run(WebKitWebView* view, const std::string& body)
    {
        ScriptCall call;
        // The length of -1 means the text ends at its null byte. The null world name selects the
        // page's default script world, so the script sees the page's own globals.
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* call = static_cast<ScriptCall*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                         result, &error);
                if (error) {
                    call->result = std::string("error: ") + error->message;
                    g_error_free(error);
                } else {
                    char* json = jsc_value_to_json(value, 0);
                    // A script that returns nothing has no JSON form and becomes "undefined". A
                    // string keeps its quotes, which is why tests compare with "\"failed\"" and
                    // not with failed.
                    call->result = json ? json : "undefined";
                    g_free(json);
                    g_object_unref(value);
                }
                call->done = true;
            },
            &call);
        EXPECT_TRUE(test::pumpUntil([&] { return call.done; }, 15000)) << "script did not finish: " << body;
        return call.result;
    }

    // Polls because the title may reach the view after the load has finished. A title not yet set
    // is null and counts as no match.
    bool waitForTitle(WebKitWebView* view, const std::string& title)
    {
        return test::pumpUntil(
            [&] {
                const char* now = webkit_web_view_get_title(view);
                return now && title == now;
            },
            10000);
    }

    std::string title(WebKitWebView* view)
    {
        const char* now = webkit_web_view_get_title(view);
        return now ? now : "";
    }

    test::TempDir dir;
    // Declared before the handler, which holds its address, so it is destroyed after it.
    EchoProxy proxy;
    std::unique_ptr<WebEnvironment> environment;
    std::unique_ptr<ExtensionSchemeHandler> handler;
    std::vector<WebKitWebView*> views;
};

TEST_F(ExtensionScheme, AnExtensionPageRunsItsOwnScriptButNotInlineScript)
{
    WebKitWebView* view = makeView(WebEnvironment::Context::extension, 42);
    auto watch = load(view, "orvel-ext://extension/page.html");
    ASSERT_FALSE(watch.failed) << watch.error;
    ASSERT_TRUE(waitForTitle(view, "page.js ran; inline blocked")) << title(view);
    // The origin shows that the scheme gives pages a real origin of their own and not an opaque
    // one, and that they count as a secure context.
    EXPECT_EQ(run(view, "return [location.origin, isSecureContext, document.characterSet].join(' ');"),
              "\"orvel-ext://extension true UTF-8\"");

    // The file name's letter case does not lift the policy.
    load(view, "orvel-ext://extension/Upper.HTML");
    EXPECT_TRUE(waitForTitle(view, "page.js ran; inline blocked")) << title(view);

    // Without a policy the same page runs its inline script: the header is
    // what blocked it.
    ExtensionSchemeHandler unguarded(dir / "Extension", dir / "Host", &proxy, std::nullopt);
    environment->setSchemeHandler(&unguarded);
    load(view, "orvel-ext://extension/page.html");
    EXPECT_TRUE(waitForTitle(view, "page.js ran; inline ran")) << title(view);
    // Puts the fixture's handler back before `unguarded` goes out of scope. The check above is an
    // EXPECT, so this line runs even when that check fails.
    environment->setSchemeHandler(handler.get());
}

TEST_F(ExtensionScheme, FetchSeesTheHeadersTheNotFoundAnswerAndTheHostFiles)
{
    WebKitWebView* view = makeView(WebEnvironment::Context::extension, 42);
    // The fetches below use relative addresses and need a page of the same origin to run in.
    ASSERT_FALSE(load(view, "orvel-ext://extension/page.html").failed);

    // The policy header is null here because a script file does not carry it. The HTML fetch below
    // shows that a page does.
    EXPECT_EQ(run(view, R"(const r = await fetch('page.js');
        return [r.status, r.headers.get('content-type'), r.headers.get('cache-control'),
                r.headers.get('content-security-policy'), await r.text()];)"),
              R"([200,"text/javascript; charset=utf-8","no-store",null,")" + std::string(kPageScript) + "\"]");
    EXPECT_EQ(run(view, R"(const r = await fetch('/page.html');
        return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')];)"),
              R"([200,"text/html; charset=utf-8","script-src 'self'; object-src 'self'"])");
    // The URL parser already resolves "../" and "%2e%2e/", so those two reach the handler as
    // /outside.html. Only "..%2F" keeps its encoded slash, leaving the handler to refuse the
    // climb.
    for (const char* missing : {"missing.js", "../outside.html", "%2e%2e/outside.html", "..%2Foutside.html"}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(run(view, std::string("const r = await fetch('") + missing + R"(');
            return [r.status, r.headers.get('content-type'), await r.text()];)"),
                  R"([404,"text/plain","Not found"])");
    }

    // The __host prefix selects the Host folder, so this reads Host/hello.html and not a file of
    // the extension.
    auto watch = load(view, "orvel-ext://extension/__host/hello.html");
    ASSERT_FALSE(watch.failed) << watch.error;
    EXPECT_TRUE(waitForTitle(view, "host page")) << title(view);
}

TEST_F(ExtensionScheme, NetRequestsReachTheProxyWithMethodHeaderAndBody)
{
    WebKitWebView* view = makeView(WebEnvironment::Context::extension, 42);
    ASSERT_FALSE(load(view, "orvel-ext://extension/page.html").failed);

    EXPECT_EQ(run(view, R"(const r = await fetch('/__net/x', {method: 'POST',
            headers: {'x-orvel-request': '{"url":"https://a.test/"}'}, body: 'hello'});
        return [r.status, r.headers.get('x-orvel-status'), r.headers.get('content-type'), await r.text()];)"),
              R"([200,"201","text/plain","POST|{\"url\":\"https://a.test/\"}|hello"])");
    // The raw string needs the x delimiter because its content holds a closing bracket followed by
    // a quote, which would end a plain one early.
    EXPECT_EQ(run(view, "const r = await fetch('/__net/y'); return await r.text();"), R"x("GET|-|(no body)")x");
    // One task for each of the two fetches. The request also carries the number its view was
    // marked with, which is how the proxy knows whose it is.
    ASSERT_EQ(proxy.tasks.size(), 2u);
    EXPECT_EQ(proxy.tasks[0]->request().extensionView, 42u);

    // A request that the proxy drops unanswered, or one with no proxy to
    // take it, fails instead of hanging.
    const std::string fetchOutcome =
        "try { await fetch('/__net/z'); return 'answered'; } catch (e) { return 'failed'; }";
    proxy.dropUnanswered = true;
    EXPECT_EQ(run(view, fetchOutcome), "\"failed\"");
    ExtensionSchemeHandler noProxy(dir / "Extension", dir / "Host", nullptr, kPolicy);
    environment->setSchemeHandler(&noProxy);
    EXPECT_EQ(run(view, fetchOutcome), "\"failed\"");
    // As with any handler local to a test, `noProxy` must be replaced before it is destroyed.
    environment->setSchemeHandler(handler.get());
}

TEST_F(ExtensionScheme, LongBodiesReachThePageWholeAndABrokenOneFails)
{
    // An odd size, so no even buffer size divides it and the last read is a partial one.
    constexpr size_t size = 1000003;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the page asks for it.
    std::ofstream(dir / "Extension/big.bin", std::ios::binary) << test::bodyBytes(size);
    WebKitWebView* view = makeView(WebEnvironment::Context::extension, 42);
    ASSERT_FALSE(load(view, "orvel-ext://extension/page.html").failed);
    // The page's fetch as [bytes, first wrong byte or -1], or "failed".
    auto fetched = [&](const std::string& url) {
        // The try covers both the fetch and the reading of the body, since a break may show only
        // after the 200 has arrived. The byte check is pasted into an arrow function that can see
        // `buffer`. A whole body gives [1000003,-1].
        return run(view, "let buffer; try { buffer = await (await fetch('" + url +
                             "')).arrayBuffer(); } catch (e) { return 'failed'; }"
                             "return [buffer.byteLength, (() => {" + test::kFirstWrongByteJS + "})()];");
    };
    const std::string whole = "[" + std::to_string(size) + ",-1]";

    EXPECT_EQ(fetched("big.bin"), whole) << "an extension file";
    proxy.body = [&] {
        // g_bytes_new_take will free the memory with g_free, so it has to be GLib's own copy, not
        // the buffer of the temporary.
        GBytes* bytes = g_bytes_new_take(g_memdup2(test::bodyBytes(size).data(), size), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        return stream;
    };
    EXPECT_EQ(fetched("/__net/memory"), whole) << "a body held in memory";
    proxy.body = [&] { return test::newBodyStream({size, false, true}); };
    EXPECT_EQ(fetched("/__net/arriving"), whole) << "a body that arrives by steps";
    proxy.body = [&] { return test::newBodyStream({size, false, false}); };
    EXPECT_EQ(fetched("/__net/waiting"), whole) << "a body read only by waiting";
    // A break met while the body is taken at hand, and one met while waiting.
    proxy.body = [&] { return test::newBodyStream({300001, true, true, false}); };
    EXPECT_EQ(fetched("/__net/broken-at-hand"), "\"failed\"") << "a body that breaks off";
    proxy.body = [&] { return test::newBodyStream({300001, true, false}); };
    EXPECT_EQ(fetched("/__net/broken-waiting"), "\"failed\"") << "a body that breaks off";
}

TEST_F(ExtensionScheme, OnlyMarkedExtensionViewsCanLoadTheScheme)
{
    // The app context has no such scheme at all.
    WebKitWebView* app = makeView(WebEnvironment::Context::app);
    auto appLoad = load(app, "orvel-ext://extension/page.html");
    EXPECT_TRUE(appLoad.failed);
    // The title is set by the page's own script, so its absence shows that no part of the page
    // ran.
    EXPECT_NE(title(app), "page.js ran; inline blocked");

    // A view of the extension context that was never marked is refused.
    WebKitWebView* stranger = makeView(WebEnvironment::Context::extension);
    auto strangerLoad = load(stranger, "orvel-ext://extension/page.html");
    EXPECT_TRUE(strangerLoad.failed);
    EXPECT_NE(title(stranger), "page.js ran; inline blocked");
    EXPECT_FALSE(environment->extensionViewID(stranger));

    // Marking it makes it an extension view; unmarking ends that.
    environment->markExtensionView(stranger, 9);
    auto second = load(stranger, "orvel-ext://extension/page.html");
    EXPECT_FALSE(second.failed) << second.error;
    EXPECT_TRUE(waitForTitle(stranger, "page.js ran; inline blocked")) << title(stranger);
    // The new document's commit ended the old document's requests.
    EXPECT_EQ(proxy.stopped, std::vector<uint64_t>{9});
    environment->unmarkExtensionView(stranger);
    EXPECT_TRUE(load(stranger, "orvel-ext://extension/Upper.HTML").failed);
    // One 9 more than before: the end of the mark stops the view's requests as well. The refused
    // load adds nothing, just as the load before marking did not.
    EXPECT_EQ(proxy.stopped, (std::vector<uint64_t>{9, 9}));
}

TEST_F(ExtensionScheme, AViewThatGoesAwayLeavesTheRegistryAndStopsItsRequests)
{
    WebKitWebView* view = makeView(WebEnvironment::Context::extension, 77);
    EXPECT_EQ(environment->extensionViewID(view), 77u);
    // Taken off the list first, so that TearDown does not release the view a second time. The next
    // line then drops the fixture's reference, and the view's end is what triggers the stop.
    views.pop_back();
    g_object_unref(view);
    EXPECT_EQ(proxy.stopped, std::vector<uint64_t>{77});

    // A view never marked leaves nothing to stop.
    WebKitWebView* other = makeView(WebEnvironment::Context::extension);
    views.pop_back();
    g_object_unref(other);
    EXPECT_EQ(proxy.stopped, std::vector<uint64_t>{77});

    // The environment may also go first: its marks go with it, and its
    // views' requests fail rather than reach a handler that is gone.
    WebKitWebView* survivor = makeView(WebEnvironment::Context::extension, 5);
    environment.reset();
    auto orphaned = load(survivor, "orvel-ext://extension/page.html");
    EXPECT_TRUE(orphaned.failed);
    views.pop_back();
    g_object_unref(survivor);
    // Mark 5 is absent: an environment that goes first drops its marks without asking the handler
    // to stop anything.
    EXPECT_EQ(proxy.stopped, std::vector<uint64_t>{77});
}

// A loopback HTTPS server with certificates made for the test: a
// self-signed one, and one issued by a test authority.
class DevelopmentCertificate : public ExtensionScheme {
protected:
    void SetUp() override
    {
        ExtensionScheme::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked before
        // going on here.
        if (IsSkipped())
            return;
        // Makes self.pem, ca.pem and leaf.pem with their keys. The server is reached by IP
        // address, so its certificates need that address as a subject alternative name. For the
        // leaf it comes from leaf.ext when the authority signs. The keys have no passphrase, so
        // they load without a prompt.
        const std::string script = "cd '" + dir.path().string() + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout self.key -out self.pem && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Orvel-Test-Authority"
            " -keyout ca.key -out ca.pem && "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout leaf.key -out leaf.csr && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > leaf.ext && "
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
            " -extfile leaf.ext -out leaf.pem";
        // The brackets make the redirection cover the whole chain, and the && links make one
        // failing step fail the command.
        const std::string command = "(" + script + ") >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make the certificates";
    }

    // `name` picks the certificate and key pair, "self" or "leaf". Sets `server` and `origin`, so
    // it must be called before configure() and before a load from `origin`.
    void serve(const std::string& name)
    {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_files(
            (dir / (name + ".pem")).c_str(), (dir / (name + ".key")).c_str(), &error);
        ASSERT_TRUE(certificate) << (error ? error->message : "");
        server = soup_server_new("tls-certificate", certificate, nullptr);
        g_object_unref(certificate);
        soup_server_add_handler(
            server, "/",
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                const char* page = "<!doctype html><title>stand-in page</title>";
                soup_server_message_set_status(message, 200, nullptr);
                // SOUP_MEMORY_STATIC means no copy is made, which suits a string literal because
                // it lives as long as the program.
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, page, strlen(page));
            },
            nullptr, nullptr);
        GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
        // Port 0 lets the system choose a free port, so runs side by side do not clash. The chosen
        // one is read back below to build `origin`.
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        ASSERT_TRUE(soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error))
            << (error ? error->message : "");
        g_object_unref(address);
        g_object_unref(loopback);
        GSList* uris = soup_server_get_uris(server);
        origin = "https://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }

    // The views and the environment go before the server they may still be connected to. The
    // settings are reloaded last, so that those from configure() do not carry over into the next
    // test.
    void TearDown() override
    {
        ExtensionScheme::TearDown();
        if (server)
            g_object_unref(server);
        AppConfig::reloadForTesting();
    }

    // Reads the development settings again: the server as the web origin,
    // and `trustedFile` as the extra authority.
    size_t configure(const std::optional<std::string>& trustedFile)
    {
        test::ScopedEnv web("ORVEL_WEB_ORIGIN", origin.c_str());
        test::ScopedEnv ca("ORVEL_TRUSTED_CA", trustedFile ? (dir / *trustedFile).c_str() : nullptr);
        AppConfig::reloadForTesting();
        return environment->trustDevelopmentCertificates(AppConfig::developmentTrust());
    }

    bool loads(WebKitWebView* view)
    {
        auto watch = load(view, origin + "/");
        // A recovered load fails once, then loads again.
        return waitForTitle(view, "stand-in page");
    }

    // Null until serve() creates it, and still null when the test was skipped. The fixture owns
    // the reference.
    SoupServer* server = nullptr;
    std::string origin;
};

TEST_F(DevelopmentCertificate, ASelfSignedServerCertificateIsTrustedWhenNamed)
{
    serve("self");
    EXPECT_EQ(configure(std::nullopt), 0u);
    EXPECT_TRUE(load(makeView(WebEnvironment::Context::app), origin + "/").failed);

    // One certificate, trusted for the one stand-in host; a second reading
    // of the same file trusts nothing new.
    EXPECT_EQ(configure("self.pem"), 1u);
    EXPECT_EQ(configure("self.pem"), 0u);
    WebKitWebView* view = makeView(WebEnvironment::Context::app);
    auto trusted = load(view, origin + "/");
    // The trust is in place before this load starts, so it succeeds at the first try, unlike the
    // authority case in the next test.
    EXPECT_FALSE(trusted.failed) << trusted.error;
    EXPECT_TRUE(waitForTitle(view, "stand-in page")) << title(view);
}

TEST_F(DevelopmentCertificate, ACertificateTheAuthorityIssuedIsTrustedOnceAWatchedViewMeetsIt)
{
    serve("leaf");
    configure("ca.pem");
    // WebKit itself does not take an authority.
    EXPECT_TRUE(load(makeView(WebEnvironment::Context::app), origin + "/").failed);

    WebKitWebView* watched = makeView(WebEnvironment::Context::app);
    // Only now can the refused certificate be checked against the authority: the load fails, the
    // certificate is accepted, and the page is loaded again.
    environment->watchCertificateErrors(watched);
    EXPECT_TRUE(loads(watched)) << title(watched);
    // The whole session trusts it now.
    EXPECT_TRUE(loads(makeView(WebEnvironment::Context::app)));
}

TEST_F(DevelopmentCertificate, OtherCertificatesStayRefused)
{
    serve("self");
    // This authority did not issue the self-signed certificate, so even a watched view has no
    // ground to accept it.
    configure("ca.pem");
    WebKitWebView* watched = makeView(WebEnvironment::Context::app);
    environment->watchCertificateErrors(watched);
    auto outcome = load(watched, origin + "/");
    EXPECT_TRUE(outcome.failed);
    // A recovered load also fails at first, so the failure alone proves little. The pause gives a
    // second load time to show up in the title.
    test::pumpFor(300);
    EXPECT_NE(title(watched), "stand-in page");
}

TEST_F(DevelopmentCertificate, AnUnreadableFileIsReportedAndTrustsNothing)
{
    serve("self");
    // Starts at 1 so that the 0 checked below must have come from configure().
    size_t trusted = 1;
    std::string log = test::captureStderr([&] { trusted = configure("missing.pem"); });
    EXPECT_EQ(trusted, 0u);
    EXPECT_NE(log.find("could not be read"), std::string::npos) << log;
    EXPECT_TRUE(load(makeView(WebEnvironment::Context::app), origin + "/").failed);
}

TEST(DevelopmentHosts, TheBuiltInServiceIsNeverAStandIn)
{
    test::ScopedEnv web("ORVEL_WEB_ORIGIN", "https://127.0.0.2:8443");
    test::ScopedEnv api("ORVEL_API_ORIGIN", "https://api.orvel.ai");
    test::ScopedEnv hosts("ORVEL_WEB_HOSTS", "localhost,www.orvel.ai,ORVEL.AI,evilorvel.ai,127.0.0.2");
    test::ScopedEnv canvas("ORVEL_CANVAS_HOST", "127.0.0.3");
    AppConfig::reloadForTesting();
    auto found = AppConfig::standInHosts();
    AppConfig::reloadForTesting();
    // Subdomains and the bare domain are dropped, even in capitals, while a name that merely ends
    // in the same letters, with no dot before them, is kept. The web origin's host is listed once
    // although it is named twice. The other listed hosts come out in alphabetical order, and the
    // canvas host comes last.
    const std::vector<std::string> expected = {"127.0.0.2", "evilorvel.ai", "localhost", "127.0.0.3"};
    EXPECT_EQ(found, expected);
}

} // namespace
