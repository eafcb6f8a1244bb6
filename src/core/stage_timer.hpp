#pragma once
#include <chrono>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quellard {

// Times one stage or step; on end (or destruction) writes "[timing] name: Nms" to stderr unless GTFS_QUIET is set.
// Set (to anything) for "[timeline] name start_us end_us" lines beside the timing lines, quiet or not.
inline constexpr const char* kTimelineEnvVar = "QUELLARD_TIMELINE";

class StageTimer {
 public:
  // Takes no time and keeps no name when neither lines nor the timeline are wanted.
  explicit StageTimer(std::string_view name);
  ~StageTimer();
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  // Ends the timer now; later calls and the destructor do nothing.
  void end();
  // Writes the line of a step timed elsewhere (a step run on a worker, reported in its place afterwards).
  static void report(std::string_view name, long long ms);
  // Writes the timeline line of a step timed elsewhere, when the timeline is wanted: a step on a worker shows when
  // it ran beside the caller's steps.
  static void report_span(std::string_view name, std::chrono::steady_clock::time_point start,
                          std::chrono::steady_clock::time_point end);
  // Takes whether the lines are wanted from the environment, for the timers until the next call; a process that
  // never calls it reads the environment at its first timer.
  static void read_settings();
  // Whole milliseconds since `start`, as the lines count them.
  static long long ms_since(std::chrono::steady_clock::time_point start);

 private:
  std::string name_;
  std::chrono::steady_clock::time_point start_;
  bool ended_ = true;  // from the start when nothing is timed
};

// A step of a batch run side by side; its line is written after the batch, so that the lines keep their order.
struct TimedStep {
  std::string_view name;
  std::function<void()> run;
};

// Runs the steps side by side on the pool (run_side_by_side), then writes their lines in the order given.
void run_timed_side_by_side(std::initializer_list<TimedStep> steps);
void run_timed_side_by_side(std::span<const TimedStep> steps);

}  // namespace quellard
