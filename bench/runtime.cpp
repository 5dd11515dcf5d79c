// Prints, in the form "name: median X ms, p99 Y ms, n N" that
// scripts/bench reads:
//   runtime_ready       the runtime's start to "host.ready" (a new web
//                       process, so compare it with a cold page load)
//   page_load_cold      a bare page load in this run's first web view
//   ext_two_hop_small   extension page -> background -> page, 100 characters
//   ext_two_hop_1mib    the same with 1,048,576 characters
// Each trip is timed at the native side: the page sends its messages back
// to back (10 warm-up trips, then 2000 small or 100 large), so the gap
// between two arrivals of its message is one whole trip (the page's own
// clock moves in whole milliseconds in a custom-scheme page).
// Needs a display (run it in scripts/desktop-session).
#include "OrvelCore/ExtensionHost/ExtensionRuntime.h"
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Platform/Linux/LinuxWebViewFactory.h"
#include "OrvelCore/Shell/AppResources.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

using namespace orvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::pair<double, double> medianAndP99(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    return {at(0.5), at(0.99)};
}

ScriptResult call(WebView& view, const std::string& body, const Json& args)
{
    std::optional<ScriptResult> result;
    view.callAsyncFunction(body, args, ContentWorld::page, [&](ScriptResult r) { result = std::move(r); });
    runMainLoopUntil([&] { return result.has_value(); }, std::chrono::seconds(60));
    return result.value_or(ScriptResult{std::nullopt, "timed out"});
}

} // namespace

int main()
{
    if (!gtk_init_check()) {
        std::fprintf(stderr, "bench_runtime needs a display: run it inside scripts/desktop-session\n");
        return 1;
    }
    char tmpl[] = "/tmp/orvel-bench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    write(dir / "Extension" / "manifest.json",
          R"({"manifest_version":3,"name":"Bench","version":"1.0.0","background":{"service_worker":"bg.js"}})");
    write(dir / "Extension" / "bg.js", "chrome.runtime.onMessage.addListener((m, s, reply) => { reply(m); });");
    write(dir / "Extension" / "page.html", "<!doctype html><title>page</title>");
    fs::path host = AppResources::locate("/nonexistent/bin/orvel") / "Host";
    fs::create_directories(dir / "Host");
    for (const auto& entry : fs::directory_iterator(host))
        fs::copy(entry.path(), dir / "Host" / entry.path().filename());

    WebEnvironment environment({dir / "data", dir / "cache"});
    LinuxWebViewFactory factory(environment);
    ExtensionStorage storage(std::nullopt, std::nullopt);
    Settings defaults;

    // A cold page load of the same engine: this is the first web view, so
    // it starts the first web process, as the runtime's background does.
    auto stats = [](const char* name, std::vector<double> samples) {
        auto [median, p99] = medianAndP99(samples);
        std::printf("%s: median %.3f ms, p99 %.3f ms, n %zu\n", name, median, p99, samples.size());
    };
    {
        WebViewConfiguration plain;
        plain.context = WebViewConfiguration::Context::web;
        auto view = factory.makeWebView(plain);
        bool done = false;
        view->onLoadFinished = [&] { done = true; };
        auto t0 = Clock::now();
        view->loadHTML("<!doctype html><title>bare</title><p>bare page</p>", "https://bench.example/");
        runMainLoopUntil([&] { return done; }, std::chrono::seconds(60));
        stats("page_load_cold", {ms(Clock::now() - t0)});
    }

    ExtensionRuntime runtime(storage, defaults, factory, {dir / "Extension", dir / "Host"});
    auto t0 = Clock::now();
    runtime.start();
    runMainLoopUntil([&] { return runtime.backgroundReady(); }, std::chrono::seconds(60));
    stats("runtime_ready", {ms(Clock::now() - t0)});

    auto page = factory.makeWebView(runtime.extensionConfiguration("page"));
    runtime.attachBridge(*page);
    runtime.addPage(*page);
    // Every message of the page is stamped as it arrives, then handled as usual.
    std::vector<Clock::time_point> arrivals;
    auto bridge = page->onScriptMessage;
    page->onScriptMessage = [&](const Json& body, ContentWorld world, std::unique_ptr<ScriptReply> reply) {
        if (json::stringOr(body, "op") == "runtime.sendMessage")
            arrivals.push_back(Clock::now());
        bridge(body, world, std::move(reply));
    };
    bool loaded = false;
    page->onLoadFinished = [&] { loaded = true; };
    page->load("orvel-ext://extension/page.html");
    runMainLoopUntil([&] { return loaded; }, std::chrono::seconds(60));

    const std::string loop = "const m = {p: 'x'.repeat(size)};"
                             "for (let i = 0; i < warmup + trips + 1; ++i) {"
                             "  const answer = await chrome.runtime.sendMessage(m);"
                             "  if (!answer || answer.p.length !== size) throw new Error('a trip lost its message');"
                             "}"
                             "return true;";
    for (auto [name, size, trips] : {std::tuple{"ext_two_hop_small", 100, 2000},
                                     std::tuple{"ext_two_hop_1mib", 1 << 20, 100}}) {
        arrivals.clear();
        const int warmup = 10;
        ScriptResult r = call(*page, loop, Json{{"size", size}, {"warmup", warmup}, {"trips", trips}});
        if (r.error || !r.value) {
            std::fprintf(stderr, "trips failed: %s\n", r.error.value_or("no result").c_str());
            return 1;
        }
        std::vector<double> samples;
        for (size_t i = static_cast<size_t>(warmup) + 1; i < arrivals.size(); ++i)
            samples.push_back(ms(arrivals[i] - arrivals[i - 1]));
        stats(name, samples);
    }
    page.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
