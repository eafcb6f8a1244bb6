#include "driver/pipeline.hpp"

#include <algorithm>
#include <array>

#include "core/notice.hpp"
#include "driver/report_assembly.hpp"
#include "driver/stage_timer.hpp"
#include "k1_parse/k1.hpp"
#include "k2/k2.hpp"
#include "k7_reporting/name_index.hpp"
#include "k7_reporting/report_sections.hpp"

namespace quellard {

namespace {

// The first id of either disabled list that may not be disabled, as the error that stops the run.
std::optional<FatalError> check_disabled_rules(const ValidationConfig& config) {
  for (const auto* list : {&config.disabled_rule_ids, &config.disabled_rule_ids_gtfs_jp}) {
    for (const std::string& id : *list) {
      const RuleInfo* rule = lookup_rule(id);
      if (!rule) {
        return with_rule_id_param(
            with_variant_param(FatalError{"disabled_rule_ids: '" + id + "' bilinen bir kural kimliği değil.", {},
                                          FatalCode::InvalidInput},
                               "disabled_rule_unknown"),
            id);
      }
      if (rule->rule_class == RuleClass::Spec) {
        return with_rule_id_param(
            with_variant_param(
                FatalError{"disabled_rule_ids: '" + id +
                               "' bir Spec kuralı; yayın kararı bu kurallara dayandığı için kapatılamaz.",
                           {}, FatalCode::InvalidInput},
                "disabled_rule_spec"),
            id);
      }
    }
  }
  return std::nullopt;
}

bool contains_any(const std::set<std::string>& files, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return files.count(std::string(n)) > 0; });
}

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

std::vector<AgencySummarySource> agency_summary_sources(const std::vector<k2::AgencyRecord>& agencies) {
  std::vector<AgencySummarySource> out;
  out.reserve(agencies.size());
  for (const k2::AgencyRecord& a : agencies) {
    out.push_back({a.agency_name, a.agency_url, a.agency_timezone, opt_view(a.agency_id), opt_view(a.agency_lang),
                   opt_view(a.agency_phone), opt_view(a.agency_email), opt_view(a.agency_fare_url)});
  }
  return out;
}

std::vector<FeedInfoSummarySource> feed_info_summary_sources(const std::vector<k2::FeedInfoRecord>& feed_info) {
  std::vector<FeedInfoSummarySource> out;
  out.reserve(feed_info.size());
  for (const k2::FeedInfoRecord& f : feed_info) {
    out.push_back({f.feed_publisher_name, f.feed_publisher_url, f.feed_lang, opt_view(f.feed_version),
                   opt_view(f.feed_contact_email), opt_view(f.feed_contact_url)});
  }
  return out;
}

}  // namespace

void merge_unique_strings(std::vector<std::string>& target, std::vector<std::string> source) {
  for (std::string& s : source) {
    if (std::find(target.begin(), target.end(), s) == target.end()) target.push_back(std::move(s));
  }
}

std::variant<ValidationReport, FatalError> run_pipeline(std::string_view feed, const ValidationConfig& config,
                                                        std::uint32_t today) {
  (void)today;
  if (auto error = check_disabled_rules(config)) return std::move(*error);

  k1::K1Output k1_out;
  {
    StageTimer timer("K1-parse");
    auto k1_result = k1::k1_parse(feed, config.max_file_rows);
    if (auto* error = std::get_if<FatalError>(&k1_result)) return std::move(*error);
    k1_out = std::move(std::get<k1::K1Output>(k1_result));
  }

  PartialInfo partial = std::move(k1_out.partial);
  std::vector<std::string> unavailable_files = partial.unavailable_files;
  bool jp_files_present =
      contains_any(k1_out.present_files, {"agency_jp.txt", "office_jp.txt", "routes_jp.txt", "pattern_jp.txt"});
  bool pattern_jp_present = k1_out.present_files.count("pattern_jp.txt") > 0;
  std::set<std::string> whitespace_flagged_files;
  for (const Notice& n : k1_out.notices) {
    if (n.rule_id == "DQ_016" && n.file) whitespace_flagged_files.insert(*n.file);
  }
  std::vector<FileStat> file_stats;
  file_stats.reserve(k1_out.tables.size());
  // std::map iterates in byte order already, so the list comes out sorted.
  for (const auto& [name, table] : k1_out.tables) {
    file_stats.push_back({name, static_cast<std::uint32_t>(table.rows.size()), table.byte_size});
  }

  k2::K2Output k2_out;
  {
    StageTimer timer("K2-validate");
    k2_out = k2::k2_validate(std::move(k1_out.tables), feed, config, jp_files_present, whitespace_flagged_files);
  }
  for (auto& [name, columns] : k1_out.row_columns) k2_out.tables.file_headers.insert_or_assign(name, columns);
  if (pattern_jp_present) k2_out.tables.has_pattern_jp = true;
  { StageTimer timer("K2-service-day-normalize"); }
  for (FileStat& stat : file_stats) {
    auto it = k2_out.tables.streamed_row_counts.find(stat.name);
    if (it != k2_out.tables.streamed_row_counts.end()) {
      stat.rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(it->second, UINT32_MAX));
    }
  }
  { StageTimer timer("K3-entity-map"); }
  { StageTimer timer("K4-cross-ref"); }
  { StageTimer timer("K5-derived"); }
  { StageTimer timer("K6-analytics"); }

  std::vector<Notice> notices = std::move(k1_out.notices);
  notices.insert(notices.end(), std::make_move_iterator(k2_out.notices.begin()),
                 std::make_move_iterator(k2_out.notices.end()));
  const bool coverage = coverage_complete(partial);
  ReportParts parts;
  {
    StageTimer timer("K7-reporting");
    { StageTimer t("K7::suppress_whitespace_derivatives"); }
    { StageTimer t("K7::fill_service_ids"); }
    {
      StageTimer t("K7::dedup");
      sort_notices(notices);
    }
    { StageTimer t("K7::agency_breakdown"); }
    // DerivedData is handed over here once K5 produces it.
    auto sections =
        k7::build_report_sections(std::move(notices), &k2_out.tables, nullptr, std::move(file_stats), coverage);
    parts.notices = std::move(sections.notices);
    parts.reports = std::move(sections.reports);
    parts.metrics = std::move(sections.metrics);
  }
  parts.name_index =
      k7::build_name_index(k2_out.tables, parts.notices, name_index_restricted(k2_out.tables.trips.size()));
  parts.feed_summary = build_feed_summary(agency_summary_sources(k2_out.tables.agency),
                                          feed_info_summary_sources(k2_out.tables.feed_info));
  parts.partial = std::move(partial);
  return assemble_report(std::move(parts));
}

}  // namespace quellard
