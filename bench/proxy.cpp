// Network proxy figures, each beside its floor measured in the same run,
// alternating round by round:
//   proxy_stream_10mib / direct_stream_10mib   a 10 MiB body streamed through
//       the proxy (read the way the web engine reads it: from the stream
//       handed to the scheme task, piece by piece) / by a libsoup session of
//       its own
//   proxy_small / direct_small                 a 512-byte request, 8 in flight
//   ext_fetch_10mib / page_fetch_10mib         10 MiB fetched by an extension
//       page through the shim and the proxy / by an ordinary https page of the
//       source's origin (the web engine's own network path: the ceiling inside
//       a page); needs a display
// Every body comes from a source on a thread of its own that answers from
// memory (bench/support/FastSource.h); one line shows what the same direct
// request gets from the Python stand-in, which is about as slow as a client.
// Times are in the form "name: median X ms, p99 Y ms, n N"; throughputs are
// printed in MiB/s (2^20 bytes per second).
#include "OrvelCore/ExtensionHost/CookieJar.h"
#include "OrvelCore/ExtensionHost/NetProxy.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Shell/AppConfig.h"
#include "bench/support/ExtensionBench.h"
#include "bench/support/FastSource.h"
#include "support/Standin.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace orvel;
using namespace orvel::bench;

namespace {

constexpr size_t kBig = 10 * 1024 * 1024;
constexpr int kRounds = 5;
constexpr int kSmallRequests = 300;
constexpr int kInFlight = 8;
constexpr double kMiB = 1024.0 * 1024.0;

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

} // namespace

// 10 MiB fetched inside a page, alternating an extension page (through the
// shim and the proxy) with an ordinary page of the source's own origin.
bool inPageFetches(const std::string& source, NetProxy& proxy)
{
    ExtensionBench bench("", AppConfig::developmentTrust());
    if (!bench.start(&proxy) || !bench.openPage()) {
        std::fprintf(stderr, "bench_proxy: the extension did not come up\n");
        return false;
    }
    WebViewConfiguration plain;
    plain.context = WebViewConfiguration::Context::web;
    auto ordinary = bench.factory().makeWebView(plain);
    // The first load may stop on the development certificate, which the
    // environment then trusts and loads again.
    const std::string address = source + "/page.html";
    bool loaded = false;
    ordinary->onLoadFinished = [&] { loaded = !ordinary->showsErrorPage() && ordinary->url() == address; };
    ordinary->load(address);
    if (!runMainLoopUntil([&] { return loaded; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "bench_proxy: the ordinary page did not load\n");
        return false;
    }
    const std::string fetchBody = "const r = await fetch(url + '?n=' + n, {cache: 'no-store'});"
                                  "const b = await r.arrayBuffer();"
                                  "if (r.status !== 200 || b.byteLength !== size) throw new Error('short body ' + b.byteLength);"
                                  "return b.byteLength;";
    std::vector<double> extension, page;
    int n = 0;
    for (int round = 0; round < kRounds + 1; ++round) {
        for (auto* view : {&bench.page(), ordinary.get()}) {
            const std::string url = view == ordinary.get() ? "/bytes/" + std::to_string(kBig)
                                                           : source + "/bytes/" + std::to_string(kBig);
            auto t0 = Clock::now();
            ScriptResult r = ExtensionBench::call(*view, fetchBody, Json{{"url", url}, {"n", ++n}, {"size", kBig}});
            double took = ms(Clock::now() - t0);
            if (r.error) {
                std::fprintf(stderr, "bench_proxy: a fetch in a page failed: %s\n", r.error->c_str());
                return false;
            }
            if (round == 0)
                continue; // warm-up: connections and TLS
            (view == ordinary.get() ? page : extension).push_back(took);
        }
    }
    printFigure("ext_fetch_10mib", extension);
    printFigure("page_fetch_10mib", page);
    std::printf("10 MiB fetched in a page: extension page through the proxy %.1f MiB/s, ordinary https page %.1f MiB/s\n",
                kBig / kMiB / (median(extension) / 1000), kBig / kMiB / (median(page) / 1000));
    return true;
}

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
    std::unique_ptr<FastSource> fast;
    try {
        fast = std::make_unique<FastSource>(standin.canvasHost(), standin.certFile(),
                                            standin.stateDirectory() / "server.key", kBig);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_proxy: %s\n", error.what());
        return 1;
    }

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

    const std::string big = fast->origin() + "/bytes/" + std::to_string(kBig);
    const std::string small = fast->origin() + "/bytes/512";
    // One warm-up each: connections and TLS set up outside the figures.
    timeGets(viaProxy, small, kInFlight, kInFlight, 512);
    timeGets(viaDirect, small, kInFlight, kInFlight, 512);

    std::vector<double> proxied, plain, proxiedSmall, plainSmall;
    for (int round = 0; round < kRounds; ++round) {
        proxied.push_back(timeGets(viaProxy, big, 1, 1, kBig) * 1000);
        plain.push_back(timeGets(viaDirect, big, 1, 1, kBig) * 1000);
        proxiedSmall.push_back(timeGets(viaProxy, small, kSmallRequests, kInFlight, 512) * 1000 / kSmallRequests);
        plainSmall.push_back(timeGets(viaDirect, small, kSmallRequests, kInFlight, 512) * 1000 / kSmallRequests);
    }
    for (const auto* figures : {&proxied, &plain, &proxiedSmall, &plainSmall})
        if (*std::min_element(figures->begin(), figures->end()) < 0) {
            std::fprintf(stderr, "bench_proxy: a request failed or came back short\n");
            return 1;
        }
    printFigure("proxy_stream_10mib", proxied);
    printFigure("direct_stream_10mib", plain);
    printFigure("proxy_small", proxiedSmall);
    printFigure("direct_small", plainSmall);
    std::printf("10 MiB body, median of %d: proxied %.1f MiB/s, direct %.1f MiB/s\n", kRounds,
                kBig / kMiB / (median(proxied) / 1000), kBig / kMiB / (median(plain) / 1000));
    std::printf("512-byte bodies, %d in flight: proxied %.0f requests/s, direct %.0f requests/s\n", kInFlight,
                1000 / median(proxiedSmall), 1000 / median(plainSmall));

    // The same direct request from the Python stand-in, for comparison.
    const std::string slow = standin.canvasOrigin() + "/bytes/" + std::to_string(kBig);
    timeGets(viaDirect, standin.canvasOrigin() + "/bytes/512", 1, 1, 512);
    double fromStandin = timeGets(viaDirect, slow, 1, 1, kBig);
    if (fromStandin > 0)
        std::printf("10 MiB direct from the Python stand-in instead: %.1f MiB/s\n", kBig / kMiB / fromStandin);

    if (gtk_init_check()) {
        if (!inPageFetches(fast->origin(), proxy))
            return 1;
    } else {
        std::fprintf(stderr, "bench_proxy: no display, so no figures inside a page\n");
    }
    std::printf("proxy exchanges still open: %zu\n", proxy.activeExchanges());

    g_object_unref(direct.session);
    g_object_unref(authority);
    return 0;
}
