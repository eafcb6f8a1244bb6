// pathways.txt: each row's id, mode, direction, measures, ends, slope, stairs and sign text; the fields that a
// mode calls for and that rows lack are counted and reported once per field for the feed.
#include <array>

#include "core/json_value.hpp"
#include "core/notice_cap.hpp"
#include "core/text.hpp"
#include "k2/common/cells.hpp"
#include "k2/common/folded_findings.hpp"
#include "k2/common/k2_notice.hpp"
#include "k2/common/network_checks.hpp"
#include "k2/validators.hpp"
#include "i18n/turkish_messages.hpp"

namespace quellard::k2 {

namespace {

// Held as text because check_enum_in_set takes the allowed values in that form; the mode rules
// below compare numbers from trimmed_u32 instead.
constexpr std::array<std::string_view, 7> kModes = {"1", "2", "3", "4", "5", "6", "7"};
constexpr std::array<std::string_view, 2> kDirections = {"0", "1"};

// Pathways of one mode that lack a field the mode calls for: their number and the first few ids.
struct MissingFieldTally {
  // Goes on counting after the examples are full: seven pathways give a count of 7 and five ids.
  std::uint64_t count = 0;
  std::vector<std::string> examples;

  void add(const std::string& pathway_id) {
    ++count;
    // A pathway without an id is counted but not listed, so there can be fewer examples than the
    // count suggests, or none at all.
    if (examples.size() < 5 && !pathway_id.empty()) examples.push_back(pathway_id);
  }
};

// The cell read, trimmed, as an unsigned number: the row's mode drives the mode rules even when padded.
std::optional<std::uint32_t> trimmed_u32(const RowMap& row, std::string_view column) {
  // Gives none for an absent or unreadable cell. Comparing none with a number by == is false and
  // by != is true, which the mode rules below rely on.
  auto cell = common::get_field_trimmed(row, column);
  return cell ? common::read_u32(*cell) : std::nullopt;
}

// A cell that is filled but unreadable is not missing; its own parse reports it, and the tallies
// do not count it.
bool missing(const RowMap& row, std::string_view column) { return !common::get_field_nonempty(row, column); }

}  // namespace

// Works in two phases. Each row is checked and stored as a record, and the lacking fields are only
// tallied; after the last row each tally that is not zero becomes one notice for the whole feed.
// Row and feed notices draw numbers from the same counter.
ValidatedFile<PathwayRecord> validate_pathways(const TableRef& table) {
  using namespace common;
  ValidatedFile<PathwayRecord> out;
  out.records.reserve(table->rows.size());
  std::uint32_t counter = 0;
  NoticeBudget budget;
  const std::string& file = table->name;
  RowFindings findings{out.notices, counter, budget, file};
  MissingFieldTally no_max_slope, no_stair_count, no_traversal_time, no_length;
  // Lives outside the row loop because the traversal findings of one pathway, which may stand on
  // several rows, are folded together.
  RecordFolding traversal_folding;

  for_each_data_row(table, [&](RowMap row, std::uint64_t line) {
    PathwayRecord r;
    r.pathway_id = raw_cell(row, "pathway_id");
    const OptText label = r.pathway_id.empty() ? OptText() : OptText(r.pathway_id);
    // `observed`, `expected` and `message` are texts or functions that build them, called only once the cap lets
    // the finding in.
    auto notice = [&](std::string_view rule, const OptText& entity, std::string_view field, auto&& observed,
                      auto&& expected, auto&& message, std::string_view remediation) {
      // The result is passed on, null when past the cap, because the folding below needs to know
      // whether a notice was built.
      return findings.add(rule, EntityType::Pathway, entity, &row, line, field, observed, expected, message,
                          remediation);
    };
    // PTH_007 is counted per pathway, attributed by its id and shows no example: past the cap one is kept as a
    // record of its pathway, unless its cell is padded, and those of one pathway are counted on one record. Its
    // holder is a finding of the same remediation (`kind`), which the aggregate of a pathway that a record shows
    // first takes from it.
    auto traversal_notice = [&](auto&& observed, auto&& expected, auto&& message, std::string_view remediation,
                                std::size_t kind) {
      const std::string_view id = label ? std::string_view(*label) : std::string_view();
      auto build = [&] { return notice("PTH_007", label, "traversal_time", observed, expected, message, remediation); };
      auto record = [&] { return make_k2_record("PTH_007", EntityType::Pathway, label, &row, line); };
      // The cell is passed as stored, not trimmed, so that its padding can still be seen.
      const std::string_view cell = row.get("traversal_time").value_or(std::string_view());
      if (traversal_folding.keep_or_build(out.notices, id, cell, record, build, kind)) {
        ++counter;  // the notice it would have been keeps its number
      }
    };
    // True only for a present cell that is blank. An absent column gives false here, whereas
    // missing() above is true for it.
    auto blank_cell = [&](std::string_view column) {
      auto cell = get_field_trimmed(row, column);
      return cell && cell->empty();
    };

    if (row.contains("pathway_id") && trim_white_space(r.pathway_id).empty()) {
      notice("PTH_020", std::nullopt, "pathway_id", std::string(), std::nullopt, i18n::tr_message("PTH_020", {}),
             "Her geçide benzersiz bir pathway_id verin.");
    }

    // The enum results go into the record, but the rules below use the mode and direction read
    // separately here, so that " 7 " still counts as mode 7.
    r.pathway_mode = check_enum_in_set(row, findings, "PTH_004", "pathway_mode", kModes, label, line);
    r.is_bidirectional = check_enum_in_set(row, findings, "PTH_005", "is_bidirectional", kDirections, label, line);
    const std::optional<std::uint32_t> mode = trimmed_u32(row, "pathway_mode");
    // A direction that is absent or unreadable compares unequal to 1 and so gives false.
    const bool bidirectional_one = trimmed_u32(row, "is_bidirectional") == 1u;

    if (blank_cell("pathway_mode")) {
      notice("PTH_023", label, "pathway_mode", std::string(), std::nullopt, i18n::tr_message("PTH_023", {}),
             "pathway_mode değerini 1-7 arasında girin.");
    }
    if (blank_cell("is_bidirectional")) {
      notice("PTH_024", label, "is_bidirectional", std::string(), std::nullopt, i18n::tr_message("PTH_024", {}),
             "is_bidirectional değerini 0 veya 1 girin.");
    }

    FieldParse<double> length = parse_finite_float_field(row, "length");
    if (length.is_error()) {
      notice("PTH_006", label, "length", [&] { return trimmed_cell(row, "length"); }, std::nullopt,
             [&] { return length.message("PTH_006"); },
             "Alanı geçerli bir sayısal değere ayarlayın.");
    }
    // Zero is accepted as a length, and only values below it are reported. A length of -1.5 gets
    // PTH_006 and is still stored, so readers of the record may meet a negative number.
    if (length.has_value() && length.value() < 0.0) {
      notice("PTH_006", label, "length", [&] { return json::format_plain(length.value()); }, ">= 0",
             i18n::tr_message("PTH_006", {}), "Alanı sıfır veya pozitif bir değere ayarlayın.");
    }
    r.length = length.get();

    FieldParse<std::uint32_t> traversal = parse_u32_field(row, "traversal_time");
    // The last argument tells the two PTH_007 remediations apart: 0 for an unreadable time, 1 for
    // a time of zero. A new remediation text would need a number of its own.
    if (traversal.is_error()) {
      traversal_notice([&] { return trimmed_cell(row, "traversal_time"); }, std::nullopt,
                       [&] { return traversal.message("PTH_007"); },
                       "Alanı geçerli bir tam sayıya ayarlayın.", 0);
    }
    if (traversal.has_value() && traversal.value() == 0) {
      traversal_notice("0", "> 0", i18n::tr_message("PTH_007.zero", {}),
                       "Alanı pozitif bir tam sayıya ayarlayın.", 1);
    }
    r.traversal_time = traversal.get();

    FieldParse<double> width = parse_finite_float_field(row, "min_width");
    if (width.is_error()) {
      notice("PTH_010", label, "min_width", [&] { return trimmed_cell(row, "min_width"); }, std::nullopt,
             [&] { return width.message("PTH_010"); },
             "Alanı geçerli bir sayısal değere ayarlayın.");
    }
    // Zero is refused here, unlike for the length: a width of 0 gets PTH_010, while a length of 0
    // passes.
    if (width.has_value() && width.value() <= 0.0) {
      notice("PTH_010", label, "min_width", [&] { return json::format_plain(width.value()); }, "> 0",
             i18n::tr_message("PTH_010", {}), "Alanı pozitif bir değere ayarlayın.");
    }
    r.min_width = width.get();

    r.from_stop_id = raw_cell(row, "from_stop_id");
    r.to_stop_id = raw_cell(row, "to_stop_id");
    if (blank_cell("from_stop_id")) {
      notice("PTH_021", label, "from_stop_id", std::string(), std::nullopt, i18n::tr_message("PTH_021", {}),
             "Geçidin başlangıç durağını girin.");
    }
    if (blank_cell("to_stop_id")) {
      notice("PTH_022", label, "to_stop_id", std::string(), std::nullopt, i18n::tr_message("PTH_022", {}),
             "Geçidin bitiş durağını girin.");
    }
    // The test for empty keeps a row with neither end from being reported as joining a stop to
    // itself; blank ends have their own findings above.
    if (!r.from_stop_id.empty() && r.from_stop_id == r.to_stop_id) {
      notice("PTH_011", label, "from_stop_id|to_stop_id", r.from_stop_id, std::nullopt,
             i18n::tr_message("PTH_011", {}), "Her pathway satırında iki farklı durak belirtin.");
    }

    // Needs both values to be read: mode 7 with a blank direction gives PTH_024 but not this
    // finding. The observed text joins two cells and equals neither, so it gets no whitespace
    // mark.
    if (mode == 7u && bidirectional_one) {
      notice("PTH_016", label, "pathway_mode|is_bidirectional", "pathway_mode=7, is_bidirectional=1",
             "is_bidirectional=0", i18n::tr_message("PTH_016", {}),
             "pathway_mode=7 için is_bidirectional değerini 0 olarak ayarlayın.");
    }

    FieldParse<double> slope = parse_finite_float_field(row, "max_slope");
    if (slope.is_error()) {
      notice("PTH_017", label, "max_slope", [&] { return trimmed_cell(row, "max_slope"); }, std::nullopt,
             [&] { return slope.message("PTH_017"); },
             "max_slope için geçerli bir sayısal değer girin.");
    }
    // An unreadable or absent mode also differs from 1 and 3, so a slope on such a row is
    // reported. A slope of 0.08 passes with mode 1 and is reported with mode 2, but is stored in
    // both cases.
    if (slope.has_value() && mode != 1u && mode != 3u) {
      notice("PTH_028", label, "max_slope", [&] { return json::format_plain(slope.value()); }, "pathway_mode 1 or 3",
             i18n::tr_message("PTH_028", {}),
             "max_slope yalnızca yürüme yolu veya hareketli yürüme yolu geçitlerinde kullanın.");
    }
    r.max_slope = slope.get();

    if (auto stairs = get_field_nonempty(row, "stair_count")) {
      constexpr std::string_view kExpected = "0 dışında tam sayı";
      // Does not end the check: the count is read again below from the kept text, so a cell can be
      // reported here and still give a number.
      if (!read_i32(*stairs)) {
        notice("PTH_027", label, "stair_count", [&] { return trimmed_cell(row, "stair_count"); }, kExpected,
               [&] { return i18n::tr_message("PTH_027.not_number", {{"value", *stairs}}); },
               "stair_count değerini tam sayı olarak girin (yukarı için pozitif, aşağı için negatif).");
      }
      // A count spoilt only by its padding is read from its trimmed text.
      const std::optional<std::int32_t> count = read_i32(kept_cell_text("stair_count", *stairs));
      // Zero is reported and not stored, whereas a negative count is valid and means stairs going
      // down.
      if (count && *count == 0) {
        notice("PTH_027", label, "stair_count", "0", kExpected,
               i18n::tr_message("PTH_027", {}),
               "stair_count değerini gerçek basamak sayısıyla (yukarı için pozitif, aşağı için negatif) değiştirin "
               "ya da alanı boş bırakın.");
      } else if (count) {
        r.stair_count = count;
      }
    }

    // An absent sign text passes; a size of 255 is allowed and 256 is reported.
    if (auto sign = get_field_trimmed(row, "signposted_as"); sign && sign->size() > 255) {
      const std::string n = std::to_string(sign->size());
      notice("PTH_018", label, "signposted_as", [&] { return n + " karakter"; }, "≤ 255 karakter",
             [&] { return i18n::tr_message("PTH_018", {{"length", n}}); },
             "signposted_as değerini 255 karakterin altına kısaltın.");
    }

    // The tallies run once the fields are parsed but before the row is moved away, since missing()
    // reads it.
    if (mode == 1u && missing(row, "max_slope")) no_max_slope.add(r.pathway_id);
    // Tests the stored count rather than the cell, so on a mode 2 row a count of 0 or an
    // unreadable one is tallied as lacking, besides its PTH_027.
    if (mode == 2u && !r.stair_count) no_stair_count.add(r.pathway_id);
    // Modes 3, 4 and 5 call for a time. An unreadable time is not tallied, as PTH_007 already
    // covers it.
    if ((mode == 3u || mode == 4u || mode == 5u) && missing(row, "traversal_time")) no_traversal_time.add(r.pathway_id);
    if ((mode == 1u || mode == 6u || mode == 7u) && missing(row, "length")) no_length.add(r.pathway_id);

    r.row = std::move(row);
    r.line = line;
    out.records.push_back(std::move(r));
  });

  // Turns one tally into at most one notice, appended directly and so not subject to the cap. A
  // count of zero gives nothing and uses no number.
  auto feed_notice = [&](const MissingFieldTally& tally, std::string_view rule, std::string_view field,
                         std::string_view remediation) {
    if (tally.count == 0) return;
    const std::string n = std::to_string(tally.count);
    // The rule id also serves as the message key. There is no row, line or entity, because the
    // finding speaks for the whole feed.
    Notice notice = make_k2_notice(counter, rule, EntityType::Feed, std::nullopt, nullptr, file, std::nullopt, field,
                                   n, std::nullopt, i18n::tr_message(rule, {{"observed_value", n}}), remediation);
    notice.set_detail("affected_pathways", n);
    // Left out when none of the tallied pathways had an id, so the detail is absent rather than
    // empty; two ids are joined as "P1, P2".
    if (!tally.examples.empty()) {
      std::string examples;
      for (const std::string& id : tally.examples) {
        if (!examples.empty()) examples += ", ";
        examples += id;
      }
      notice.set_detail("example_pathways", std::move(examples));
    }
    out.notices.push_back(std::move(notice));
  };
  // The order of these four calls fixes the order of the notices and their numbers, which follow
  // those of the row findings.
  feed_notice(no_max_slope, "PTH_009", "max_slope",
              "İlgili pathways.txt kayıtlarına max_slope ekleyin veya veri kaynağını düzeltin.");
  feed_notice(no_stair_count, "PTH_008", "stair_count",
              "İlgili pathways.txt kayıtlarına stair_count ekleyin veya veri kaynağını düzeltin.");
  feed_notice(no_traversal_time, "PTH_029", "traversal_time",
              "pathway_mode 3, 4 veya 5 olan kayıtlara saniye cinsinden traversal_time ekleyin.");
  feed_notice(no_length, "PTH_025", "length",
              "pathway_mode 1, 6 veya 7 olan kayıtlara metre cinsinden length ekleyin.");
  return out;
}

}  // namespace quellard::k2
