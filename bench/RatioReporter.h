// Console reporter shared by the benchmark programs: it keeps each run's time
// per iteration, so that a program can print its own code's time as a ratio of
// the peer measured in the same run, after the table Google Benchmark prints.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { Real, Cpu };

  explicit RatioReporter(Clock clock = Clock::Real) : clock_(clock) {}

  // Times are kept under the full benchmark name ("BM_X/real_time") and under
  // the bare function name ("BM_X"); the first run of a name wins the latter.
  // A benchmark run with repetitions is kept at the median of its
  // repetitions, which replaces the single runs' times under both names.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double time = clock_ == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
      const double cpu = run.GetAdjustedCPUTime();
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name != "median") continue;
        times_[run.run_name.str()] = time;
        times_[run.run_name.function_name] = time;
        cpuTimes_[run.run_name.function_name] = cpu;
        continue;
      }
      if (run.iterations == 0) continue;
      times_[run.benchmark_name()] = time;
      times_.emplace(run.run_name.function_name, time);
      cpuTimes_.emplace(run.run_name.function_name, cpu);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const std::map<std::string, double>& Times() const { return times_; }

  // Prints "ours / peer" when both were measured.
  void PrintRatio(const char* ours, const char* peer, const char* label) const {
    auto o = times_.find(ours);
    auto p = times_.find(peer);
    if (o != times_.end() && p != times_.end()) PrintRatioLine(label, o->second, p->second);
  }

  // The same from the main thread's CPU times, whatever the clock: for
  // one-thread runs on a loaded machine, where wall time counts waiting.
  void PrintCpuRatio(const char* ours, const char* peer, const char* label) const {
    auto o = cpuTimes_.find(ours);
    auto p = cpuTimes_.find(peer);
    if (o != cpuTimes_.end() && p != cpuTimes_.end()) PrintRatioLine(label, o->second, p->second);
  }

  // The ratio line itself, for times measured elsewhere (another process).
  static void PrintRatioLine(const char* label, double ours, double peer) {
    if (peer > 0)
      std::printf("ratio %-40s %.2f (engine / peer time; below 1 is faster)\n", label, ours / peer);
  }

 private:
  Clock clock_;
  std::map<std::string, double> times_;
  std::map<std::string, double> cpuTimes_;  // by function name only
};
