// One JPN_022 notice per file and field in place of the per-record ones, so that a stops.txt without its
// location_type column reads as one finding, not one per stop, and costs one.
#include <map>
#include <utility>

#include <fmt/format.h>
#include "i18n/turkish_messages.hpp"

#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

void AffectedRecords::add(std::uint32_t& counter, EntityType entity_type, KeyText entity_id, KeyText scope_key,
                          std::string_view file, std::uint64_t line, std::string_view field,
                          std::string_view remediation) {
  auto [it, inserted] = groups_.try_emplace({std::string(file), std::string(field)});
  Group& g = it->second;
  if (inserted) {
    // Its texts are the summary's, written once the count is known.
    std::vector<Notice> one;
    g.first = std::move(make_admitted_k4_notice(one, counter, "JPN_022", entity_type, entity_id.copy(),
                                                scope_key.copy(), file, line, field, std::nullopt, std::nullopt,
                                                std::string(), remediation));
  } else {
    ++counter;
  }
  ++g.count;
  if (entity_id.view() && g.examples.size() < 5) g.examples.emplace_back(*entity_id.view());
}

void AffectedRecords::summarize(std::vector<Notice>& notices) {
  for (auto& [key, group] : groups_) {
    const auto& [file, field] = key;
    Notice& summary = group.first;
    const std::string count = std::to_string(group.count);
    summary.expected_value.reset();
    summary.observed_value = count;
    MessageText made = i18n::tr_message("JPN_022", {{"file", file}, {"field", field}, {"affected_records", count}});
    summary.message = std::move(made.text);
    summary.message_args = std::move(made.args);
    if (group.count == 1) {
      summary.set_detail("affected_records", count);
      if (summary.entity_id) summary.set_detail("example_record_ids", *summary.entity_id);
    } else {
      Details details{{"affected_records", count}};
      if (!group.examples.empty()) details["example_record_ids"] = fmt::format("{}", fmt::join(group.examples, ", "));
      summary.details = std::move(details);
      summary.entity_type = EntityType::Feed;
      summary.entity_id.reset();
      summary.scope_key.reset();
      summary.line.reset();
      summary.remediation = i18n::tr_remedy("JPN_022", {{"file", file}});
    }
    notices.push_back(std::move(summary));
  }
  groups_.clear();
}

}  // namespace quellard::k4::gtfs_jp
