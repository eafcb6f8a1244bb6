#include "i18n/turkish_messages.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/notice_sink.hpp"
#include "core/text_hash.hpp"
#include "i18n/catalog.hpp"

namespace quellard::i18n {
namespace {

// How a present cell fails to read as its type; every rule that reports such a cell words it in these forms, as
// "<rule>.<kind>" in the catalogue.
// clang-format off
constexpr TurkishForm kParseKinds[] = {
    {"date_format", "'{column}' için YYYYMMDD bekleniyor, alınan: {value}"},
    {"date_unreal", "'{column}' takvimde olmayan tarih: {value}"},
    {"time_format", "'{column}' için HH:MM:SS bekleniyor, alınan: {value}"},
    {"time_digits", "'{column}' için [H]H:MM:SS bekleniyor (dakika/saniye iki basamaklı), alınan: {value}"},
    {"time_hours", "'{column}' saat bölümü geçersiz: {value}"},
    {"time_range", "'{column}' için dakika/saniye aralığı geçersiz: {value}"},
    {"u32", "'{column}' için u32 bekleniyor, alınan: {value}"},
    {"f64", "'{column}' için sonlu bir f64 bekleniyor, alınan: {value}"},
    {"minutes_seconds", "'{column}' dakika/saniye aralığı geçersiz: {value}"},
};
// clang-format on

// The Turkish catalogue, parsed once and kept for the process, as every language's is.
const Dictionary& turkish_catalogue() {
  static const Dictionary* dictionary = [] {
    const Catalogs* catalogs = nullptr;
    std::string error;
    if (!load_catalogs(Lang::Tr, catalogs, error)) throw InvariantError(error);
    return &catalogs->primary;
  }();
  return *dictionary;
}

// The entries of one of its maps by key, in key order, viewing the catalogue.
std::vector<TurkishForm> sorted_entries(const TextMap& map) {
  std::vector<TurkishForm> out;
  out.reserve(map.size());
  for (const auto& [key, text] : map) out.push_back({key, text});
  std::sort(out.begin(), out.end(), [](const TurkishForm& a, const TurkishForm& b) { return a.key < b.key; });
  return out;
}

using TextIndex = boost::unordered_flat_map<std::string_view, std::string_view>;

TextIndex index_of(const std::vector<TurkishForm>& entries) {
  TextIndex index;
  for (const TurkishForm& e : entries) index.emplace(e.key, e.text);
  return index;
}

const std::vector<TurkishForm>& all_forms() {
  static const std::vector<TurkishForm> forms = sorted_entries(turkish_catalogue().messages);
  return forms;
}

const std::vector<TurkishForm>& all_remedies() {
  static const std::vector<TurkishForm> remedies = sorted_entries(turkish_catalogue().remediations);
  return remedies;
}

const std::vector<TurkishForm>& filled_remedies() {
  static const std::vector<TurkishForm> remedies = [] {
    std::vector<TurkishForm> out;
    for (const TurkishForm& r : all_remedies()) {
      if (r.text.find('{') != std::string_view::npos) out.push_back(r);
    }
    return out;
  }();
  return remedies;
}

const TextIndex& form_index() {
  static const TextIndex index = index_of(all_forms());
  return index;
}

constexpr std::size_t kMaxArgs = 16;

std::atomic<bool> strict_form_values{false};

}  // namespace

void set_strict_form_values(bool strict) { strict_form_values.store(strict, std::memory_order_relaxed); }

bool is_notice_field(std::string_view name) {
  return name == "entity_id" || name == "observed_value" || name == "expected_value" || name == "file" ||
         name == "field" || name == "line";
}

std::span<const TurkishForm> turkish_forms() { return all_forms(); }

std::string parse_failure_text(std::string_view kind, std::string_view column, std::string_view cell) {
  for (const TurkishForm& k : kParseKinds) {
    if (k.key != kind) continue;
    std::string text;
    text.reserve(k.text.size() + column.size() + cell.size());
    fill_into(k.text, text, [&](std::string_view name) -> std::optional<std::string_view> {
      if (name == "column") return column;
      if (name == "value") return cell;
      return std::nullopt;
    });
    return text;
  }
  throw InvariantError("bilinmeyen ayrıştırma hatası türü: " + std::string(kind));
}

std::span<const TurkishForm> turkish_remedies() { return filled_remedies(); }

namespace {

std::string_view form_text(std::string_view key) {
  const auto& index = form_index();
  const auto it = index.find(key);
  if (it == index.end()) throw InvariantError("Türkçe ileti biçimi yok: " + std::string(key));
  return it->second;
}

// The values of `args` the notice carries for the catalogues: one named as a field of the notice (its entity id,
// observed value, ...) is the field's own and is read from the notice, not kept twice: floods of findings carry
// little else.
MessageArgs kept_args(std::string_view key, std::span<const MessageArgs::Arg> args) {
  const auto dot = key.find('.');
  const std::string_view form = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  std::array<MessageArgs::Arg, kMaxArgs> kept;
  std::size_t n = 0;
  for (const MessageArgs::Arg& a : args) {
    if (is_notice_field(a.name)) continue;
    if (n == kept.size()) throw InvariantError("ileti biçiminde fazla argüman: " + std::string(key));
    kept[n++] = a;
  }
  if (n == 0 && form.empty()) return MessageArgs();
  return MessageArgs(form, std::span<const MessageArgs::Arg>(kept.data(), n));
}

}  // namespace

MessageText tr_message(std::string_view key, std::span<const MessageArgs::Arg> args) {
  const std::string_view form = form_text(key);
  // Capacity for each value once: a message that quotes a long cell is not grown by doubling.
  std::size_t capacity = form.size();
  for (const MessageArgs::Arg& a : args) capacity += a.value.size();
  std::string text;
  text.reserve(capacity);
  fill_into(form, text, [&](std::string_view name) -> std::optional<std::string_view> {
    for (const MessageArgs::Arg& a : args) {
      if (a.name == name) return a.value;
    }
    if (!is_notice_field(name) && strict_form_values.load(std::memory_order_relaxed)) {
      throw InvariantError("ileti biçimi verilmeyen bir değer adlandırıyor: " + std::string(key) + " {" +
                           std::string(name) + "}");
    }
    return std::nullopt;
  });
  return MessageText(std::move(text), kept_args(key, args));
}

namespace {
MessageText word_form(std::string_view key, std::span<const MessageArgs::Arg> args, FormText text) {
  if (text == FormText::Worded) return tr_message(key, args);
  // A form the catalogue lacks is a fault of the raise, whenever its text is worded. A producer raises floods of one
  // form, whose lookup, each time, cost more than the rest of the finding's wording.
  thread_local std::string last_found;
  if (!same_text(key, last_found)) {
    form_text(key);
    last_found.assign(key);
  }
  return MessageText(std::string(), kept_args(key, args));
}
std::string word_unknown_rule(std::string_view stage, std::string_view rule) {
  return std::string(stage) + ": bilinmeyen rule_id " + std::string(rule);
}
// The sink words a finding that names only its form; it cannot see the catalogues, so they lend it the wording.
[[maybe_unused]] const bool kFormsWorded = (set_form_wording(&word_form), set_unknown_rule_wording(&word_unknown_rule),
                                            true);
}  // namespace

}  // namespace quellard::i18n
