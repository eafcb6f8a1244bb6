#include "core/stage_timer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/worker_pool.hpp"

namespace quellard {

StageTimer::~StageTimer() { end(); }

namespace {

constexpr int kQuiet = 1, kTimeline = 2, kUnread = -1;
// A call has a hundred timers and more; the environment is read once per call, not at each of them.
std::atomic<int> g_settings{kUnread};

int settings() {
  int s = g_settings.load(std::memory_order_relaxed);
  if (s == kUnread) {
    StageTimer::read_settings();
    s = g_settings.load(std::memory_order_relaxed);
  }
  return s;
}

// Writes one whole line: lines from worker threads never interleave mid-line.
void write_line(const char* p, std::size_t left) {
  while (left > 0) {
    ssize_t w = ::write(2, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

long long steady_us(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// With the timeline variable set, when each step started and ended (microseconds of the steady clock), so that
// bench/timeline.py can show which steps ran side by side and which one held the rest up.
void report_span(std::string_view name, std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point end) {
  if (!(settings() & kTimeline)) return;
  char line[512];
  const std::size_t room = sizeof line - 64;
  std::size_t n = static_cast<std::size_t>(
      std::snprintf(line, sizeof line, "[timeline] %.*s", static_cast<int>(std::min(name.size(), room)), name.data()));
  n += static_cast<std::size_t>(
      std::snprintf(line + n, sizeof line - n, " %lld %lld\n", steady_us(start), steady_us(end)));
  write_line(line, std::min(n, sizeof line - 1));
}

}  // namespace

// A call has a hundred timers; quiet, they cost a small feed's call its clock readings and their names.
StageTimer::StageTimer(std::string_view name) {
  if (settings() == kQuiet) return;
  name_ = name;
  start_ = std::chrono::steady_clock::now();
  ended_ = false;
}

void StageTimer::read_settings() {
  g_settings.store((std::getenv("GTFS_QUIET") != nullptr ? kQuiet : 0) |
                       (std::getenv(kTimelineEnvVar) != nullptr ? kTimeline : 0),
                   std::memory_order_relaxed);
}

void StageTimer::end() {
  if (ended_) return;
  ended_ = true;
  report_span(name_, start_, std::chrono::steady_clock::now());
  if (settings() & kQuiet) return;
  report(name_, ms_since(start_));
}

long long StageTimer::ms_since(std::chrono::steady_clock::time_point start) {
  const auto now = std::chrono::steady_clock::now();
  return now > start ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count() : 0;
}

void StageTimer::report_span(std::string_view name, std::chrono::steady_clock::time_point start,
                             std::chrono::steady_clock::time_point end) {
  quellard::report_span(name, start, end);
}

void StageTimer::report(std::string_view name, long long ms) {
  if (settings() & kQuiet) return;
  // Put together without allocating: a timer ends in a destructor, also while memory runs out, and a throw there
  // would end the process. Stage names are short; a longer one is cut.
  char digits[24];
  const std::string_view ms_text(digits, static_cast<std::size_t>(
                                             std::to_chars(digits, digits + sizeof digits, ms).ptr - digits));
  char line[512];
  std::size_t n = 0;
  const auto put = [&](std::string_view piece, std::size_t keep_free) {
    const std::size_t take = std::min(piece.size(), sizeof line - keep_free - n);
    std::memcpy(line + n, piece.data(), take);
    n += take;
  };
  constexpr std::size_t kTail = 2 + sizeof digits + 3;  // ": ", the number, "ms\n"
  put("[timing] ", kTail);
  put(name, kTail);
  put(": ", 0);
  put(ms_text, 0);
  put("ms\n", 0);
  write_line(line, n);
}

void run_timed_side_by_side(std::initializer_list<TimedStep> steps) {
  run_timed_side_by_side(std::span<const TimedStep>(steps.begin(), steps.size()));
}

void run_timed_side_by_side(std::span<const TimedStep> steps) {
  std::vector<long long> ms(steps.size(), 0);
  std::vector<std::function<void()>> jobs;
  jobs.reserve(steps.size());
  for (const TimedStep& step : steps) {
    jobs.emplace_back([&step, &took = ms[jobs.size()]] {
      const auto start = std::chrono::steady_clock::now();
      step.run();
      took = StageTimer::ms_since(start);
      StageTimer::report_span(step.name, start, std::chrono::steady_clock::now());
    });
  }
  run_side_by_side(std::span<const std::function<void()>>(jobs));
  std::size_t k = 0;
  for (const TimedStep& step : steps) StageTimer::report(step.name, ms[k++]);
}

}  // namespace quellard
