// The stand-in service and its fixture, seen from a real HTTPS client
// (libsoup) that trusts nothing but the stand-in's own test CA.
#include "support/Standin.h"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

using namespace orvel;
using namespace orvel::test;
using namespace std::chrono_literals;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Outcome of one fetch, in one of two shapes. An answer sets status, body, headers and finalURL
// and leaves error empty; a failure sets error and keeps status at 0. A 404 is therefore an
// answer, not an error.
struct Fetched {
    unsigned status = 0;
    std::string body;
    Headers headers;
    std::string finalURL;
    std::string error;      // empty when an answer came
    // Tells a refused certificate from other failures: tests compare it with G_TLS_ERROR instead
    // of matching message text, which may vary with backend and locale. It stays 0 for a URL that
    // could not be parsed.
    GQuark errorDomain = 0;

    // Collects the values of a header that may occur more than once, such as Set-Cookie, in the
    // order they were stored. Names compare without regard to ASCII case, and no match gives an
    // empty vector.
    std::vector<std::string> all(std::string_view name) const
    {
        std::vector<std::string> values;
        for (const auto& [key, value] : headers)
            if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
                values.push_back(value);
        return values;
    }
    // Gives an empty string for a missing header, so a comparison with "" also serves as a check
    // that the header is absent.
    std::string header(std::string_view name) const
    {
        auto values = all(name);
        return values.empty() ? std::string() : values.front();
    }
};

// Tests fill this aggregate by position, as in {url, "GET", {}, {}, false}, so the order of the
// fields is part of its interface.
struct Request {
    std::string url;
    const char* method = "GET";
    std::string body;
    Headers headers;
    bool follow = true;
};

// A libsoup session that trusts only `ca` (when given) and uses no proxy.
class Client {
public:
    // Without a path the session keeps its default trust database, which does not know the test
    // CA. With one, the CA file replaces that database, so public authorities are no longer
    // accepted either.
    explicit Client(const std::filesystem::path& ca = {})
    {
        session_ = soup_session_new_with_options("timeout", 30, nullptr);
        soup_session_set_proxy_resolver(session_, nullptr);
        if (!ca.empty()) {
            GError* error = nullptr;
            GTlsDatabase* database = g_tls_file_database_new(ca.c_str(), &error);
            EXPECT_NE(database, nullptr) << (error ? error->message : "");
            g_clear_error(&error);
            if (database) {
                // The session takes a reference of its own, so the local one is dropped right
                // after.
                soup_session_set_tls_database(session_, database);
                g_object_unref(database);
            }
        }
    }
    ~Client() { g_object_unref(session_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Runs the exchange synchronously and returns once the whole body is in memory. Failures are
    // neither thrown nor asserted but come back in Fetched::error, so that a test can expect them.
    Fetched fetch(const Request& request)
    {
        Fetched out;
        SoupMessage* message = soup_message_new(request.method, request.url.c_str());
        if (!message) {
            out.error = "bad URL " + request.url;
            return out;
        }
        if (!request.follow)
            soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* sent = soup_message_get_request_headers(message);
        for (const auto& [name, value] : request.headers)
            soup_message_headers_append(sent, name.c_str(), value.c_str());
        // A request with an empty body gets no Content-Type from here. Otherwise the bytes are
        // copied with their explicit size, so zero bytes inside a body are sent as they are.
        if (!request.body.empty()) {
            GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
            soup_message_set_request_body_from_bytes(message, "application/octet-stream", bytes);
            g_bytes_unref(bytes);
        }
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read(session_, message, nullptr, &error);
        // Null means that no complete answer arrived. An error status such as 404 still yields a
        // body, possibly of length zero, so success here says nothing about the status.
        if (body) {
            gsize size = 0;
            const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
            // g_bytes_get_data may return null for a zero-length body, as after a HEAD request,
            // and std::string must not be handed a null pointer.
            out.body.assign(data ? data : "", size);
            g_bytes_unref(body);
            out.status = soup_message_get_status(message);
            // libsoup takes a plain C callback, so the lambda captures nothing and reaches the
            // vector through the user data pointer. A repeated header arrives as one call per
            // value, which is what all() relies on.
            soup_message_headers_foreach(
                soup_message_get_response_headers(message),
                [](const char* name, const char* value, gpointer headers) {
                    static_cast<Headers*>(headers)->emplace_back(name, value);
                },
                &out.headers);
            // After redirects the message holds the URI it was last sent to, so this is where the
            // client ended up and may differ from request.url.
            char* uri = g_uri_to_string(soup_message_get_uri(message));
            out.finalURL = uri;
            g_free(uri);
        } else {
            out.error = error ? error->message : "no answer";
            out.errorDomain = error ? error->domain : 0;
            g_clear_error(&error);
        }
        g_object_unref(message);
        return out;
    }

    Fetched get(const std::string& url) { return fetch({url}); }

private:
    SoupSession* session_ = nullptr;
};

// Gives the host without its port, and an empty string both for a URL that does not parse and for
// one without a host.
std::string hostOf(const std::string& url)
{
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return {};
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    return host;
}

// GLib itself reports -1 for a URL that names no port, so -1 covers that case as well as a parse
// failure. Callers need only test for a value above 0.
int portOf(const std::string& url)
{
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return -1;
    int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    return port;
}

std::string base64(std::string_view bytes)
{
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

// The decoded length is carried into the string, because decoded data may contain zero bytes that
// would cut a C string short.
std::string unbase64(const std::string& text)
{
    gsize size = 0;
    guchar* data = g_base64_decode(text.c_str(), &size);
    std::string out(reinterpret_cast<const char*>(data), size);
    g_free(data);
    return out;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A child that has exited but was
// not waited for still counts as existing, so ESRCH shows that it was reaped as well as ended. Any
// other error, such as EPERM, means the process is there.
bool processGone(pid_t pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// One stand-in for the tests of a run, emptied before each test.
class StandinTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture object is built. That order matters because the
    // initializer of client dereferences standin.
    static void SetUpTestSuite()
    {
        standin = new Standin;
        standin->start();
    }
    static void TearDownTestSuite()
    {
        delete standin;
        standin = nullptr;
    }
    // Clears scripts and recorded requests, so a test can count records from zero whatever ran
    // before it. The process and its origins stay the same.
    void SetUp() override { standin->reset(); }

    std::string url(const char* origin, const std::string& path) { return standin->origin(origin) + path; }

    static Standin* standin;
    Client client{standin->caFile()};
};

Standin* StandinTest::standin = nullptr;

} // namespace

TEST(StandinLifecycle, StartsServesAndStopsWithoutLeavingAProcess)
{
    // These outlive the inner block because the directory must be checked after the fixture is
    // destroyed.
    std::filesystem::path stateDir;
    pid_t pid = -1;
    std::string web;
    {
        Standin standin;
        standin.start();
        ASSERT_TRUE(standin.running());
        pid = standin.pid();
        EXPECT_FALSE(processGone(pid));
        stateDir = standin.stateDirectory();
        web = standin.webOrigin();

        // Four origins on four loopback hosts, each on a port of its own.
        EXPECT_EQ(hostOf(standin.webOrigin()), "127.0.0.2");
        EXPECT_EQ(hostOf(standin.apiOrigin()), "127.0.0.3");
        EXPECT_EQ(hostOf(standin.canvasOrigin()), "127.0.0.4");
        EXPECT_EQ(hostOf(standin.foreignOrigin()), "127.0.0.5");
        // Searching backwards from position 0 can match only at the start, so rfind(...) == 0 is a
        // prefix test.
        for (const char* name : {"web", "api", "canvas", "foreign"}) {
            EXPECT_EQ(standin.origin(name).rfind("https://", 0), 0u) << name;
            EXPECT_GT(portOf(standin.origin(name)), 0) << name;
        }
        EXPECT_TRUE(std::filesystem::exists(standin.caFile()));
        EXPECT_EQ(standin.caFile().parent_path(), stateDir);
        EXPECT_TRUE(std::filesystem::exists(standin.certFile()));

        // The environment points the program at this stand-in.
        Headers expected = {
            {"ORVEL_API_ORIGIN", standin.apiOrigin()},
            {"ORVEL_CANVAS_HOST", "127.0.0.4"},
            {"ORVEL_TRUSTED_CA", standin.caFile().string()},
            {"ORVEL_WEB_HOSTS", "127.0.0.2"},
            {"ORVEL_WEB_ORIGIN", standin.webOrigin()},
        };
        // The expected list is already in order of name. Sorting the actual one makes the
        // comparison independent of the order env() uses, while a missing, extra or changed
        // variable still fails it.
        auto env = standin.env();
        std::sort(env.begin(), env.end());
        EXPECT_EQ(env, expected);
        {
            // Starts from an unset variable. When applied leaves the inner block it must put back
            // what it found, so null afterwards proves the restore; a value inherited from the
            // calling shell would spoil that check.
            ScopedEnv clear("ORVEL_WEB_ORIGIN", nullptr);
            {
                auto applied = standin.applyEnv();
                ASSERT_NE(std::getenv("ORVEL_WEB_ORIGIN"), nullptr);
                EXPECT_EQ(std::string(std::getenv("ORVEL_WEB_ORIGIN")), standin.webOrigin());
            }
            EXPECT_EQ(std::getenv("ORVEL_WEB_ORIGIN"), nullptr);
        }

        Client client(standin.caFile());
        EXPECT_EQ(client.get(web + "/home").status, 200u);

        // Stopping must also wait for the child, which the check on the pid shows. A second stop
        // does nothing, whereas reset needs a running service and throws.
        standin.stop();
        EXPECT_FALSE(standin.running());
        EXPECT_TRUE(processGone(pid)) << "the stopped stand-in was not reaped";
        EXPECT_NO_THROW(standin.stop());
        EXPECT_THROW(standin.reset(), std::runtime_error);

        // The CA file can still be loaded here: stop() keeps the state directory, which goes only
        // when the fixture is destroyed. A new client also has no open connection left from the
        // request above.
        Client fresh(standin.caFile());
        Fetched after = fresh.get(web + "/home");
        EXPECT_EQ(after.status, 0u);
        EXPECT_FALSE(after.error.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(stateDir)) << "the state directory outlived the fixture";

    // A fixture that goes away while running ends its process too.
    {
        // No call to stop() here, so only the destructor can have ended and reaped the process.
        Standin standin;
        standin.start();
        pid = standin.pid();
    }
    EXPECT_TRUE(processGone(pid));
}

TEST(StandinLifecycle, TwoStandinsRunSideBySide)
{
    Standin a, b;
    a.start();
    b.start();
    for (const char* name : {"web", "api", "canvas", "foreign"})
        EXPECT_NE(a.origin(name), b.origin(name)) << name;
    EXPECT_NE(a.controlOrigin(), b.controlOrigin());
    EXPECT_NE(a.caFile(), b.caFile());

    a.script({{"origin", "web"}, {"path", "/mine"}, {"status", 299}, {"body", "a"}});
    Client clientA(a.caFile()), clientB(b.caFile());
    EXPECT_EQ(clientA.get(a.webOrigin() + "/mine").status, 299u);
    EXPECT_EQ(clientB.get(b.webOrigin() + "/mine").status, 404u);

    ASSERT_EQ(a.requests().size(), 1u);
    ASSERT_EQ(b.requests().size(), 1u);
    // A record names the script that answered it, here the first one added, and holds null when a
    // default route did.
    EXPECT_EQ(a.requests()[0]["script"], 1);
    EXPECT_TRUE(b.requests()[0]["script"].is_null());

    // Each run has its own CA: one stand-in's certificate means nothing to
    // a client that trusts only the other's.
    Fetched crossed = clientA.get(b.webOrigin() + "/home");
    // Checking the error domain, not just that the fetch failed, rules out causes such as a
    // refused connection.
    EXPECT_EQ(crossed.errorDomain, G_TLS_ERROR) << crossed.error;

    a.stop();
    EXPECT_EQ(clientB.get(b.webOrigin() + "/home").status, 200u);
}

TEST(StandinLifecycle, RefusesMalformedScripts)
{
    Standin standin;
    standin.start();
    // Each entry breaks one rule: an unknown origin, match mode or key, a path without a leading
    // slash, an unusable status, two kinds of body, bad base64, a redirect hop without a location
    // or with status 200, cookies or headers given as plain text, or a count of 0. Origin and path
    // may be left out, so their absence is not what gets an entry refused.
    const Json bad[] = {
        {{"origin", "nowhere"}},
        {{"path", "no-slash"}},
        {{"path", "/a"}, {"match", "regex"}},
        {{"status", 42}},
        {{"body", "a"}, {"json", 1}},
        {{"bodyBase64", "***"}},
        {{"redirect", Json::array({{{"status", 302}}})}},
        {{"redirect", Json::array({{{"location", "/a"}, {"status", 200}}})}},
        {{"setCookies", "a=1"}},
        {{"headers", "X-A: 1"}},
        {{"times", 0}},
        {{"colour", "blue"}},
    };
    for (const auto& script : bad)
        EXPECT_THROW(standin.script(script), std::runtime_error) << script.dump();

    // A batch with one bad script adds none of it.
    EXPECT_THROW(standin.scripts(std::vector<Json>{{{"path", "/ok"}}, {{"status", 1}}}),
                 std::runtime_error);
    // /ok came first in the refused batch and was valid by itself. Had it been kept, this request
    // would get a scripted answer instead of the default 404.
    Client client(standin.caFile());
    EXPECT_EQ(client.get(standin.webOrigin() + "/ok").status, 404u);

    // The id returned by script() is the handle for removal. The first unscript reports that it
    // removed something; the second finds nothing and returns false without throwing.
    int id = standin.script({{"path", "/ok"}, {"status", 204}});
    EXPECT_EQ(client.get(standin.webOrigin() + "/ok").status, 204u);
    EXPECT_TRUE(standin.unscript(id));
    EXPECT_FALSE(standin.unscript(id));
}

TEST_F(StandinTest, DefaultRoutesServeEachOrigin)
{
    struct Case {
        const char* origin;
        const char* method;
        const char* path;
        unsigned status;
        const char* type;
        const char* contains;
    } cases[] = {
        {"web", "GET", "/", 200, "text/html", "stand-in web app"},
        {"web", "GET", "/home", 200, "text/html", "stand-in web app"},
        {"web", "HEAD", "/home", 200, "text/html", ""},
        {"web", "GET", "/nowhere", 404, "text/html", "Not found"},
        {"canvas", "GET", "/", 200, "text/html", "<title>Log In to Canvas</title>"},
        {"api", "GET", "/university/api/v1/unknown", 404, "application/json", "\"Not found\""},
        {"api", "POST", "/", 404, "application/json", "\"Not found\""},
        {"foreign", "GET", "/", 404, "text/html", "Not found"},
    };
    for (const auto& c : cases) {
        Fetched got = client.fetch({url(c.origin, c.path), c.method});
        SCOPED_TRACE(std::string(c.origin) + " " + c.method + " " + c.path);
        EXPECT_EQ(got.status, c.status) << got.error;
        // Only the start of the value is compared, which leaves room for parameters such as a
        // charset after the media type.
        EXPECT_EQ(got.header("Content-Type").rfind(c.type, 0), 0u) << got.header("Content-Type");
        // Searching for an empty string succeeds at position 0, so the HEAD case passes here with
        // no body and gets its real check below.
        EXPECT_NE(got.body.find(c.contains), std::string::npos) << got.body;
        if (std::string_view(c.method) == "HEAD") {
            EXPECT_TRUE(got.body.empty());
        }
    }
    // One record per case, 404 answers included. The count holds only because SetUp emptied the
    // records and none of these routes redirects.
    EXPECT_EQ(standin->requests().size(), std::size(cases));
}

TEST_F(StandinTest, OnlyTheTestCaVouchesForTheOrigins)
{
    // Given no CA, this client judges the certificate by the default trust database, where the
    // test CA is unknown.
    Client untrusting;
    Fetched refused = untrusting.get(url("web", "/home"));
    EXPECT_EQ(refused.status, 0u);
    EXPECT_EQ(refused.errorDomain, G_TLS_ERROR) << refused.error;

    // One certificate covers every origin's address.
    for (const char* name : {"web", "api", "canvas", "foreign"}) {
        Fetched got = client.get(url(name, "/"));
        EXPECT_TRUE(got.error.empty()) << name << ": " << got.error;
        EXPECT_NE(got.status, 0u) << name;
    }

    // The certificate file given out is the one served, valid for each
    // host under the CA alone, and for no other host.
    GError* error = nullptr;
    GTlsCertificate* ca = g_tls_certificate_new_from_file(standin->caFile().c_str(), &error);
    GTlsCertificate* cert = g_tls_certificate_new_from_file(standin->certFile().c_str(), &error);
    ASSERT_TRUE(ca && cert) << (error ? error->message : "");
    // Checks the chain up to ca and the host name together; a result of 0 means that no problem
    // was found. The port only completes the network address.
    auto verify = [&](const std::string& host) {
        GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
        GTlsCertificateFlags flags = g_tls_certificate_verify(cert, identity, ca);
        g_object_unref(identity);
        return flags;
    };
    for (const char* name : {"web", "api", "canvas", "foreign"})
        EXPECT_EQ(verify(hostOf(standin->origin(name))), 0) << name;
    EXPECT_EQ(verify("localhost"), 0);
    // Other flags may be set as well, so the identity bit is masked out and tested by itself.
    EXPECT_NE(verify("127.0.0.9") & G_TLS_CERTIFICATE_BAD_IDENTITY, 0);
    g_object_unref(cert);
    g_object_unref(ca);
}

TEST_F(StandinTest, ScriptedReplyCarriesStatusHeadersCookiesAndBody)
{
    // The length is given because the first byte is zero and the string would otherwise end at
    // once. It counts 3 bytes, a space, the 8 characters of the word, a space and 1 byte: 14.
    const std::string binary("\x00\xff\x01 stand-in \xfe", 14);
    // The method is written in lower case and must still match POST. The headers are a list of
    // pairs because X-Two occurs twice, which a JSON object could not hold.
    standin->script({
        {"origin", "api"},
        {"method", "post"},
        {"path", "/university/api/thing"},
        {"status", 201},
        {"headers", Json::array({{"X-One", "1"}, {"X-Two", "a"}, {"X-Two", "b"}})},
        {"setCookies", {"session=abc; Path=/; Secure; HttpOnly", "theme=dark; Max-Age=60"}},
        {"bodyBase64", base64(binary)},
    });
    standin->script({{"origin", "api"}, {"path", "/university/api/json"},
                     {"json", {{"data", {{"linked", true}}}}},
                     {"headers", {{"X-Unicode", "h\u00e9llo"}}}});

    Fetched got = client.fetch({url("api", "/university/api/thing"), "POST", "{}"});
    EXPECT_EQ(got.status, 201u) << got.error;
    EXPECT_EQ(got.header("X-One"), "1");
    EXPECT_EQ(got.all("X-Two"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(got.all("Set-Cookie"),
              (std::vector<std::string>{"session=abc; Path=/; Secure; HttpOnly", "theme=dark; Max-Age=60"}));
    // The script sets no type, so this is the default that goes with a bodyBase64 reply; the json
    // reply below gets application/json in the same way.
    EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.body, binary);

    // The script names a method and an origin: other methods and other
    // origins keep their usual answers.
    EXPECT_EQ(client.get(url("api", "/university/api/thing")).status, 404u);
    EXPECT_EQ(client.fetch({url("web", "/university/api/thing"), "POST", "{}"}).status, 404u);

    // The script's path has no query, so it also matches a request that carries one. It names no
    // status either, which gives 200.
    Fetched json = client.get(url("api", "/university/api/json?userId=7"));
    EXPECT_EQ(json.status, 200u);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(json.body), (Json{{"data", {{"linked", true}}}}));
    // Header values go out as UTF-8, so a client's handling of non-ASCII
    // values can be tried.
    EXPECT_EQ(json.header("X-Unicode"), "h\u00e9llo");
}

TEST_F(StandinTest, RedirectChainIsServedHopByHopAcrossOrigins)
{
    // Each redirect entry describes the reply that sends the client on to its location, so its
    // cookies and headers belong to the hop before. /start answers 302 with hop=1, /hop1 answers
    // 307 with X-Hop, and /hop2 answers 302. A bare string is a location with the defaults, and
    // being relative it stays on the canvas origin. The outer status, body and cookies form the
    // reply at /last.
    const Json chain = {
        {"origin", "web"},
        {"path", "/start"},
        {"redirect", Json::array({
            {{"location", standin->apiOrigin() + "/hop1"}, {"setCookies", {"hop=1; Path=/"}}},
            {{"location", standin->canvasOrigin() + "/hop2?x=1"}, {"status", 307},
             {"headers", {{"X-Hop", "2"}}}},
            "/last",
        })},
        {"status", 200},
        {"body", "arrived"},
        {"setCookies", {"final=1"}},
    };
    const int id = standin->script(chain);

    struct Hop {
        std::string url;
        unsigned status;
        std::string location;
        std::string cookie;
        std::string extra;
    } hops[] = {
        {url("web", "/start"), 302, url("api", "/hop1"), "hop=1; Path=/", ""},
        {url("api", "/hop1"), 307, url("canvas", "/hop2?x=1"), "", "2"},
        {url("canvas", "/hop2?x=1"), 302, url("canvas", "/last"), "", ""},
        {url("canvas", "/last"), 200, "", "final=1", ""},
    };
    for (const auto& hop : hops) {
        SCOPED_TRACE(hop.url);
        // Redirects are not followed here, so each reply can be inspected by itself. Visiting the
        // hops in order matters: the reply at one hop is what makes the next one available.
        Fetched got = client.fetch({hop.url, "GET", {}, {}, false});
        EXPECT_EQ(got.status, hop.status) << got.error;
        EXPECT_EQ(got.header("Location"), hop.location);
        EXPECT_EQ(got.header("Set-Cookie"), hop.cookie);
        EXPECT_EQ(got.header("X-Hop"), hop.extra);
    }
    // Each later hop answers once: a second visit gets the usual answer.
    EXPECT_EQ(client.get(url("canvas", "/last")).status, 404u);

    // A client that follows ends at the last hop with the final reply, and
    // every hop was seen by the origin it names.
    const int since = standin->requests().back()["id"].get<int>();
    Fetched followed = client.get(url("web", "/start"));
    EXPECT_EQ(followed.status, 200u) << followed.error;
    EXPECT_EQ(followed.body, "arrived");
    EXPECT_EQ(followed.finalURL, url("canvas", "/last"));
    Json seen = standin->requests({{"since", since}});
    ASSERT_EQ(seen.size(), 4u);
    const std::pair<const char*, const char*> route[] = {
        {"web", "/start"}, {"api", "/hop1"}, {"canvas", "/hop2?x=1"}, {"canvas", "/last"}};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i]["origin"], route[i].first) << i;
        EXPECT_EQ(seen[i]["path"], route[i].second) << i;
        EXPECT_EQ(seen[i]["script"], id) << i;
    }

    // Removing the chain's script disarms a hop that is waiting.
    EXPECT_EQ(client.fetch({url("web", "/start"), "GET", {}, {}, false}).status, 302u);
    EXPECT_TRUE(standin->unscript(id));
    EXPECT_EQ(client.get(url("api", "/hop1")).status, 404u);
}

TEST_F(StandinTest, ScriptsAreChosenByPathOriginMethodAndTimes)
{
    // The rules overlap on purpose, and the short prefix and the catch-all come before more
    // specific entries, so list order alone cannot give the expected results. For equal paths the
    // earlier script answers until its times run out.
    standin->scripts(std::vector<Json>{
        {{"origin", "api"}, {"path", "/seq"}, {"times", 1}, {"status", 500}},
        {{"origin", "api"}, {"path", "/seq"}, {"body", "after"}},
        {{"origin", "api"}, {"body", "any"}},
        {{"origin", "api"}, {"path", "/p"}, {"match", "prefix"}, {"body", "short"}},
        {{"origin", "api"}, {"path", "/p/q"}, {"match", "prefix"}, {"body", "long"}},
        {{"origin", "api"}, {"path", "/p/q/r"}, {"body", "exact"}},
        {{"origin", "api"}, {"path", "/q?a=1"}, {"body", "with query"}},
        {{"origin", "api"}, {"path", "/q"}, {"body", "any query"}},
        {{"origin", "api"}, {"method", "DELETE"}, {"path", "/m"}, {"body", "delete"}},
    });
    // /seq gives 500 once, then falls to the second script for good. /p/q/r/s matches both
    // prefixes and gets the longer, /p/q; /p/x matches only /p. /q?a=2 misses the script with a=1
    // and takes the one without a query. GET /m does not fit the DELETE script and drops to the
    // catch-all, which is limited to the api origin.
    struct Case {
        const char* origin;
        const char* method;
        const char* path;
        unsigned status;
        const char* body;
    } cases[] = {
        {"api", "GET", "/seq", 500, ""},
        {"api", "GET", "/seq", 200, "after"},
        {"api", "GET", "/seq", 200, "after"},
        {"api", "GET", "/p/q/r", 200, "exact"},
        {"api", "GET", "/p/q/r/s", 200, "long"},
        {"api", "GET", "/p/x", 200, "short"},
        {"api", "GET", "/elsewhere", 200, "any"},
        {"api", "GET", "/q?a=1", 200, "with query"},
        {"api", "GET", "/q?a=2", 200, "any query"},
        {"api", "GET", "/q", 200, "any query"},
        {"api", "DELETE", "/m", 200, "delete"},
        {"api", "GET", "/m", 200, "any"},
        {"web", "GET", "/p/q/r", 404, nullptr},
        {"web", "GET", "/home", 200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.method + " " + c.path);
        Fetched got = client.fetch({url(c.origin, c.path), c.method});
        EXPECT_EQ(got.status, c.status) << got.error;
        // A null body marks the web cases, where a default route answers and only the status
        // matters.
        if (c.body) {
            EXPECT_EQ(got.body, c.body);
        }
    }
}

TEST_F(StandinTest, RecordsEveryRequestWithHeadersAndBody)
{
    // The script's path has no query, yet it must answer /submit?z=1, and the record must keep the
    // query.
    const int scripted = standin->script({{"origin", "canvas"}, {"path", "/submit"}, {"status", 202}});
    client.fetch({url("canvas", "/submit?z=1"), "POST", "h\u00e9llo", {{"X-Test", "yes"}}});
    const std::string binary("\xff\xfe\x00\x01", 4);
    client.fetch({url("api", "/upload"), "PUT", binary});
    client.get(url("web", "/home?tab=2"));

    Json all = standin->requests();
    ASSERT_EQ(all.size(), 3u);
    const Json& post = all[0];
    EXPECT_EQ(post["origin"], "canvas");
    EXPECT_EQ(post["method"], "POST");
    EXPECT_EQ(post["path"], "/submit?z=1");
    EXPECT_EQ(post["url"], url("canvas", "/submit?z=1"));
    EXPECT_EQ(post["script"], scripted);
    // Lookup in a record ignores the case of the name, and a header that was not sent gives
    // nullopt, not an empty string.
    EXPECT_EQ(Standin::header(post, "x-test"), "yes");
    EXPECT_EQ(Standin::header(post, "Host"), hostOf(standin->canvasOrigin()) + ":" +
                                                 std::to_string(portOf(standin->canvasOrigin())));
    EXPECT_EQ(Standin::header(post, "X-Absent"), std::nullopt);
    EXPECT_EQ(post["bodyText"], "h\u00e9llo");
    EXPECT_EQ(unbase64(post["bodyBase64"]), "h\u00e9llo");

    const Json& put = all[1];
    EXPECT_EQ(unbase64(put["bodyBase64"]), binary);
    EXPECT_FALSE(put.contains("bodyText")) << "a body that is not UTF-8 has no text form";
    EXPECT_TRUE(put["script"].is_null());

    // A path without a query matches whatever query was sent, while one with a query must match in
    // full, so /home?tab=1 finds nothing. Methods compare without case, since excludes the id
    // given, and several keys must all hold.
    struct Filter {
        Json filter;
        std::vector<std::string> paths;
    } filters[] = {
        {{{"origin", "api"}}, {"/upload"}},
        {{{"method", "post"}}, {"/submit?z=1"}},
        {{{"path", "/home"}}, {"/home?tab=2"}},
        {{{"path", "/home?tab=1"}}, {}},
        {{{"prefix", "/su"}}, {"/submit?z=1"}},
        {{{"since", all[0]["id"]}}, {"/upload", "/home?tab=2"}},
        {{{"origin", "web"}, {"method", "PUT"}}, {}},
    };
    for (const auto& f : filters) {
        std::vector<std::string> paths;
        for (const auto& record : standin->requests(f.filter))
            paths.push_back(record["path"]);
        EXPECT_EQ(paths, f.paths) << f.filter.dump();
    }

    // A wait for what has already arrived returns at once; a wait for what
    // never comes returns what there is when it runs out.
    auto begun = std::chrono::steady_clock::now();
    // The limit of 5 s is far above the 2 s allowed below, so a call that sat out its limit would
    // be noticed.
    EXPECT_EQ(standin->waitForRequests({{"origin", "api"}}, 1, 5s).size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    // Asks for two records where only one exists. Running out of time is not an error: the single
    // record is returned.
    EXPECT_EQ(standin->waitForRequests({{"origin", "api"}}, 2, 200ms).size(), 1u);

    standin->reset();
    EXPECT_TRUE(standin->requests().empty());
    EXPECT_EQ(client.fetch({url("canvas", "/submit"), "POST", "x"}).status, 404u)
        << "reset forgets the scripts too";
}

TEST_F(StandinTest, DelayedAndDroppedReplies)
{
    standin->scripts(std::vector<Json>{
        {{"origin", "api"}, {"path", "/slow"}, {"delay", 0.3}, {"body", "late"}},
        {{"origin", "api"}, {"path", "/drop"}, {"close", true}},
    });
    auto begun = std::chrono::steady_clock::now();
    Fetched slow = client.get(url("api", "/slow"));
    // The delay is given in seconds, so 0.3 means at least 300 ms. Only the lower bound is
    // checked, as a busy machine may add any amount.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 300ms);
    EXPECT_EQ(slow.body, "late");

    // A fresh connection: on a reused one, a client may send the request
    // again when the connection closes without an answer.
    Client fresh(standin->caFile());
    Fetched dropped = fresh.get(url("api", "/drop"));
    EXPECT_EQ(dropped.status, 0u);
    EXPECT_FALSE(dropped.error.empty());
    EXPECT_EQ(standin->requests({{"path", "/drop"}}).size(), 1u) << "a dropped request is still recorded";
}

TEST_F(StandinTest, EchoReturnsTheRequest)
{
    // No script is needed: /echo/ is a default route, and it answers in the same shape as a
    // recorded request, so Standin::header works on the reply too.
    Fetched got = client.fetch({url("foreign", "/echo/any?x=1"), "PATCH", "payload", {{"Authorization", "Bearer t"}}});
    ASSERT_EQ(got.status, 200u) << got.error;
    Json echoed = json::parse(got.body);
    EXPECT_EQ(echoed["origin"], "foreign");
    EXPECT_EQ(echoed["method"], "PATCH");
    EXPECT_EQ(echoed["path"], "/echo/any?x=1");
    EXPECT_EQ(echoed["bodyText"], "payload");
    EXPECT_EQ(Standin::header(echoed, "authorization"), "Bearer t");
}

TEST_F(StandinTest, ByteStreamHasTheAskedLength)
{
    Fetched big = client.get(url("web", "/bytes/3000000"));
    ASSERT_EQ(big.status, 200u) << big.error;
    ASSERT_EQ(big.body.size(), 3000000u);
    // Mismatches are counted and checked once, so a broken stream gives one failure instead of up
    // to three million. Byte i must equal i modulo 256, which also catches pieces that were lost,
    // repeated or swapped.
    size_t wrong = 0;
    for (size_t i = 0; i < big.body.size(); ++i)
        wrong += static_cast<unsigned char>(big.body[i]) != (i % 256);
    EXPECT_EQ(wrong, 0u);

    auto begun = std::chrono::steady_clock::now();
    // Ten bytes in chunks of 3 make pieces of 3, 3, 3 and 1. With 0.05 s between them that is 3 x
    // 50 = 150 ms at least.
    Fetched paced = client.get(url("api", "/bytes/10?chunk=3&pause=0.05"));
    EXPECT_EQ(paced.body.size(), 10u);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 150ms) << "3 pauses between 4 pieces";

    EXPECT_EQ(client.get(url("web", "/bytes/0")).body, "");
    // A length that is not a number is refused with 400, not treated as 0.
    EXPECT_EQ(client.get(url("web", "/bytes/lots")).status, 400u);
}
