#pragma once
// The place of one row's findings, built once per row, so that a raise names only what is its own.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "core/entity_place.hpp"
#include "core/notice_sink.hpp"

namespace quellard::k2::common {

// What a raise on a row names: what a raise at any place names.
using RowFinding = PlacedFinding;

// A row's entity, line and cells, the sink its findings go to.
class RowScope {
 public:
  // `entity_id` views a text of the row that outlives the scope (the record's id, a local of the row).
  RowScope(NoticeSink& sink, EntityType entity_type, std::optional<std::string_view> entity_id, const FindingRow& row,
           std::optional<std::uint64_t> line)
      : sink_(&sink), entity_type_(entity_type), entity_id_(entity_id), row_(&row), line_(line) {}
  // A row read as fields, with no row map.
  RowScope(NoticeSink& sink, EntityType entity_type, std::optional<std::string_view> entity_id,
           std::optional<std::uint64_t> line)
      : sink_(&sink), entity_type_(entity_type), entity_id_(entity_id), row_(nullptr), line_(line) {}

  // Adds the finding through the sink's one door; null when the cap only counts it.
  Notice* add(const RowFinding& f) const { return sink_->add(finding(f)); }
  // The finding `add` hands the sink; it refers to `f`'s values, so it lives no longer than `f`.
  Finding finding(const RowFinding& f) const {
    return {.rule = f.rule.substr(0, f.rule.find('.')),
            .entity_type = entity_type_,
            .entity_id = entity_id_,
            .row = row_,
            .line = line_,
            .field = f.field,
            .observed = f.observed,
            .expected = f.expected,
            .message = f.message,
            .form = f.rule,
            .args = std::span<const MessageArgs::Arg>(f.args.begin(), f.args.size()),
            .lazy_args = std::span<const LazyArg>(f.lazy_args.begin(), f.lazy_args.size())};
  }
  // The same row, its findings naming `entity_id` (a rule that names the entity as written, blank or not).
  RowScope naming(std::optional<std::string_view> entity_id) const {
    RowScope scope = *this;
    scope.entity_id_ = entity_id;
    return scope;
  }
  std::optional<std::string_view> entity_id() const { return entity_id_; }

 private:
  NoticeSink* sink_;
  EntityType entity_type_;
  std::optional<std::string_view> entity_id_;
  const FindingRow* row_;
  std::optional<std::uint64_t> line_;
};

}  // namespace quellard::k2::common
