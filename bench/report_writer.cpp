// Throughput of the report writer on a synthetic report of many notices.
// Built by `make build`; run: build/quellard_bench_report_writer [notices]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "k7_reporting/json_writer.hpp"

using namespace quellard;

// Fills a report with near-identical notices, each with a matching report item and a stop
// coordinate, then serializes the same report five times and prints the fastest round. Building
// the report stays outside the timing. Ids and coordinates vary with the loop index, while rule,
// severity and texts repeat.
int main(int argc, char** argv) {
  std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300000;
  ValidationReport report;
  report.notices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Notice n;
    n.id = "k2/STM_036#" + std::to_string(i + 1);
    n.rule_id = "STM_036";
    n.severity = Severity::Medium;
    n.rule_class = RuleClass::Quality;
    n.entity_type = EntityType::Trip;
    n.entity_id = "trip_" + std::to_string(i);
    n.scope_key = n.entity_id;
    n.file = "stop_times.txt";
    n.line = i + 2;
    n.field = "arrival_time";
    n.observed_value = "25:61:00";
    n.details = Details{{"stop_sequence", std::to_string(i % 40)}, {"trip_id", *n.entity_id}};
    n.title = "Geçersiz zaman değeri";
    n.message = "stop_times.txt satır " + std::to_string(i + 2) + ": \"25:61:00\" geçerli bir HH:MM:SS değil.";
    n.remediation = "Zamanı HH:MM:SS biçiminde yazın; dakika ve saniye 00-59 aralığında olmalı.";
    // Static storage lets the array outlive the iteration, so a notice that only refers to it
    // stays valid.
    static constexpr std::string_view kBlocks[] = {"STM_002"};
    n.blocks = kBlocks;
    report.notices.push_back(std::move(n));
    // n has been moved from by now, so the id is read back from the stored notice.
    ReportItem item{report.notices.back().id, ReportId::R2, "STM_036", true};
    report.reports.r2.push_back(item);
    report.name_index.stop_coords.emplace("stop_" + std::to_string(i), std::make_pair(41.0082 + i * 1e-6, 28.97));
  }
  std::variant<ValidationReport, FatalError> result = std::move(report);
  double best = 1e9;
  std::size_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    std::string json = write_result_json(result);
    // Taken while json is still alive: its allocation counts, its release does not.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bytes = json.size();
    if (s < best) best = s;
  }
  std::printf("%zu notices, %zu bytes, best %.1f ms, %.0f MB/s\n", count, bytes, best * 1e3, bytes / best / 1e6);
}
