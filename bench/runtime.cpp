// Prints, in the form "name: median X ms, p99 Y ms, n N" that
// scripts/bench reads:
//   page_load_cold      a bare page load in this run's first web view
//   runtime_ready       the runtime's start to "host.ready" (a new web
//                       process, so compare it with a cold page load)
//   ext_two_hop_small   extension page -> background -> page, 100 characters
//   ext_two_hop_1mib    the same with 1,048,576 characters
// Each trip is timed at the native side: the page sends its messages back
// to back (10 warm-up trips, then 2000 small or 100 large), so the gap
// between two arrivals of its message is one whole trip (the page's own
// clock moves in whole milliseconds in a custom-scheme page).
// Needs a display (run it in scripts/desktop-session).
#include "OrvelCore/Foundation/Task.h"
#include "bench/support/ExtensionBench.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <tuple>

using namespace orvel;
using namespace orvel::bench;

int main()
{
    if (!gtk_init_check()) {
        std::fprintf(stderr, "bench_runtime needs a display: run it inside scripts/desktop-session\n");
        return 1;
    }
    ExtensionBench bench("chrome.runtime.onMessage.addListener((m, s, reply) => { reply(m); });");

    // A cold page load of the same engine: this is the first web view, so
    // it starts the first web process, as the runtime's background does.
    {
        WebViewConfiguration plain;
        plain.context = WebViewConfiguration::Context::web;
        auto view = bench.factory().makeWebView(plain);
        bool done = false;
        view->onLoadFinished = [&] { done = true; };
        auto t0 = Clock::now();
        view->loadHTML("<!doctype html><title>bare</title><p>bare page</p>", "https://bench.example/");
        runMainLoopUntil([&] { return done; }, std::chrono::seconds(60));
        printFigure("page_load_cold", {ms(Clock::now() - t0)});
    }

    auto ready = bench.start();
    if (!ready || !bench.openPage()) {
        std::fprintf(stderr, "bench_runtime: the extension did not come up\n");
        return 1;
    }
    printFigure("runtime_ready", {*ready});

    const std::string loop = "const m = {p: 'x'.repeat(size)};"
                             "for (let i = 0; i < warmup + trips + 1; ++i) {"
                             "  const answer = await chrome.runtime.sendMessage(m);"
                             "  if (!answer || answer.p.length !== size) throw new Error('a trip lost its message');"
                             "}"
                             "return true;";
    for (auto [name, size, trips] : {std::tuple{"ext_two_hop_small", 100, 2000},
                                     std::tuple{"ext_two_hop_1mib", 1 << 20, 100}}) {
        const int warmup = 10;
        auto samples = bench.callGaps("runtime.sendMessage", loop,
                                      Json{{"size", size}, {"warmup", warmup}, {"trips", trips}}, warmup);
        if (!samples)
            return 1;
        printFigure(name, *samples);
    }
    return 0;
}
