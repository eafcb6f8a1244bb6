#pragma once
// The file line of each stop_times row, held apart from the rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/row_array.hpp"

namespace quellard::k2 {

// The line of each row, by place. A file lists most rows one line after another, so the lines are held as runs,
// each line of a run one past the line before; lines in no such order (rows sorted out of file order) are held one
// by one, at four bytes a row.
class RowLines {
 public:
  RowLines() = default;
  RowLines(const RowLines&) = default;
  RowLines& operator=(const RowLines&) = default;
  // Lines moved away leave none behind: a count without its runs would read past them.
  RowLines(RowLines&& other) noexcept { *this = std::move(other); }
  RowLines& operator=(RowLines&& other) noexcept {
    runs_ = std::move(other.runs_);
    flat_ = std::move(other.flat_);
    count_ = std::exchange(other.count_, 0);
    last_ = std::exchange(other.last_, 0);
    flat_mode_ = std::exchange(other.flat_mode_, false);
    other.runs_.clear();
    other.flat_.clear();
    return *this;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The line of the row at `position`, below size().
  std::uint32_t at(std::size_t position) const {
    if (flat_mode_) return flat_[position];
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), position,
                                        [](std::size_t p, const Run& run) { return p < run.start; });
    const Run& run = *(after - 1);
    return run.line + static_cast<std::uint32_t>(position - run.start);
  }

  // Calls f(line) for the rows from `start` to `end`, in order: the runs are walked, not searched row by row.
  template <class F>
  void each(std::size_t start, std::size_t end, F&& f) const {
    if (flat_mode_) {
      for (std::size_t p = start; p < end; ++p) f(flat_[p]);
      return;
    }
    if (start >= end) return;
    auto run = std::upper_bound(runs_.begin(), runs_.end(), start,
                                [](std::size_t p, const Run& r) { return p < r.start; }) -
               1;
    for (std::size_t p = start; p < end; ++p) {
      while (run + 1 != runs_.end() && (run + 1)->start <= p) ++run;
      f(run->line + static_cast<std::uint32_t>(p - run->start));
    }
  }

  // Adds the line of the next row.
  void push_back(std::uint32_t line) {
    if (flat_mode_) {
      flat_.push_back(line);
    } else if (runs_.empty() || line != last_ + 1) {
      runs_.push_back({static_cast<std::uint32_t>(count_), line});
    }
    last_ = line;
    ++count_;
    if (!flat_mode_ && runs_.size() > count_ / 2 + kRunsBeforeFlat) make_flat();
  }

  // Adds the lines of `later`'s rows after these.
  void append(const RowLines& later) {
    if (later.empty()) return;
    if (!flat_mode_ && !later.flat_mode_) {
      const auto shift = static_cast<std::uint32_t>(count_);
      const bool continues = !runs_.empty() && later.runs_.front().line == last_ + 1;
      for (std::size_t k = continues ? 1 : 0; k < later.runs_.size(); ++k) {
        runs_.push_back({later.runs_[k].start + shift, later.runs_[k].line});
      }
      count_ += later.count_;
      last_ = later.last_;
      return;
    }
    make_flat();
    flat_.reserve(count_ + later.count_);
    for (std::size_t k = 0; k < later.count_; ++k) flat_.push_back(later.at(k));
    count_ += later.count_;
    last_ = later.last_;
  }

  // The lines of the rows in the order `positions` takes them: row k is the row that was at positions[k].
  RowLines permuted(std::span<const std::uint32_t> positions) const {
    std::size_t runs = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
      runs += k == 0 || at(positions[k]) != at(positions[k - 1]) + 1;
    }
    RowLines out;
    if (runs > positions.size() / 2 + kRunsBeforeFlat) {
      out.flat_mode_ = true;
      out.flat_.resize(positions.size());
      for (std::size_t k = 0; k < positions.size(); ++k) out.flat_[k] = at(positions[k]);
      out.count_ = positions.size();
      out.last_ = positions.empty() ? 0 : out.flat_.back();
      return out;
    }
    out.runs_.reserve(runs);
    for (std::uint32_t p : positions) out.push_back(at(p));
    return out;
  }

  // Gives back the room the runs were grown with.
  void shrink_to_fit() { runs_.shrink_to_fit(); }

 private:
  // Runs past half the rows (and a margin, so that a small file never switches) take more than one line a row.
  static constexpr std::size_t kRunsBeforeFlat = 1024;

  struct Run {
    std::uint32_t start;  // place of the run's first row
    std::uint32_t line;   // its line
  };

  void make_flat() {
    if (flat_mode_) return;
    RowArray<std::uint32_t> flat(count_);
    for (std::size_t k = 0; k < count_; ++k) flat[k] = at(k);
    flat_ = std::move(flat);
    std::vector<Run>().swap(runs_);
    flat_mode_ = true;
  }

  std::vector<Run> runs_;
  RowArray<std::uint32_t> flat_;
  std::size_t count_ = 0;
  std::uint32_t last_ = 0;
  bool flat_mode_ = false;
};

}  // namespace quellard::k2
