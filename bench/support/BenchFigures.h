// What every bench prints, in the form scripts/bench reads:
//   name: median X ms, p99 Y ms, n N
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvel::bench {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d);
double median(std::vector<double> samples);
// Prints the line for `samples` (milliseconds); nothing when there are none.
void printFigure(const std::string& name, std::vector<double> samples);
// The gaps between consecutive times, leaving out the first `skip` gaps.
std::vector<double> gaps(const std::vector<Clock::time_point>& times, size_t skip);

} // namespace orvel::bench
