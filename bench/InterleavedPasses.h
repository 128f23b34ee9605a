// Passes of several sides (our code and its peers) interleaved in one
// process, for benchmarks whose ratios must hold on a loaded machine: each
// side is run once untimed (threads started, pools and caches filled), then
// rounds of one pass of every side follow, in the order A B C in one round
// and C B A in the next, so that no side always follows another (for two
// sides A B B A A B ...). Each pass is timed alone, on the wall clock and on
// the process's processor clock (every thread); a side's figure is the
// median of its passes, which leaves out the passes a scheduler's delay or
// another process's burst happened to hit, and ratios are taken between
// medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <vector>

// Processor seconds of every thread of the process so far.
inline double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The value a fraction q (0..1) of the way through the sorted values,
// between neighbours linearly: q 0.5 is the median (the mean of the middle
// two for an even count), 0.25 and 0.75 the quartiles. 0 for no values.
inline double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * (double)(v.size() - 1);
  const size_t below = (size_t)at;
  if (below + 1 >= v.size()) return v.back();
  return v[below] + (at - (double)below) * (v[below + 1] - v[below]);
}

inline double Median(const std::vector<double> &v) {
  return Quantile(v, 0.5);
}

// One side's timed passes, in seconds.
struct PassTimes {
  std::vector<double> wall, cpu;
};

// Each side's pass once, untimed, in order; false as soon as one fails.
template <class Pass>
bool WarmUpSides(size_t sides, Pass &&pass) {
  for (size_t side = 0; side < sides; side++)
    if (!pass(side)) return false;
  return true;
}

// `rounds` rounds of one timed pass of every side, in the order above;
// pass(side) does one pass and answers whether it did all its work. The
// times of the passes done are in times (one entry a side); false when a
// pass failed, and nothing more is run.
template <class Pass>
bool TimeInterleavedPasses(size_t sides, int rounds, Pass &&pass, std::vector<PassTimes> *times) {
  times->assign(sides, PassTimes{});
  for (int r = 0; r < rounds; r++)
    for (size_t k = 0; k < sides; k++) {
      const size_t side = r % 2 == 0 ? k : sides - 1 - k;
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = ProcessCpuSeconds();
      const bool done = pass(side);
      const double c1 = ProcessCpuSeconds();
      const auto t1 = std::chrono::steady_clock::now();
      if (!done) return false;
      (*times)[side].wall.push_back(std::chrono::duration<double>(t1 - t0).count());
      (*times)[side].cpu.push_back(c1 - c0);
    }
  return true;
}
