#pragma once
// Where a finding stands: the entity it names, whose id is also its scope key, in a file and on a line. Many checks
// raise on the same kind of entity; the place is said once and the raise names only what is its own.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "core/notice_sink.hpp"

namespace quellard {

struct EntityPlace {
  EntityType type = EntityType::Feed;
  // None for an entity whose id is absent.
  std::optional<std::string_view> id = std::nullopt;
  // The sink's file unless given.
  std::optional<std::string_view> file = std::nullopt;
  std::optional<std::uint64_t> line = std::nullopt;
};

// `finding` standing at `place`. Like the finding's texts, it lives only as an argument of the call that raises it.
inline Finding placed_at(const EntityPlace& place, Finding finding) {
  finding.entity_type = place.type;
  finding.entity_id = finding.scope_key = NoticeText(place.id);
  finding.file = place.file;
  finding.line = place.line;
  return finding;
}

// Adds `finding` at `place`; null when the cap only counts it.
inline Notice* add_at(NoticeSink& sink, const EntityPlace& place, const Finding& finding) {
  return sink.add(placed_at(place, finding));
}

// What a raise at a place names of its own. `rule` is the rule code, or code "." form where the rule words its
// findings in several ways ("NET_002.missing"); the sink words the message in that form, filled from `args` and then
// from the notice's own fields, and every catalogue words the remedy from it, unless `message` is given (a parse
// failure words its own).
struct PlacedFinding {
  std::string_view rule;
  std::optional<std::string_view> field = std::nullopt;
  LazyText observed = {};
  LazyText expected = {};
  std::initializer_list<MessageArgs::Arg> args = {};
  // Arguments whose texts are made only for a finding the cap lets in.
  std::initializer_list<LazyArg> lazy_args = {};
  LazyMessage message = {};
};

// Adds `finding` at `place`, its message worded from its form; null when the cap only counts it.
inline Notice* raise_at(NoticeSink& sink, const EntityPlace& place, const PlacedFinding& f) {
  return sink.add(placed_at(place, {.rule = f.rule.substr(0, f.rule.find('.')),
                                    .field = f.field,
                                    .observed = f.observed,
                                    .expected = f.expected,
                                    .message = f.message,
                                    .form = f.rule,
                                    .args = std::span<const MessageArgs::Arg>(f.args.begin(), f.args.size()),
                                    .lazy_args = std::span<const LazyArg>(f.lazy_args.begin(), f.lazy_args.size())}));
}

}  // namespace quellard
