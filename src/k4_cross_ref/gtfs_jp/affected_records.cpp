// One JPN_022 notice per file and field in place of the per-record ones, so that a stops.txt without its
// location_type column reads as one finding, not one per stop.
#include <map>
#include <utility>

#include <fmt/format.h>

#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

void summarize_affected_records(std::vector<Notice>& notices, std::vector<Notice> record_notices) {
  std::map<std::pair<std::string, std::string>, std::vector<Notice*>> groups;
  for (Notice& n : record_notices) groups[{n.file.value_or(""), n.field.value_or("")}].push_back(&n);

  for (auto& [key, group] : groups) {
    const auto& [file, field] = key;
    Notice& summary = *group.front();
    const std::string count = std::to_string(group.size());
    summary.expected_value.reset();
    summary.observed_value = count;
    summary.message = fmt::format("GTFS-JP v4'te {} içindeki {} alanı {} kayıtta eksik veya boş.", file, field, count);
    if (group.size() == 1) {
      summary.set_detail("affected_records", count);
      if (summary.entity_id) summary.set_detail("example_record_ids", *summary.entity_id);
    } else {
      std::vector<std::string_view> examples;
      for (const Notice* n : group) {
        if (n->entity_id && examples.size() < 5) examples.push_back(*n->entity_id);
      }
      Details details{{"affected_records", count}};
      if (!examples.empty()) details["example_record_ids"] = fmt::format("{}", fmt::join(examples, ", "));
      summary.details = std::move(details);
      summary.entity_type = EntityType::Feed;
      summary.entity_id.reset();
      summary.scope_key.reset();
      summary.line.reset();
      summary.remediation = fmt::format("{} içindeki ilgili zorunlu alanı tüm kayıtlar için doldurun.", file);
    }
    notices.push_back(std::move(summary));
  }
}

}  // namespace quellard::k4::gtfs_jp
