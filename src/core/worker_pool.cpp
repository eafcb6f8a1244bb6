#include "core/worker_pool.hpp"

#include <charconv>
#include <cstdlib>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace quellard {

namespace {

// Beyond this a setting is a typo, not a machine.
constexpr std::size_t kMaxWorkers = 4096;

tbb::task_arena& pool_arena() {
  static tbb::task_arena arena(static_cast<int>(pool_worker_count()));
  return arena;
}

}  // namespace

std::size_t processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

std::size_t worker_count_from_setting(std::optional<std::string_view> setting) {
  if (setting && !setting->empty()) {
    std::size_t n = 0;
    auto [end, ec] = std::from_chars(setting->data(), setting->data() + setting->size(), n);
    if (ec == std::errc() && end == setting->data() + setting->size() && n > 0) return n < kMaxWorkers ? n : kMaxWorkers;
  }
  return processor_count();
}

std::size_t pool_worker_count() {
  static const std::size_t count = [] {
    const char* value = std::getenv(kWorkersEnvVar.data());
    return worker_count_from_setting(value ? std::optional<std::string_view>(value) : std::nullopt);
  }();
  return count;
}

void run_on_pool(std::size_t n, const std::function<void(std::size_t)>& job) {
  if (n == 0) return;
  // An exception must not cross a worker's stack: it is kept per job and rethrown here, so the caller sees the
  // same failure whichever worker ran the job.
  std::vector<std::exception_ptr> errors(n);
  auto guarded = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  if (n == 1) {
    guarded(0);
  } else {
    pool_arena().execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) guarded(i);
      });
    });
  }
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace quellard
