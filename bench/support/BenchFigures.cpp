/*
 * Turns clock times and millisecond samples into the figures a bench prints; vectors to be sorted
 * are taken by value, so the caller's order is untouched.
 */
#include "bench/support/BenchFigures.h"

#include <algorithm>
#include <cstdio>

namespace orvel::bench {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // An even count takes the upper middle sample, so 1, 2, 3, 4 gives 3.
    return samples[samples.size() / 2];
}

void printFigure(const std::string& name, std::vector<double> samples)
{
    if (samples.empty())
        return;
    std::sort(samples.begin(), samples.end());
    // The index is q times n rounded down, kept below n: with 5 samples p99 takes index 4, the
    // largest.
    auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
    std::printf("%s: median %.3f ms, p99 %.3f ms, n %zu\n", name.c_str(), at(0.5), at(0.99), samples.size());
    std::fflush(stdout);
}

std::vector<double> gaps(const std::vector<Clock::time_point>& times, size_t skip)
{
    std::vector<double> out;
    for (size_t i = skip + 1; i < times.size(); ++i)
        out.push_back(ms(times[i] - times[i - 1]));
    return out;
}

} // namespace orvel::bench
