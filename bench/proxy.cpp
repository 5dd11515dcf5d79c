// Network proxy figures against the stand-in service on loopback: how fast a
// 10 MiB body streams through the proxy, and how many small requests it
// serves per second, each beside the same request made directly with an
// HTTP session of its own in the same run. The proxy's answer is read the
// way the web engine reads it: from the stream handed to the scheme task,
// piece by piece.
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "support/Standin.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace orvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBig = 10 * 1024 * 1024;
constexpr int kBigRounds = 5;
constexpr int kSmallRequests = 300;
constexpr int kInFlight = 8;

// No cookies: the bench's requests do not ask for credentials.
class EmptyCookieStore : public CookieStore {
public:
    void allCookies(std::function<void(std::vector<Cookie>)> done) override
    {
        detail::postToMainContext([done] { done({}); });
    }
    void cookiesFor(const std::string&, std::function<void(std::vector<Cookie>)> done) override { allCookies(done); }
    void add(const Cookie&, std::function<void()> done) override { detail::postToMainContext(done); }
    void remove(const Cookie&, std::function<void()> done) override { detail::postToMainContext(done); }
    void setChangeObserver(std::function<void()>) override {}
};

// Reads a body stream to its end, counting bytes, then calls `done`.
struct Drain {
    GInputStream* stream;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
    size_t bytes = 0;
    std::function<void(size_t bytes, bool ok)> done;
};

void drainStep(Drain* drain);

void drainRead(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* drain = static_cast<Drain*>(data);
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n > 0) {
        drain->bytes += static_cast<size_t>(n);
        drainStep(drain);
        return;
    }
    std::unique_ptr<Drain> owned(drain);
    g_input_stream_close(drain->stream, nullptr, nullptr);
    g_object_unref(drain->stream);
    owned->done(owned->bytes, n == 0);
}

void drainStep(Drain* drain)
{
    g_input_stream_read_async(drain->stream, drain->buffer.data(), drain->buffer.size(), G_PRIORITY_DEFAULT, nullptr,
                              drainRead, drain);
}

void drainStream(GInputStream* stream, std::function<void(size_t, bool)> done)
{
    auto* drain = new Drain{G_INPUT_STREAM(g_object_ref(stream))};
    drain->done = std::move(done);
    drainStep(drain);
}

// A scheme task as the web engine would give it, for one proxied GET.
class BenchTask final : public SchemeTask {
public:
    BenchTask(const std::string& url, std::function<void(size_t, bool)> done) : done_(std::move(done))
    {
        request_.url = "orvel-ext://extension/__net/bench";
        request_.headers.emplace_back("x-orvel-request", Json{{"url", url}}.dump());
        request_.extensionView = 1;
    }
    const SchemeRequest& request() const override { return request_; }
    void readBody(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    void respond(const SchemeResponse& response) override { done_(response.body.size(), true); }
    void respondStreaming(int, const HeaderList&, GInputStream* body) override { drainStream(body, done_); }
    void fail(const SchemeError&) override { done_(0, false); }

private:
    SchemeRequest request_;
    std::function<void(size_t, bool)> done_;
};

gboolean trustDevelopmentAuthority(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags,
                                   gpointer data)
{
    GUri* uri = soup_message_get_uri(message);
    GSocketConnectable* identity = g_network_address_new(g_uri_get_host(uri), 443);
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(G_TLS_DATABASE(data), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    g_object_unref(identity);
    return flags == 0;
}

struct DirectSend {
    SoupMessage* message;
    std::function<void(size_t, bool)> done;
};

void directSent(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<DirectSend> send(static_cast<DirectSend*>(data));
    GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
    g_object_unref(send->message);
    if (!stream) {
        send->done(0, false);
        return;
    }
    drainStream(stream, send->done);
    g_object_unref(stream);
}

struct Direct {
    SoupSession* session;
    GTlsDatabase* authority;
    void get(const std::string& url, std::function<void(size_t, bool)> done) const
    {
        SoupMessage* message = soup_message_new("GET", url.c_str());
        g_signal_connect(message, "accept-certificate", G_CALLBACK(trustDevelopmentAuthority), authority);
        soup_session_send_async(session, message, G_PRIORITY_DEFAULT, nullptr, directSent,
                                new DirectSend{message, std::move(done)});
    }
};

using Get = std::function<void(const std::string& url, std::function<void(size_t, bool)> done)>;

// Seconds for `count` GETs of `url`, at most `inFlight` at a time; negative
// when one failed or came back short.
double timeGets(const Get& get, const std::string& url, int count, int inFlight, size_t expected)
{
    int started = 0, finished = 0;
    bool failed = false;
    std::function<void()> next = [&] {
        if (started >= count)
            return;
        ++started;
        get(url, [&](size_t bytes, bool ok) {
            ++finished;
            if (!ok || bytes != expected)
                failed = true;
            next();
        });
    };
    const auto begin = Clock::now();
    for (int i = 0; i < inFlight; ++i)
        next();
    if (!runMainLoopUntil([&] { return finished == count; }, std::chrono::seconds(120)))
        return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return failed ? -1 : seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    test::Standin standin;
    try {
        standin.start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_proxy: %s\n", error.what());
        return 1;
    }
    auto environment = standin.applyEnv();
    AppConfig::reloadForTesting();

    EmptyCookieStore store;
    CookieJar jar(store);
    NetProxy proxy(jar);
    GError* error = nullptr;
    GTlsDatabase* authority = g_tls_file_database_new(standin.caFile().c_str(), &error);
    if (!authority) {
        std::fprintf(stderr, "bench_proxy: %s\n", error ? error->message : "no CA file");
        return 1;
    }
    Direct direct{soup_session_new(), authority};

    Get viaProxy = [&](const std::string& url, std::function<void(size_t, bool)> done) {
        proxy.start(std::make_unique<BenchTask>(url, std::move(done)));
    };
    Get viaDirect = [&](const std::string& url, std::function<void(size_t, bool)> done) {
        direct.get(url, std::move(done));
    };

    const std::string big = standin.canvasOrigin() + "/bytes/" + std::to_string(kBig);
    const std::string small = standin.canvasOrigin() + "/bytes/512";
    // One warm-up each: connections and TLS set up outside the figures.
    timeGets(viaProxy, small, kInFlight, kInFlight, 512);
    timeGets(viaDirect, small, kInFlight, kInFlight, 512);

    std::vector<double> proxied, plain;
    for (int round = 0; round < kBigRounds; ++round) {
        proxied.push_back(timeGets(viaProxy, big, 1, 1, kBig));
        plain.push_back(timeGets(viaDirect, big, 1, 1, kBig));
    }
    if (*std::min_element(proxied.begin(), proxied.end()) < 0 || *std::min_element(plain.begin(), plain.end()) < 0) {
        std::fprintf(stderr, "bench_proxy: a 10 MiB request failed\n");
        return 1;
    }
    const double mib = static_cast<double>(kBig) / (1024.0 * 1024.0);
    std::printf("10 MiB body, median of %d: proxied %.1f MB/s, direct %.1f MB/s\n", kBigRounds,
                mib / median(proxied), mib / median(plain));

    const double proxiedSmall = timeGets(viaProxy, small, kSmallRequests, kInFlight, 512);
    const double plainSmall = timeGets(viaDirect, small, kSmallRequests, kInFlight, 512);
    if (proxiedSmall < 0 || plainSmall < 0) {
        std::fprintf(stderr, "bench_proxy: a small request failed\n");
        return 1;
    }
    std::printf("512-byte bodies, %d requests, %d in flight: proxied %.0f requests/s, direct %.0f requests/s\n",
                kSmallRequests, kInFlight, kSmallRequests / proxiedSmall, kSmallRequests / plainSmall);
    std::printf("proxy exchanges still open: %zu\n", proxy.activeExchanges());

    g_object_unref(direct.session);
    g_object_unref(authority);
    return 0;
}
