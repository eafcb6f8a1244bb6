/*
 * Words one ConfigProblem as a Turkish sentence: its kind picks the template, and its key, value,
 * index and bounds fill the gaps.
 */
#include "i18n/config_problems.hpp"

#include <fmt/format.h>

namespace quellard::i18n {

std::string config_problem_text(const ConfigProblem& p) {
  using Kind = ConfigProblem::Kind;
  // What a field holds depends on the kind, so each case must read it as that kind fills it.
  // Values go in as arguments, so braces inside them are copied as they stand.
  switch (p.kind) {
    case Kind::JsonSyntax: return "JSON parse hatası: " + p.value;
    case Kind::UnknownKeys: return "Bilinmeyen config anahtarları: " + p.value;
    case Kind::NotBool: return fmt::format("'{}' için bool bekleniyor, alınan: {}", p.key, p.value);
    case Kind::NotStringOrNull: return fmt::format("'{}' için string veya null bekleniyor, alınan: {}", p.key, p.value);
    case Kind::ProfileUnreadable:
      return fmt::format("'{}' parse hatası (auto, v3 veya v4 bekleniyor): {}", p.key, p.value);
    case Kind::NotF64: return fmt::format("'{}' için f64 bekleniyor, alınan: {}", p.key, p.value);
    case Kind::NotU32: return fmt::format("'{}' için u32 bekleniyor, alınan: {}", p.key, p.value);
    case Kind::AboveU32: return fmt::format("'{}' değeri u32 sınırını aşıyor: {}", p.key, p.value);
    case Kind::ListUnreadable: return fmt::format("'{}' parse hatası: {}", p.key, p.value);
    case Kind::EmptyListEntry: return fmt::format("{}[{}] boş olamaz", p.key, p.index);
    // Here value is the limit that was passed, not the input; the next two kinds use it the same
    // way.
    case Kind::ListTooLong: return fmt::format("'{}' {} öğelik güvenlik sınırını aşıyor", p.key, p.value);
    case Kind::IdentifiersTooLong:
      return fmt::format("config string alanları {} baytlık güvenlik sınırını aşıyor", p.value);
    case Kind::OverrideServicesTooLong:
      return fmt::format("calendar_override_rules[{}] servis listesi {} öğelik güvenlik sınırını aşıyor", p.index,
                         p.value);
    // The key names a field inside the rule, while index picks the rule.
    case Kind::OverrideFieldEmpty: return fmt::format("calendar_override_rules[{}]: {} boş olamaz", p.index, p.key);
    case Kind::OverrideDateInvalid:
      return fmt::format("calendar_override_rules[{}]: {} '{}' geçerli takvim tarihi değil (YYYYMMDD, 2000-2099)",
                         p.index, p.key, p.value);
    case Kind::OverrideDatesReversed:
      // The bounds carry the dates as found, so lowest is start_date although it is the later one.
      return fmt::format("calendar_override_rules[{}]: start_date ({}) > end_date ({})", p.index, p.lowest, p.highest);
    case Kind::OutOfRange:
      return fmt::format("'{}' aralık dışı: {} (beklenen {}-{})", p.key, p.value, p.lowest, p.highest);
  }
  // Reached only by a kind without a case, which yields an empty text.
  return {};
}

}  // namespace quellard::i18n
