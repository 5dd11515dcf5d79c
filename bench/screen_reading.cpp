// How long reading another program's window takes: the accessibility walk
// of a window with about 2,000 elements, and a picture of a 1280 x 800
// window with its text recognition. Run inside a desktop session
// (scripts/desktop-session -- build/bin/bench_screen_reading [elements]).
#include "OrvelCore/Foundation/Task.h"
#include "OrvelCore/Platform/Linux/AtspiAccessibility.h"
#include "OrvelCore/Platform/Linux/TesseractRecognizer.h"
#include "OrvelCore/Platform/Linux/X11WindowCapture.h"
#include "OrvelCore/ScreenContext/AccessibilityReader.h"
#include "OrvelCore/ScreenContext/WindowTextRecognizer.h"
#include "support/PrivateDisplay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

using namespace orvel;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the fraction: 1500 microseconds give 1.5.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs a task from ordinary code by wrapping it in a Task<void> that stores the result in out. The
// task and out are passed as parameters, not captured, because the closure is a temporary that is
// gone before the coroutine finishes, while parameters live in the coroutine's own frame.
template <typename T>
T run(Task<T> task)
{
    std::optional<T> out;
    auto wrapper = [](Task<T> t, std::optional<T>& o) -> Task<void> { o = co_await std::move(t); }(std::move(task), out);
    runUntilDone(wrapper, std::chrono::seconds(120));
    return std::move(*out);
}

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty. With 5
// samples it takes index 2, the true middle; an even count would give the upper of the two middle
// values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// Walks the fixture's whole tree once, then times five limited reads, three captures and three
// recognitions. The figures are printed together at the end, so a run that stops early with status
// 1 prints none.
int main(int argc, char** argv)
{
    const int elements = argc > 1 ? std::stoi(argv[1]) : 2000;
    test::PrivateDisplay display(true);
    if (!display.ok()) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    // Declared after the display it is started on, so it is destroyed before it.
    test::ChildProcess fixture({ORVEL_SCREEN_FIXTURE, "nodes", std::to_string(elements)}, display.name());
    if (fixture.waitForLine("ready", 30000).empty()) {
        std::fprintf(stderr, "the fixture did not start\n");
        return 1;
    }
    const int pid = fixture.pid();

    AtspiAccessibility accessibility;
    // The whole tree, unbounded, to know its size.
    size_t nodes = 0;
    const auto countStart = Clock::now();
    // Named, so that the closure whose captures the coroutine uses lives as
    // long as the task.
    auto countBody = [&]() -> Task<void> {
        co_await accessibility.withWindows(pid, [&nodes](std::vector<std::unique_ptr<AxNode>>& windows) {
            // Breadth first, with the windows themselves counted: one window holding three
            // childless labels gives 4. A node is released at the end of its turn, once its
            // children have been moved into the queue, so only nodes still waiting are held.
            std::deque<std::unique_ptr<AxNode>> queue;
            for (auto& w : windows)
                queue.push_back(std::move(w));
            while (!queue.empty()) {
                auto node = std::move(queue.front());
                queue.pop_front();
                ++nodes;
                for (auto& child : node->children())
                    queue.push_back(std::move(child));
            }
        });
    };
    auto count = countBody();
    runUntilDone(count, std::chrono::seconds(300));
    const double countTime = ms(Clock::now() - countStart);

    RunningApp app{pid, std::string("Fixture Grid"), std::nullopt, 1};
    std::vector<double> reads;
    size_t characters = 0, lines = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        auto reading = run(AccessibilityReader::read(accessibility, app, [] { return Clock::now(); }));
        reads.push_back(ms(Clock::now() - start));
        // A read that returns nothing still counts in the timings but leaves the sizes of the last
        // successful one. Lines are newlines plus one, so "a\nb" is 2, and characters holds bytes,
        // as the printed unit says.
        if (reading) {
            characters = reading->text.size();
            lines = static_cast<size_t>(std::count(reading->text.begin(), reading->text.end(), '\n')) + 1;
        }
    }

    X11WindowCapture capture(display.name());
    TesseractRecognizer recognizer;
    auto windows = run(capture.windows(pid));
    auto window = WindowTextRecognizer::pick(windows);
    if (!window) {
        std::fprintf(stderr, "no window to picture\n");
        return 1;
    }
    std::vector<double> captures, recognitions;
    size_t recognized = 0;
    int width = 0, height = 0;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        WindowPicture picture = run(capture.capture(*window));
        captures.push_back(ms(Clock::now() - start));
        // The size is copied out now because the picture is moved into the recognizer below.
        width = picture.width;
        height = picture.height;
        // Restarted so that recognition time excludes the capture.
        start = Clock::now();
        std::string text = run(recognizer.recognize(std::move(picture)));
        recognitions.push_back(ms(Clock::now() - start));
        recognized = text.size();
    }

    std::printf("fixture: %d labels, %zu accessible elements in the window's tree (full walk %.0f ms)\n", elements,
                nodes, countTime);
    std::printf("accessibility read (limits 6000 elements, 16000 characters, 2.5 s): median %.0f ms of 5, "
                "%zu lines, %zu bytes\n",
                median(reads), lines, characters);
    std::printf("window picture %dx%d: median %.1f ms of 3\n", width, height, median(captures));
    std::printf("text recognition of %dx%d (upscaled x2): median %.0f ms of 3, %zu bytes of text\n", width, height,
                median(recognitions), recognized);
    return 0;
}
