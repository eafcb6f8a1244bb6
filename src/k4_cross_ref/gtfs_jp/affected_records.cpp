// One JPN_022 notice per file and field in place of the per-record ones, so that a stops.txt without its
// location_type column reads as one finding, not one per stop, and costs one.
#include <map>
#include <utility>

#include <fmt/format.h>

#include "k4_cross_ref/gtfs_jp/gtfs_jp.hpp"

namespace quellard::k4::gtfs_jp {

// Folds records that lack a field into one group per file and field, then turns each group into a
// single notice. Callers call add once per missing field while scanning the feed, then summarize
// once at the end. The groups sit in an ordered map, so notices come out sorted by file and then
// field, whatever the scan order. Summarizing empties the map, so a second call raises nothing.
void AffectedRecords::add(EntityType entity_type, std::optional<std::string_view> entity_id,
                          std::optional<std::string_view> scope_key, std::string_view file, std::uint64_t line,
                          std::string_view field) {
  auto [it, inserted] = groups_.try_emplace({std::string(file), std::string(field)});
  Group& g = it->second;
  if (inserted) {
    g.entity_type = entity_type;
    if (entity_id) g.entity_id.emplace(*entity_id);
    if (scope_key) g.scope_key.emplace(*scope_key);
    g.line = line;
  }
  ++g.count;
  // A record without an id is still counted but leaves no example, so the list can be shorter than
  // the count even below five.
  if (entity_id && g.examples.size() < 5) g.examples.emplace_back(*entity_id);
}

void AffectedRecords::summarize(NoticeSink& findings) {
  for (auto& [key, group] : groups_) {
    const auto& [file, field] = key;
    const std::string count = std::to_string(group.count);
    const bool one = group.count == 1;
    const MessageArgs::Arg args[] = {{"affected_records", count}};
    // With one record the notice points at that record and its line; with seven it names the feed,
    // has no line, observes "7" and lists at most five ids.
    Notice* summary = findings.add({.rule = "JPN_022",
                                    .entity_type = one ? group.entity_type : EntityType::Feed,
                                    .entity_id = one ? NoticeText(group.entity_id) : NoticeText(),
                                    .scope_key = one ? NoticeText(group.scope_key) : NoticeText(),
                                    .file = file,
                                    .line = one ? std::optional<std::uint64_t>(group.line) : std::nullopt,
                                    .field = field,
                                    .observed = count,
                                    .form = "JPN_022",
                                    .args = args});
    // A null result means there is no notice to fill in, so only the details are skipped.
    if (!summary) continue;
    if (one) {
      summary->set_detail("affected_records", count);
      if (summary->entity_id) summary->set_detail("example_record_ids", *summary->entity_id);
    } else {
      Details details{{"affected_records", count}};
      if (!group.examples.empty()) details["example_record_ids"] = fmt::format("{}", fmt::join(group.examples, ", "));
      summary->details = std::move(details);
    }
  }
  groups_.clear();
}

}  // namespace quellard::k4::gtfs_jp
