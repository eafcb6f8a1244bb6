#include "core/worker_pool.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#ifdef __GLIBC__
#include <link.h>
#endif

namespace quellard {

namespace {

// Beyond this a setting is a typo, not a machine.
constexpr std::size_t kMaxWorkers = 4096;
// The stack of a worker thread; the jobs never recurse deeply.
constexpr std::size_t kWorkerStack = std::size_t{4} << 20;
// How long a worker out of work, or a caller whose last jobs others run, watches for what it waits for before it
// sleeps. A call opens hundreds of batches, most within microseconds of the last: a thread put to sleep and woken
// for each took longer than many of the jobs it was woken for.
constexpr std::chrono::microseconds kWatchForWork{200};

#if defined(__GLIBC__) && defined(__x86_64__)
// glibc's argument to __tls_get_addr.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};
extern "C" void* __tls_get_addr(TlsIndex*);
#endif

// A library loaded after the thread started gets its thread-local block on the thread's first use of it, and glibc
// ends the process when that allocation fails. Every block is taken here instead, while memory is still there.
thread_local bool g_thread_locals_touched = false;

void touch_thread_locals() {
  if (g_thread_locals_touched) return;
  g_thread_locals_touched = true;
  (void)std::uncaught_exceptions();  // the C++ runtime's per-thread exception state
#if defined(__GLIBC__) && defined(__x86_64__)
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (info->dlpi_tls_modid != 0) {
          TlsIndex index{static_cast<unsigned long>(info->dlpi_tls_modid), 0};
          (void)__tls_get_addr(&index);
        }
        return 0;
      },
      nullptr);
#endif
}

// One call of run_on_pool: its jobs are claimed one index at a time by the caller and by any idle worker.
struct Batch {
  const std::function<void(std::size_t)>* job = nullptr;
  std::size_t n = 0;
  std::atomic<std::size_t> next{0};
  // Workers that may still claim or run a job of it; changed under the pool's lock, watched without it.
  std::atomic<std::size_t> attached{0};
  Batch* below = nullptr;    // the open batch pushed before this one
  std::uint64_t opened = 0;  // order of opening; under the pool's lock
  // Whether a thread looks for batches opened since this one before it claims another of its jobs.
  bool yields = false;
  // The batch whose job opened this one, if a job did: it runs, and is alive, until this one is done.
  const Batch* parent = nullptr;
  std::condition_variable released;
};

// The threads, the open batches and the lock over them. Never destroyed: a worker may still be waiting on it when
// the process exits.
struct Pool {
  std::mutex lock;
  std::condition_variable work;
  Batch* open = nullptr;  // newest first, so that a nested call's jobs go before the jobs of the call around it
  std::atomic<Batch*> newest{nullptr};        // `open`, read without the lock
  std::uint64_t opened = 0;                   // batches opened so far
  std::atomic<std::uint64_t> opened_seen{0};  // `opened`, read without the lock
  std::size_t threads = 0;
  // Whether start_pool ran in this process; a pool never started (a program other than the module) starts at its
  // first use.
  std::atomic<bool> started{false};
};

Pool* g_pool = nullptr;
thread_local bool t_caller_only = false;
std::atomic<std::size_t> g_worker_count{0};

// The batch whose job this thread runs, if any.
thread_local const Batch* t_running = nullptr;

void run_claimed(Batch& b, std::size_t i) {
  struct Running {
    const Batch* outer;
    ~Running() { t_running = outer; }
  } running{std::exchange(t_running, &b)};
  (*b.job)(i);
}

void help_newer(Pool& pool, const Batch& b);

// Claims and runs jobs of `b` until none is left unclaimed.
void drain(Pool& pool, Batch& b) {
  for (std::size_t i = b.next.fetch_add(1, std::memory_order_relaxed); i < b.n;
       i = b.next.fetch_add(1, std::memory_order_relaxed)) {
    run_claimed(b, i);
    if (b.yields) help_newer(pool, b);
  }
}

void set_open(Pool& pool, Batch* top) {
  pool.open = top;
  pool.newest.store(top, std::memory_order_release);
}

// Takes `b` off the open list; under the pool's lock.
void close_batch(Pool& pool, Batch& b) {
  if (pool.open == &b) {
    set_open(pool, b.below);
    return;
  }
  for (Batch* p = pool.open; p; p = p->below) {
    if (p->below == &b) {
      p->below = b.below;
      return;
    }
  }
}

// The newest open batch with a job left to claim, taking spent ones off the list; under the pool's lock.
Batch* batch_with_work(Pool& pool) {
  Batch* b = pool.open;
  while (b && b->next.load(std::memory_order_relaxed) >= b->n) {
    Batch* spent = b;
    b = b->below;
    close_batch(pool, *spent);
  }
  return b;
}

// Runs jobs of `b` with the pool's lock released; `b` stays alive until the last thread that helps it lets go.
void help(Pool& pool, Batch& b, std::unique_lock<std::mutex>& guard) {
  ++b.attached;
  guard.unlock();
  drain(pool, b);
  guard.lock();
  if (--b.attached == 0) b.released.notify_one();
}

// Whether a job of `ancestor`, or a job of a batch such a job opened, opened `b`; under the pool's lock, where every
// batch on the way is open or waits for `b`.
bool opened_within(const Batch& b, const Batch& ancestor) {
  for (const Batch* p = b.parent; p; p = p->parent) {
    if (p == &ancestor) return true;
  }
  return false;
}

// The newest batch that the jobs of `b` opened (or the jobs of those) with a job left to claim; under the pool's
// lock. Only these: a thread waiting for the jobs of `b` that took a job of another stage's batch, opened meanwhile,
// kept its caller waiting until that job was done, milliseconds after its own were.
Batch* own_batch_with_work(Pool& pool, const Batch& b) {
  for (Batch* o = batch_with_work(pool); o && o->opened > b.opened; o = o->below) {
    if (o->next.load(std::memory_order_relaxed) < o->n && opened_within(*o, b)) return o;
  }
  return nullptr;
}

// Between two jobs of a yielding batch `b`: the jobs of the batches its jobs opened, newest first (the parts of its
// own jobs, which would otherwise wait for every job of `b` to be claimed).
void help_newer(Pool& pool, const Batch& b) {
  if (pool.newest.load(std::memory_order_acquire) == &b) return;
  std::unique_lock<std::mutex> guard(pool.lock);
  while (Batch* newer = own_batch_with_work(pool, b)) help(pool, *newer, guard);
}

// Runs one job of `b`, if one is left, with the pool's lock released.
void help_once(Batch& b, std::unique_lock<std::mutex>& guard) {
  ++b.attached;
  guard.unlock();
  if (const std::size_t i = b.next.fetch_add(1, std::memory_order_relaxed); i < b.n) run_claimed(b, i);
  guard.lock();
  if (--b.attached == 0) b.released.notify_one();
}

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Whether `happened` holds within kWatchForWork.
template <class Happened>
bool happens_soon(const Happened& happened) {
  const auto until = std::chrono::steady_clock::now() + kWatchForWork;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (happened()) return true;
      pause_briefly();
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

// Whether a batch opens after the `seen`-th within kWatchForWork.
bool batch_opens_soon(const Pool& pool, std::uint64_t seen) {
  return happens_soon([&] { return pool.opened_seen.load(std::memory_order_relaxed) != seen; });
}

void* worker_main(void* arg) {
  Pool& pool = *static_cast<Pool*>(arg);
  std::unique_lock<std::mutex> guard(pool.lock);
  for (;;) {
    if (Batch* b = batch_with_work(pool)) {
      help(pool, *b, guard);
      continue;
    }
    const std::uint64_t seen = pool.opened;
    guard.unlock();
    const bool opened = batch_opens_soon(pool, seen);
    guard.lock();
    // A batch opens only under the lock: one opened since the look above is found by the next.
    if (!opened && pool.opened == seen) pool.work.wait(guard);
  }
  return nullptr;
}

struct StartedThread {
  Pool* pool = nullptr;
  std::mutex ready_lock{};
  std::condition_variable ready_cv{};
  bool ready = false;
};

// A new worker takes its thread-local blocks before it reports ready, so that the thread that started it can tell
// that nothing of it is left to allocate.
void* worker_entry(void* arg) {
  auto* start = static_cast<StartedThread*>(arg);
  Pool* pool = start->pool;
  touch_thread_locals();
  {
    std::lock_guard<std::mutex> g(start->ready_lock);
    start->ready = true;
    start->ready_cv.notify_one();
  }
  return worker_main(pool);
}

// Starts one worker; false when the system gives no thread (memory, thread limits).
bool start_worker(Pool& pool) {
  StartedThread start{.pool = &pool};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, worker_entry, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  std::unique_lock<std::mutex> g(start.ready_lock);
  start.ready_cv.wait(g, [&] { return start.ready; });
  return true;
}

// A forked child has none of the parent's workers; its pool starts empty and fills at its first call.
void forget_workers_after_fork() {
  if (!g_pool) return;
  new (&g_pool->lock) std::mutex();
  new (&g_pool->work) std::condition_variable();
  g_pool->open = nullptr;
  g_pool->newest.store(nullptr);
  g_pool->threads = 0;
  g_pool->started.store(false);
}

Pool& the_pool() {
  static Pool* pool = [] {
    g_pool = new Pool();
    pthread_atfork(nullptr, nullptr, forget_workers_after_fork);
    return g_pool;
  }();
  return *pool;
}

// Under an address-space limit the workers' stacks take at most an eighth of it: threads started until the system
// refused one would leave nothing for the call itself.
std::size_t threads_within_the_cap(std::size_t wanted) {
  rlimit cap{};
  if (getrlimit(RLIMIT_AS, &cap) != 0 || cap.rlim_cur == RLIM_INFINITY) return wanted;
  return std::min<std::size_t>(wanted, cap.rlim_cur / 8 / kWorkerStack);
}

std::size_t configured_worker_count() {
  const char* value = std::getenv(kWorkersEnvVar.data());
  return worker_count_from_setting(value ? std::optional<std::string_view>(value) : std::nullopt);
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
    if (ec == std::errc() && end == setting->data() + setting->size() && n > 0)
      return n < kMaxWorkers ? n : kMaxWorkers;
  }
  return processor_count();
}

std::size_t pool_worker_count() {
  std::size_t n = g_worker_count.load(std::memory_order_acquire);
  if (n == 0) {
    std::size_t expected = 0;
    g_worker_count.compare_exchange_strong(expected, configured_worker_count(), std::memory_order_acq_rel);
    n = g_worker_count.load(std::memory_order_acquire);
  }
  return n;
}

void set_pool_worker_count(std::size_t n) {
  g_worker_count.store(n == 0 ? 1 : std::min(n, kMaxWorkers), std::memory_order_release);
  start_pool();
}

std::size_t start_pool() {
  touch_thread_locals();
  Pool& pool = the_pool();
  std::lock_guard<std::mutex> starting(pool.lock);
  pool.started.store(true);
  // With every worker the setting asks for running, the system is not asked for its processors and limits again:
  // reading them took some 0.03 ms of each call.
  if (pool.threads + 1 >= pool_worker_count()) return pool.threads;
  // Threads beyond the processors would only take turns.
  const std::size_t wanted = threads_within_the_cap(std::min(pool_worker_count(), processor_count()) - 1);
  while (pool.threads < wanted) {
    // The new worker waits for this lock before it looks for work, so starting it under the lock is safe.
    if (!start_worker(pool)) break;
    ++pool.threads;
  }
  return pool.threads;
}

namespace {

void run_batch(std::size_t n, const std::function<void(std::size_t)>& job, bool yields) {
  if (n == 0) return;
  // An exception must not cross a worker's stack: it is kept per job and rethrown here, so the caller sees the
  // same failure whichever thread ran the job.
  std::vector<std::exception_ptr> errors(n);
  const std::function<void(std::size_t)> guarded = [&](std::size_t i) {
    try {
      job(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  Pool& pool = the_pool();
  const bool alone = t_caller_only;
  if (n > 1 && !alone && !pool.started.load()) start_pool();
  Batch b;
  b.job = &guarded;
  b.n = n;
  b.parent = t_running;
  bool shared = false;
  if (n > 1 && !alone && pool_worker_count() > 1) {
    std::lock_guard<std::mutex> g(pool.lock);
    if (pool.threads > 0) {
      b.below = pool.open;
      b.opened = ++pool.opened;
      pool.opened_seen.store(pool.opened, std::memory_order_relaxed);
      b.yields = yields;
      set_open(pool, &b);
      shared = true;
    }
  }
  if (shared) pool.work.notify_all();
  drain(pool, b);
  if (shared) {
    // Until the jobs others took are done, this thread helps with the parts of its own jobs, one at a time: a whole
    // job of another call, such as another stage task, could keep it long after its own jobs are done, and the
    // call around it waiting.
    std::unique_lock<std::mutex> guard(pool.lock);
    close_batch(pool, b);
    while (b.attached != 0) {
      if (Batch* other = own_batch_with_work(pool, b)) {
        help_once(*other, guard);
        continue;
      }
      // The last jobs mostly end within microseconds: watched for, not slept on.
      const std::uint64_t seen = pool.opened;
      guard.unlock();
      happens_soon([&] {
        return b.attached.load(std::memory_order_acquire) == 0 ||
               pool.opened_seen.load(std::memory_order_relaxed) != seen;
      });
      guard.lock();
      if (b.attached != 0 && pool.opened == seen) b.released.wait(guard);
    }
  }
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

void run_on_pool(std::size_t n, const std::function<void(std::size_t)>& job) { run_batch(n, job, false); }

void run_tasks_on_pool(std::size_t n, const std::function<void(std::size_t)>& job) { run_batch(n, job, true); }

CallerOnlyScope::CallerOnlyScope(bool on) : before_(t_caller_only) { t_caller_only = before_ || on; }

CallerOnlyScope::~CallerOnlyScope() { t_caller_only = before_; }

bool on_caller_only() { return t_caller_only; }

void leave_caller_only() { t_caller_only = false; }

void run_side_by_side(std::span<const std::function<void()>> jobs) {
  run_on_pool(jobs.size(), [jobs](std::size_t i) { jobs[i](); });
}

}  // namespace quellard
