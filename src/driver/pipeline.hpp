#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>
#include <variant>

#include "core/fatal.hpp"
#include "core/config.hpp"
#include "k7_reporting/report.hpp"

namespace quellard {

// What a run built on the way to its report (the typed feed, the stage outputs), handed to the caller so that it
// can free them where that costs the caller no time.
struct RunLeftovers {
  std::vector<std::shared_ptr<void>> held;
  template <class T>
  void keep(T&& value) {
    held.push_back(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
  }
};

// Runs K1 to K7 over the borrowed feed bytes; the report, or the error that ended the run. The name index is
// built only when asked for (it is left empty otherwise). With `leftovers`, the run's working data goes there
// instead of being freed before the call returns.
std::variant<ValidationReport, FatalError> run_pipeline(std::string_view feed, const ValidationConfig& config,
                                                        std::uint32_t today, bool with_name_index = true,
                                                        RunLeftovers* leftovers = nullptr);

// Whether validating `feed` is a small call: a small archive that inflates to little. Such a call does less work
// than waking the workers for each of its steps costs, and leaves the heaps no more free memory than the next such
// call takes again.
bool is_small_call(std::string_view feed);

// Appends each string of `source` not yet in `target`.
void merge_unique_strings(std::vector<std::string>& target, std::vector<std::string> source);

}  // namespace quellard
