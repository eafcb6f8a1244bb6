#pragma once
// A thread of its own for work beside a call's stages, such as freeing what they built.

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <system_error>
#include <type_traits>
#include <utility>

namespace quellard {

// Joined when destroyed, as std::jthread is. Its stack is small, so that the system's cache of stacks keeps it from
// one such thread to the next: a stack of the default 8 MiB was mapped anew for most of them, and the mapping
// waited for the threads started before it to unmap what they freed (up to 11 ms on the way to the report of a
// large feed). A megabyte is what the thread that frees a whole call's data has always had.
class BesideThread {
 public:
  static constexpr std::size_t kStackBytes = std::size_t{1} << 20;

  // Throws std::system_error when the system gives no thread; `work` is then let go unrun.
  template <class Work>
  explicit BesideThread(Work&& work) {
    auto job = std::make_unique<Job<std::decay_t<Work>>>(std::forward<Work>(work));
    pthread_attr_t attr;
    int failed = pthread_attr_init(&attr);
    if (failed == 0) {
      pthread_attr_setstacksize(&attr, kStackBytes);
      failed = pthread_create(&id_, &attr, &run, job.get());
      pthread_attr_destroy(&attr);
    }
    if (failed != 0) throw std::system_error(failed, std::generic_category(), "no thread for work beside the run");
    job.release();
    joinable_ = true;
  }
  BesideThread(BesideThread&& other) noexcept : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}
  BesideThread& operator=(BesideThread&& other) noexcept {
    if (this != &other) {
      join();
      id_ = other.id_;
      joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
  }
  BesideThread(const BesideThread&) = delete;
  BesideThread& operator=(const BesideThread&) = delete;
  ~BesideThread() { join(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void operator()() = 0;
  };
  template <class F>
  struct Job final : Base {
    template <class G>
    explicit Job(G&& g) : f(std::forward<G>(g)) {}
    void operator()() override { f(); }
    F f;
  };

  static void* run(void* job) noexcept {
    const std::unique_ptr<Base> owned(static_cast<Base*>(job));
    (*owned)();
    return nullptr;
  }

  void join() noexcept {
    if (joinable_) pthread_join(id_, nullptr);
    joinable_ = false;
  }

  pthread_t id_{};
  bool joinable_ = false;
};

}  // namespace quellard
