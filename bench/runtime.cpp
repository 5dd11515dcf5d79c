// Prints the time from the runtime's start to "host.ready", the median and
// 99th percentile of a page -> background -> page round trip for a small and
// a 1 MiB message, and beside them the same figures for a bare WebKitGTK
// page load in the same run. Needs a display (run it in scripts/desktop-session).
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

    // A bare page load of the same engine, for comparison.
    std::vector<double> bare;
    for (int i = 0; i < 5; ++i) {
        WebViewConfiguration plain;
        plain.context = WebViewConfiguration::Context::web;
        auto view = factory.makeWebView(plain);
        bool done = false;
        view->onLoadFinished = [&] { done = true; };
        auto t0 = Clock::now();
        view->loadHTML("<!doctype html><title>bare</title><p>bare page</p>", "https://bench.example/");
        runMainLoopUntil([&] { return done; }, std::chrono::seconds(60));
        bare.push_back(ms(Clock::now() - t0));
    }

    ExtensionRuntime runtime(storage, defaults, factory, {dir / "Extension", dir / "Host"});
    auto t0 = Clock::now();
    runtime.start();
    runMainLoopUntil([&] { return runtime.backgroundReady(); }, std::chrono::seconds(60));
    double ready = ms(Clock::now() - t0);

    auto page = factory.makeWebView(runtime.extensionConfiguration("page"));
    runtime.attachBridge(*page);
    runtime.addPage(*page);
    bool loaded = false;
    page->onLoadFinished = [&] { loaded = true; };
    page->load("orvel-ext://extension/page.html");
    runMainLoopUntil([&] { return loaded; }, std::chrono::seconds(60));

    const std::string roundTrip = "const n = typeof size === 'number' ? size : 0; const m = {p: 'x'.repeat(n)};"
                                  "const t = performance.now(); await chrome.runtime.sendMessage(m);"
                                  "return performance.now() - t;";
    std::printf("%-44s %10s %10s\n", "figure", "median ms", "p99 ms");
    auto bareStats = medianAndP99(bare);
    std::printf("%-44s %10.2f %10.2f\n", "bare WebKitGTK page load (5 runs)", bareStats.first, bareStats.second);
    std::printf("%-44s %10.2f %10s\n", "runtime start -> host.ready", ready, "-");
    for (auto [label, size, runs] : {std::tuple{"round trip, small message (200 runs)", 16, 200},
                                     std::tuple{"round trip, 1 MiB message (30 runs)", 1 << 20, 30}}) {
        std::vector<double> samples;
        for (int i = 0; i < runs; ++i) {
            ScriptResult r = call(*page, roundTrip, Json{{"size", size}});
            if (r.error || !r.value || !r.value->is_number()) {
                std::fprintf(stderr, "round trip failed: %s\n", r.error.value_or("no result").c_str());
                return 1;
            }
            samples.push_back(r.value->get<double>());
        }
        auto stats = medianAndP99(samples);
        std::printf("%-44s %10.2f %10.2f\n", label, stats.first, stats.second);
    }
    page.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
