// One JPN_022 notice per file and field in place of the per-record ones, so that a stops.txt without its
// location_type column reads as one finding, not one per stop, and costs one.
#include <map>
#include <utility>

#include <fmt/format.h>
#include "i18n/turkish_messages.hpp"

#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

void AffectedRecords::add(NoticeSink& findings, EntityType entity_type, std::optional<std::string_view> entity_id,
                          std::optional<std::string_view> scope_key, std::string_view file, std::uint64_t line,
                          std::string_view field) {
  auto [it, inserted] = groups_.try_emplace({std::string(file), std::string(field)});
  Group& g = it->second;
  if (inserted) {
    // Its texts are the summary's, written once the count is known.
    g.first = findings.make({.rule = "JPN_022",
                             .entity_type = entity_type,
                             .entity_id = copy_text(entity_id),
                             .scope_key = copy_text(scope_key),
                             .file = file,
                             .line = line,
                             .field = field,
                             .message = MessageText(std::string())});
  } else {
    findings.take_number();
  }
  ++g.count;
  if (entity_id && g.examples.size() < 5) g.examples.emplace_back(*entity_id);
}

void AffectedRecords::summarize(NoticeSink& findings) {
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
    }
    findings.list().push_back(std::move(summary));
  }
  groups_.clear();
}

}  // namespace quellard::k4::gtfs_jp
