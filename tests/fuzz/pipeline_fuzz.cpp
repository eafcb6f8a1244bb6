// Fuzz target: the whole validate call below the Python boundary, over a small feed made from the input.
// Built by `make fuzz`; not part of the unit tests.
//
// The input is two bytes of presence bits (bit i: file i is in the archive), then the files' texts in the order
// of kFiles, each ended by the separator byte 0x1E; missing texts are empty. tests/fuzz/seed_corpus.py writes
// feeds in this form.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/config.hpp"
#include "core/worker_pool.hpp"
#include "driver/pipeline.hpp"
#include "i18n/catalog.hpp"
#include "k7_reporting/json_writer.hpp"
#include "zip_writer.hpp"

namespace {

using namespace quellard;

constexpr std::string_view kFiles[] = {"agency.txt",      "stops.txt",     "routes.txt",         "trips.txt",
                                       "stop_times.txt",  "calendar.txt",  "calendar_dates.txt", "shapes.txt",
                                       "frequencies.txt", "transfers.txt", "locations.geojson"};
constexpr char kSeparator = '\x1e';
constexpr std::uint32_t kToday = 20260315;
constexpr std::size_t kSeveralWorkers = 4;

std::string validate_to_json(std::string_view feed, const i18n::Catalogs& catalogs, const ValidationConfig& config) {
  auto result = run_pipeline(feed, config, kToday, true);
  if (auto* fatal = std::get_if<FatalError>(&result)) i18n::localize_fatal_error(catalogs, *fatal);
  else i18n::localize_notices(std::get<ValidationReport>(result).notices, catalogs);
  return write_result_json(result);
}

}  // namespace

// The stage timers stay silent: a timing line per run would bury the fuzzer's own output.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("GTFS_QUIET", "1", 1);
  set_pool_worker_count(kSeveralWorkers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const i18n::Catalogs* const catalogs = [] {
    const i18n::Catalogs* loaded = nullptr;
    std::string error;
    if (!i18n::load_catalogs(i18n::Lang::En, loaded, error) || !loaded) std::abort();
    return loaded;
  }();
  static const ValidationConfig config = std::get<ValidationConfig>(parse_config_json(ValidationConfig{}, "{}"));
  if (size < 2) return 0;
  const unsigned present = data[0] | (data[1] << 8);
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<fuzz::ZipFile> files;
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    const std::size_t end = std::min(rest.find(kSeparator), rest.size());
    if (present & (1u << i)) files.push_back({kFiles[i], rest.substr(0, end)});
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  const std::string feed = fuzz::zip_stored(files);
  // Work is split by the worker count, never by the threads that run it, so both counts give the same report.
  set_pool_worker_count(1);
  const std::string alone = validate_to_json(feed, *catalogs, config);
  set_pool_worker_count(kSeveralWorkers);
  const std::string shared = validate_to_json(feed, *catalogs, config);
  if (alone != shared) __builtin_trap();
  return 0;
}
