// Extension storage figures: how many set+get round trips the store serves
// per second, how long after the last change of a burst its contents are on
// disk, and what one chrome.storage.local.set costs through the bridge from
// an extension page (printed as "ext_storage_set", beside the direct call as
// "storage_set_direct"; scripts/bench sets it beside the floors program's
// one-hop round trip). The bridge figure needs a display.
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/Task.h"
#include "bench/support/ExtensionBench.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orvel;
using namespace orvel::bench;
namespace fs = std::filesystem;

namespace {

ino_t inode(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The same change as the page's below, straight into the store: per call,
// from batches of 1000.
void directSets()
{
    ExtensionStorage storage(std::nullopt, std::nullopt);
    std::vector<double> perCall;
    int i = 0;
    for (int batch = 0; batch < 50; ++batch) {
        auto t0 = Clock::now();
        for (int n = 0; n < 1000; ++n, ++i)
            storage.set(ExtensionStorage::Area::local,
                        {{"k" + std::to_string(i % 50), Json{{"index", i}, {"label", "changed"}}}});
        perCall.push_back(ms(Clock::now() - t0) / 1000);
    }
    printFigure("storage_set_direct", perCall);
}

// chrome.storage.local.set from an extension page, back to back: 10 warm-up
// calls, then 2000, each timed at the native side.
bool bridgeSets()
{
    ExtensionBench bench("chrome.storage.onChanged.addListener(() => {});");
    if (!bench.start() || !bench.openPage()) {
        std::fprintf(stderr, "bench_storage: the extension did not come up\n");
        return false;
    }
    const size_t warmup = 10, calls = 2000;
    auto samples = bench.callGaps("storage.set",
                                  "for (let i = 0; i < warmup + calls + 1; ++i)"
                                  "  await chrome.storage.local.set({['k' + (i % 50)]: {index: i, label: 'changed'}});"
                                  "return true;",
                                  Json{{"warmup", warmup}, {"calls", calls}}, warmup);
    if (!samples)
        return false;
    printFigure("ext_storage_set", *samples);
    std::printf("chrome.storage.local.set through the bridge: %.0f calls per second\n", 1000 / median(*samples));
    return true;
}

} // namespace

int main()
{
    directSets();
    if (gtk_init_check()) {
        if (!bridgeSets())
            return 1;
    } else {
        std::fprintf(stderr, "bench_storage: no display, so no figure through the bridge\n");
    }

    std::string tmpl = (fs::temp_directory_path() / "orvel-bench-storage-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;

    {
        ExtensionStorage storage(dir, std::nullopt);
        // A local area of realistic size: the session, prefs and a sync history.
        ExtensionStorage::Items seed;
        for (int i = 0; i < 50; ++i)
            seed["key" + std::to_string(i)] = Json{{"index", i}, {"label", "value " + std::to_string(i)}};
        storage.set(ExtensionStorage::Area::local, seed);

        const int rounds = 200000;
        auto start = Clock::now();
        size_t found = 0;
        for (int i = 0; i < rounds; ++i) {
            std::string key = "key" + std::to_string(i % 50);
            storage.set(ExtensionStorage::Area::local, {{key, Json{{"index", i}, {"label", "changed"}}}});
            found += storage.get(ExtensionStorage::Area::local, Json(key)).size();
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("storage set+get round trips: %.0f per second (%d rounds, %zu found)\n", rounds / seconds, rounds,
                    found);

        auto saveStart = Clock::now();
        storage.save();
        std::printf("storage save of %zu bytes: %.2f ms\n", static_cast<size_t>(fs::file_size(dir / ExtensionStorage::fileName)),
                    ms(Clock::now() - saveStart));
    }

    // Bursts of ten changes 10 ms apart; the time from the last change until
    // the file on disk is a new one.
    std::vector<double> delays;
    for (int burst = 0; burst < 5; ++burst) {
        ExtensionStorage storage(dir, std::nullopt);
        const fs::path file = dir / ExtensionStorage::fileName;
        ino_t before = inode(file);
        Clock::time_point last;
        for (int i = 0; i < 10; ++i) {
            storage.set(ExtensionStorage::Area::local, {{"burst", burst * 100 + i}});
            last = Clock::now();
            runMainLoopUntil([] { return false; }, std::chrono::milliseconds(10));
        }
        bool written = runMainLoopUntil([&] { return inode(file) != before; }, std::chrono::milliseconds(5000));
        if (!written) {
            std::printf("burst %d: the file was not written within 5 s\n", burst);
            continue;
        }
        delays.push_back(ms(Clock::now() - last));
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty())
        std::printf("last change of a burst to file on disk: median %.1f ms, min %.1f ms, max %.1f ms (%zu bursts)\n",
                    delays[delays.size() / 2], delays.front(), delays.back(), delays.size());

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
