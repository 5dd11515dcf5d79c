// Extension storage figures: how many set+get round trips the store serves
// per second, and how long after the last change of a burst its contents are
// on disk.
#include "OrvelCore/ExtensionHost/ExtensionStorage.h"
#include "OrvelCore/Foundation/Task.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace orvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

ino_t inode(const fs::path& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

int main()
{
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
