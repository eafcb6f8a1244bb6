#include "core/stage_timer.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quellard {

StageTimer::StageTimer(std::string name) : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}

StageTimer::~StageTimer() { end(); }

void StageTimer::end() {
  if (ended_) return;
  ended_ = true;
  if (std::getenv("GTFS_QUIET") != nullptr) return;
  auto now = std::chrono::steady_clock::now();
  report(name_, now > start_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count() : 0);
}

void StageTimer::report(std::string_view name, long long ms) {
  if (std::getenv("GTFS_QUIET") != nullptr) return;
  std::string line = "[timing] " + std::string(name) + ": " + std::to_string(ms) + "ms\n";
  // One write per line so lines from worker threads never interleave mid-line.
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(2, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

}  // namespace quellard
