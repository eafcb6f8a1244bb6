// Calls that run out of memory partway: every allocation of the call is refused in turn, and the call must end,
// with bad_alloc or with its usual result, never by waiting forever.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/notice_cap.hpp"
#include "core/worker_pool.hpp"
#include "k1_parse/k1.hpp"
#include "k1_parse/streamed_text.hpp"
#include "k2_file_validation/k2.hpp"
#include "k2_file_validation/stop_times/stop_times_parts.hpp"
#include "turkish_report.hpp"
#include "zip_builder.hpp"

namespace {

// The allocation counter every operator new of this program goes through: while armed, the allocation at the
// countdown's zero is refused, on whichever thread makes it.
std::atomic<bool> g_armed{false};
std::atomic<long> g_countdown{0};
std::atomic<bool> g_for_good{false};  // every allocation from the countdown's zero on is refused, as memory runs out
std::atomic<bool> g_refused{false};
std::atomic<bool> g_refused_on_inflate_thread{false};

void* checked_alloc(std::size_t size, std::size_t align) {
  const auto refused = [] {
    const long left = g_countdown.fetch_sub(1, std::memory_order_relaxed);
    return left == 0 || (left < 0 && g_for_good.load(std::memory_order_relaxed));
  };
  if (g_armed.load(std::memory_order_relaxed) && refused()) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    g_refused_on_inflate_thread.store(std::strcmp(name, quellard::k1::kInflateThreadName) == 0 ||
                                      quellard::k1::inflating_on_this_thread());
    g_refused.store(true);
    throw std::bad_alloc();
  }
  if (size == 0) size = 1;
  void* p = nullptr;
  if (align <= alignof(std::max_align_t)) p = std::malloc(size);
  else if (posix_memalign(&p, align, size) != 0) p = nullptr;
  if (!p) throw std::bad_alloc();
  return p;
}

void* checked_alloc_nothrow(std::size_t size, std::size_t align) noexcept {
  try {
    return checked_alloc(size, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Every form is replaced, deletes too, so that no allocation escapes the count and every block is freed the way
// it was taken.
void* operator new(std::size_t n) { return checked_alloc(n, 0); }
void* operator new[](std::size_t n) { return checked_alloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return checked_alloc(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return checked_alloc(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return checked_alloc_nothrow(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return checked_alloc_nothrow(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return checked_alloc_nothrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return checked_alloc_nothrow(n, static_cast<std::size_t>(a));
}
// The compiler takes these for frees of memory from the library's operator new, which this file replaces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace quellard;
using namespace quellard::k2::stop_times;

// Ends the test program when a refusal leaves the call waiting: a hung call cannot be joined, only reported.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(m_);
          long seen = -1;
          while (!stop_) {
            if (cv_.wait_for(lock, limit, [&] { return stop_ || step_ != seen; })) {
              seen = step_;
              continue;
            }
            std::fprintf(stderr, "hangs with allocation %ld refused\n", seen);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void step(long k) {
    {
      std::lock_guard lock(m_);
      step_ = k;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long step_ = -1;
  bool stop_ = false;
  std::thread thread_;
};

// What a merge came to, as far as a changed result would show.
std::string fingerprint(const StopTimesChunkResult& r) {
  std::string out = fmt::format("rows={} trips={} stops={} notices={} ranges={} |", r.rows.size(), r.trips.size(),
                                r.stop_intern.size(), r.findings->list().size(),
                                r.trip_ranges ? r.trip_ranges->size() : 0);
  for (std::uint32_t t : r.row_trips) out += fmt::format(" {}", t);
  for (const auto& row : r.rows) out += fmt::format(" {}", row.stop_index);
  return out;
}

TEST(AllocationRefusal, EveryAllocationOfTheStopTimesMergeRefusedInTurn) {
  const k1::ParsedTable table = [] {
    k1::ParsedTable t;
    t.name = "stop_times.txt";
    t.headers = {"trip_id", "stop_id", "stop_sequence", "shape_dist_traveled"};
    return t;
  }();
  const StopTimesColumns columns = find_stop_times_columns(table);
  // Six chunks whose trips and stops run over from one into the next, some rows out of order.
  std::vector<std::string> texts;
  for (int c = 0; c < 6; ++c) {
    std::string text;
    for (int r = 0; r < 12; ++r) {
      const int trip = (c * 12 + r) / 8;
      text += fmt::format("T{},S{},{},{}\n", trip, (c * 5 + r) % 17, (r * 7) % 9, r);
    }
    texts.push_back(std::move(text));
  }
  const auto chunks = [&] {
    std::vector<StopTimesChunkResult> out;
    for (std::size_t c = 0; c < texts.size(); ++c) {
      out.push_back(parse_stop_times_chunk(columns, texts[c], 2 + 12 * c, false, UINT64_MAX));
    }
    return out;
  };
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(4);
  const std::string expected = fingerprint(merge_stop_times_chunks(chunks(), "stop_times.txt", false));
  Watchdog watchdog(std::chrono::seconds(20));
  long refusals = 0;
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 100000) << "the merge never got through";
    watchdog.step(k);
    std::vector<StopTimesChunkResult> input = chunks();
    g_refused.store(false);
    g_countdown.store(k);
    g_armed.store(true);
    std::string got;
    try {
      StopTimesChunkResult merged = merge_stop_times_chunks(std::move(input), "stop_times.txt", false);
      g_armed.store(false);
      got = fingerprint(merged);
    } catch (const std::bad_alloc&) {
      g_armed.store(false);
      got = "bad_alloc";
    }
    if (!g_refused.load()) {
      EXPECT_EQ(got, expected);
      break;
    }
    ++refusals;
    EXPECT_TRUE(got == "bad_alloc" || got == expected) << "allocation " << k << ": " << got;
  }
  EXPECT_GT(refusals, 10);
  set_pool_worker_count(workers);
}

TEST(AllocationRefusal, MemoryRunningOutBeforeADamagedStopTimesEntryIsVerifiedEndsInItsDamage) {
  // A stop_times.txt whose CRC-32 lies, longer than the start K1 reads, in many pieces: wherever K1 or K2 runs out
  // of memory before the entry is verified, the run ends as it would with memory to spare, with the entry's damage.
  std::string text = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  for (int r = 0; text.size() <= k1::kStreamHeadBytes + (1 << 20); ++r) {
    text += fmt::format("T{},08:{:02}:00,08:{:02}:00,S{},{}\n", r / 20, r % 60, r % 60, r % 7, r % 20);
  }
  auto stored = [](std::string name, std::string data) {
    quellard::testing::ZipSpec spec;
    spec.name = std::move(name);
    spec.data = std::move(data);
    spec.method = 0;
    return spec;
  };
  quellard::testing::ZipSpec damaged = stored("stop_times.txt", text);
  damaged.crc_override = 7;
  const std::string feed = quellard::testing::build_zip(
      {stored("agency.txt", "agency_id,agency_name,agency_url,agency_timezone\nA,B,https://a.example,Europe/Paris\n"),
       stored("trips.txt", "route_id,service_id,trip_id\nR,S,T1\n"), damaged});
  setenv(std::string(k1::kPieceBytesEnvVar).c_str(), "65536", 1);
  const std::size_t workers = pool_worker_count();
  Watchdog watchdog(std::chrono::seconds(20));
  for (std::size_t pool : {std::size_t{1}, std::size_t{4}}) {
    set_pool_worker_count(pool);
    int damage = 0, refused_elsewhere = 0;
    // Allocations further apart as they go: every run reads the whole entry.
    for (long k = 0;; k += 1 + k / 8) {
      ASSERT_LT(k, 1000000) << "the run never got through";
      watchdog.step(k);
      g_refused.store(false);
      g_countdown.store(k);
      g_armed.store(true);
      std::string got;
      // The error is worded once the allocations are no longer refused, as the report words it.
      std::optional<FatalError> fatal;
      try {
        auto k1 = k1::k1_parse(feed, 0);
        if (auto* k1_fatal = std::get_if<FatalError>(&k1)) {
          fatal = std::move(*k1_fatal);
        } else {
          k2::K2Output out = k2::k2_validate(std::move(std::get<k1::K1Output>(k1).tables), feed, ValidationConfig{},
                                             false, {});
          if (out.fatal) fatal = std::move(*out.fatal);
          else got = "no fatal";
        }
        g_armed.store(false);
      } catch (const std::bad_alloc&) {
        g_armed.store(false);
        got = "bad_alloc";
      }
      if (fatal) got = turkish_fatal(std::move(*fatal));
      if (!g_refused.load()) {
        EXPECT_NE(got.find("stop_times.txt"), std::string::npos) << got;
        break;
      }
      // Before the entry's stream starts, and where its own thread's inflate is refused, the lack of memory stands.
      if (got == "bad_alloc") {
        if (damage > 0 && !g_refused_on_inflate_thread.load()) ++refused_elsewhere;
      } else {
        EXPECT_NE(got.find("stop_times.txt"), std::string::npos) << "allocation " << k << ": " << got;
        ++damage;
      }
    }
    EXPECT_GT(damage, 20) << pool;
    EXPECT_LE(refused_elsewhere, damage / 10) << pool;
  }
  unsetenv(std::string(k1::kPieceBytesEnvVar).c_str());
  set_pool_worker_count(workers);
}

}  // namespace

namespace {

// A piece as a reader saw it: the records before it, the lines it holds, the number of its first line, its size.
struct SeenPiece {
  std::uint64_t records_before = 0, lines = 0, first_line = 0;
  std::size_t bytes = 0;
};

TEST(AllocationRefusal, EveryAllocationOfAStreamReadByEightWorkersRefusedInTurn) {
  // Lines "n,..." numbered from 1 after the header, so that a piece's first line tells where it starts.
  std::string content = "n,filler\n";
  for (int n = 1; content.size() < (std::size_t{3} << 20); ++n) content += fmt::format("{},{:0>40}\n", n, n);
  quellard::testing::ZipSpec entry;
  entry.name = "stop_times.txt";
  entry.data = content;
  const std::string bytes = quellard::testing::build_zip({entry});
  k1::ZipArchive archive = quellard::testing::open_ok(bytes);
  auto reader = std::get<k1::ZipEntryReader>(archive.open_entry(0));
  const std::uint64_t lines = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  constexpr std::size_t kReaders = 8;
  const std::size_t workers = pool_worker_count();
  // Eight workers cut the pieces into spans, whose line counts the readers make.
  set_pool_worker_count(kReaders);
  Watchdog watchdog(std::chrono::seconds(20));
  for (const bool threaded : {true, false}) {
    for (const bool keep_head : {true, false}) {
      const std::string where = fmt::format("threaded={} keep_head={}", threaded, keep_head);
      long refusals = 0;
      for (long k = 0;; ++k) {
        ASSERT_LT(k, 100000) << where << ": the read never got through";
        watchdog.step(k);
        std::vector<std::vector<SeenPiece>> seen(kReaders);
        for (auto& s : seen) s.reserve(4096);
        std::atomic<int> failures{0};
        std::atomic<k1::StreamedText*> stream{nullptr};
        std::atomic<bool> go{false};
        std::vector<std::thread> readers;
        for (std::size_t r = 0; r < kReaders; ++r) {
          readers.emplace_back([&, r] {
            go.wait(false);
            k1::StreamedText* text = stream.load();
            if (text == nullptr) return;
            try {
              while (auto piece = text->next_piece()) {
                const std::string_view b = piece->bytes;
                SeenPiece p{piece->records_before, static_cast<std::uint64_t>(std::count(b.begin(), b.end(), '\n')), 0,
                            b.size()};
                if (piece->records_before > 0) std::from_chars(b.data(), b.data() + b.size(), p.first_line);
                seen[r].push_back(p);
                text->recycle_piece(std::move(*piece));
              }
            } catch (const std::bad_alloc&) {
              failures.fetch_add(1);
            }
          });
        }
        g_refused.store(false);
        g_countdown.store(k);
        g_armed.store(true);
        std::optional<k1::StreamedText> text;
        try {
          text.emplace(archive.entry(0), reader.stored_data(), std::size_t{256} << 10, threaded, keep_head);
          if (keep_head) {
            text->head();
            text->release_head();
          }
        } catch (const std::bad_alloc&) {
          failures.fetch_add(1);
        }
        if (failures.load() == 0) stream.store(&*text);
        go.store(true);
        go.notify_all();
        for (std::thread& t : readers) t.join();
        bool read_cleanly = false;
        try {
          if (text) read_cleanly = !text->fatal();
        } catch (const std::bad_alloc&) {
          failures.fetch_add(1);
        }
        text.reset();
        g_armed.store(false);
        // The pieces in text order: each starts where those before it end, and together they are the text.
        std::vector<SeenPiece> pieces;
        for (const auto& s : seen) pieces.insert(pieces.end(), s.begin(), s.end());
        std::sort(pieces.begin(), pieces.end(),
                  [](const SeenPiece& a, const SeenPiece& b) { return a.records_before < b.records_before; });
        std::uint64_t records = 0, total = 0;
        bool sound = true;
        for (const SeenPiece& p : pieces) {
          sound = sound && p.records_before == records && (records == 0 || p.first_line == records);
          records += p.lines;
          total += p.bytes;
        }
        EXPECT_TRUE(sound) << where << ", allocation " << k << ": a piece starts where those before it do not end";
        const bool whole = records == lines && total == content.size();
        if (!g_refused.load()) {
          EXPECT_TRUE(whole && read_cleanly && failures.load() == 0) << where;
          break;
        }
        ++refusals;
        // Memory refused anywhere: the read fails where it ran out, or gets through whole as if it had not.
        EXPECT_TRUE(failures.load() > 0 || (whole && read_cleanly)) << where << ", allocation " << k;
      }
      EXPECT_GT(refusals, 10) << where;
    }
  }
  set_pool_worker_count(workers);
}

TEST(AllocationRefusal, MemoryRunningOutForGoodWhileEightWorkersParseStopTimesEndsTheCall) {
  // Past the allocation refused, every later one is refused too, on every thread: several workers fail at once,
  // each on a piece of its own, while another waits for the next piece.
  std::string text = "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n";
  for (int r = 0; text.size() <= k1::kStreamHeadBytes + (std::size_t{2} << 20); ++r) {
    text += fmt::format("T{},08:{:02}:00,08:{:02}:00,S{},{}\n", r / 20, r % 60, r % 60, r % 7, r % 20);
  }
  const auto deflated = [](std::string name, std::string data) {
    quellard::testing::ZipSpec spec;
    spec.name = std::move(name);
    spec.data = std::move(data);
    return spec;
  };
  const std::string feed = quellard::testing::build_zip(
      {deflated("agency.txt", "agency_id,agency_name,agency_url,agency_timezone\nA,B,https://a.example,Europe/Paris\n"),
       deflated("trips.txt", "route_id,service_id,trip_id\nR,S,T1\n"), deflated("stop_times.txt", text)});
  setenv(std::string(k1::kPieceBytesEnvVar).c_str(), "65536", 1);
  const std::size_t workers = pool_worker_count();
  set_pool_worker_count(8);
  Watchdog watchdog(std::chrono::seconds(20));
  int failed = 0;
  for (long k = 0;; k += 1 + k / 8) {
    ASSERT_LT(k, 1000000) << "the run never got through";
    watchdog.step(k);
    g_refused.store(false);
    g_countdown.store(k);
    g_for_good.store(true);
    g_armed.store(true);
    bool ran_out = false;
    try {
      auto k1 = k1::k1_parse(feed, 0);
      if (auto* out = std::get_if<k1::K1Output>(&k1)) {
        k2::k2_validate(std::move(out->tables), feed, ValidationConfig{}, false, {});
      }
    } catch (const std::bad_alloc&) {
      ran_out = true;
    }
    g_armed.store(false);
    g_for_good.store(false);
    if (!g_refused.load()) break;
    failed += ran_out;
  }
  EXPECT_GT(failed, 20);
  unsetenv(std::string(k1::kPieceBytesEnvVar).c_str());
  set_pool_worker_count(workers);
}

}  // namespace

namespace {

TEST(AllocationRefusal, ATallyLostAsItsBudgetIsLetGoFailsTheRunInsteadOfTheProcess) {
  // A budget hands its tally of findings left out to the run when it is let go, which allocates: refused there, the
  // process must go on and the run must not report counts short of what was left out.
  constexpr std::uint64_t kPast = 40;
  std::vector<std::string> ids;
  for (std::uint64_t i = 0; i < kNoticeCap + kPast; ++i) ids.push_back("S" + std::to_string(i));
  long refusals = 0;
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 1000) << "the tally never got through";
    LeftOutScope scope;
    {
      NoticeBudget budget;
      for (const std::string& id : ids) {
        budget.admit("STP_001", "stops.txt", left_out_key(EntityType::Stop, id, std::nullopt, std::nullopt));
      }
      g_refused.store(false);
      g_countdown.store(k);
      g_armed.store(true);
    }
    g_armed.store(false);
    const bool refused = g_refused.load();
    try {
      // A refusal the tally could do without (a shrink that keeps the old room) leaves it whole.
      const auto tallies = scope.take();
      ASSERT_EQ(tallies.at("STP_001").count(), kPast) << k;
      if (!refused) break;
    } catch (const std::bad_alloc&) {
      EXPECT_TRUE(refused) << k;
      ++refusals;
    }
  }
  EXPECT_GT(refusals, 0);
}

}  // namespace
