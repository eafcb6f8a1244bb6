#include "core/notice.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "core/free_now.hpp"
#include "core/pages.hpp"
#include "core/text.hpp"
#include "core/text_hash.hpp"
#include "core/worker_pool.hpp"

namespace quellard {

namespace {
constexpr std::array<std::string_view, 5> kSeverityNames{"CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO"};
constexpr std::array<std::string_view, 4> kRuleClassNames{"SPEC", "INTEROP", "QUALITY", "ANALYTICS"};
constexpr std::array<std::string_view, 15> kEntityNames{"Feed",    "File",  "Agency",      "Stop",        "Route",
                                                        "Trip",    "Shape", "Service",     "Fare",        "Transfer",
                                                        "Pathway", "Level", "Translation", "Attribution", "Row"};
constexpr std::array<std::string_view, 15> kEntityLowerNames{"feed",        "file",        "agency",  "stop",
                                                             "route",       "trip",        "shape",   "service",
                                                             "fare",        "transfer",    "pathway", "level",
                                                             "translation", "attribution", "row"};
constexpr std::array<std::string_view, 8> kReportNames{"R1", "R2", "R3", "R4", "R5", "R7", "R8", "R9"};

std::string_view opt_view(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }
std::string_view opt_view(const NoticeText& s) { return s.view(); }

int compare_bytes(std::string_view a, std::string_view b) {
  // string_view::compare uses char_traits<char>, which compares as unsigned char.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
// Parts are written with their length in front, so that a key compares as the tuple of its parts even when an
// id holds the byte a separator would use.
void append_part(std::string& key, std::string_view part) {
  const std::uint64_t n = part.size();
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
  key.append(part);
}

// Without a file the line means nothing, so the notice stands alone under its own id.
constexpr std::string_view kByFile = "file";
constexpr std::string_view kById = "id";
// Marks the key of an entity rule's finding on a row without the entity's id; no entity type is named so.
constexpr std::string_view kByLine = "line";

}  // namespace

std::string_view severity_name(Severity s) { return kSeverityNames.at(static_cast<std::size_t>(s)); }
std::string_view rule_class_name(RuleClass c) { return kRuleClassNames.at(static_cast<std::size_t>(c)); }
std::string_view entity_type_name(EntityType e) { return kEntityNames.at(static_cast<std::size_t>(e)); }
std::string_view entity_type_lower_name(EntityType e) { return kEntityLowerNames.at(static_cast<std::size_t>(e)); }
std::string_view report_id_name(ReportId r) { return kReportNames.at(static_cast<std::size_t>(r)); }

namespace {

void put_piece(char*& out, std::string_view piece) {
  const auto size = static_cast<std::uint32_t>(piece.size());
  std::memcpy(out, &size, sizeof size);
  out += sizeof size;
  // An empty view may hold no pointer at all, and memcpy's source must not be null.
  if (!piece.empty()) std::memcpy(out, piece.data(), piece.size());
  out += piece.size();
}

std::string_view take_piece(const char*& in) {
  std::uint32_t size = 0;
  std::memcpy(&size, in, sizeof size);
  in += sizeof size;
  std::string_view piece(in, size);
  in += size;
  return piece;
}

}  // namespace

MessageArgs::MessageArgs(std::string_view form, std::span<const Arg> args, std::string_view remedy_form) {
  std::size_t size = 3 * sizeof(std::uint32_t) + form.size() + remedy_form.size();
  for (const Arg& a : args) size += 2 * sizeof(std::uint32_t) + a.name.size() + a.value.size();
  if (size > UINT32_MAX) throw InvariantError("message arguments too large");
  data_ = std::make_unique_for_overwrite<char[]>(size);
  char* out = data_.get();
  const auto total = static_cast<std::uint32_t>(size);
  std::memcpy(out, &total, sizeof total);
  out += sizeof total;
  put_piece(out, form);
  put_piece(out, remedy_form);
  for (const Arg& a : args) {
    put_piece(out, a.name);
    put_piece(out, a.value);
  }
}

std::size_t MessageArgs::byte_size() const {
  std::uint32_t total = 0;
  if (data_) std::memcpy(&total, data_.get(), sizeof total);
  return total;
}

MessageArgs& MessageArgs::operator=(const MessageArgs& other) {
  if (this == &other) return *this;
  if (!other.data_) {
    data_.reset();
    return *this;
  }
  const std::size_t size = other.byte_size();
  data_ = std::make_unique_for_overwrite<char[]>(size);
  std::memcpy(data_.get(), other.data_.get(), size);
  return *this;
}

std::string_view MessageArgs::form() const {
  if (!data_) return {};
  const char* in = data_.get() + sizeof(std::uint32_t);
  return take_piece(in);
}

std::string_view MessageArgs::remedy_form() const {
  if (!data_) return {};
  const char* in = data_.get() + sizeof(std::uint32_t);
  take_piece(in);
  return take_piece(in);
}

std::optional<std::string_view> MessageArgs::find(std::string_view name) const {
  if (!data_) return std::nullopt;
  const char* in = data_.get() + sizeof(std::uint32_t);
  const char* end = data_.get() + byte_size();
  take_piece(in);
  take_piece(in);
  while (in < end) {
    const std::string_view n = take_piece(in);
    const std::string_view v = take_piece(in);
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<MessageArgs::Arg> MessageArgs::all() const {
  std::vector<Arg> out;
  if (!data_) return out;
  const char* in = data_.get() + sizeof(std::uint32_t);
  const char* end = data_.get() + byte_size();
  take_piece(in);
  take_piece(in);
  while (in < end) {
    const std::string_view n = take_piece(in);
    out.push_back({n, take_piece(in)});
  }
  return out;
}

bool operator==(const MessageArgs& a, const MessageArgs& b) {
  const std::size_t size = a.byte_size();
  return size == b.byte_size() && (size == 0 || std::memcmp(a.data_.get(), b.data_.get(), size) == 0);
}

namespace {

// The long texts notices of this thread hold, a few recent ones: a finding's fields name one id, and the rules that
// find it run one after another. Weak, so that a text lives only as long as a notice holds it.
class RecentLongTexts {
 public:
  std::shared_ptr<const std::string> find(std::string_view text) const {
    for (const auto& weak : recent_) {
      if (auto held = weak.lock(); held && *held == text) return held;
    }
    return nullptr;
  }
  void remember(const std::shared_ptr<const std::string>& text) {
    recent_[next_] = text;
    next_ = (next_ + 1) % recent_.size();
  }

 private:
  std::array<std::weak_ptr<const std::string>, 4> recent_;
  std::size_t next_ = 0;
};

thread_local RecentLongTexts recent_long_texts;

}  // namespace

void NoticeText::set(std::string&& text) {
  if (text.size() <= kNoticeTextLimit) {
    text_ = std::move(text);
    return;
  }
  if (auto held = recent_long_texts.find(text)) {
    text_ = std::move(held);
    return;
  }
  auto made = std::make_shared<const std::string>(std::move(text));
  recent_long_texts.remember(made);
  text_ = std::move(made);
}

void NoticeText::set(std::string_view text) {
  if (text.size() <= kNoticeTextLimit) {
    text_ = std::string(text);
  } else if (auto held = recent_long_texts.find(text)) {
    text_ = std::move(held);
  } else {
    auto made = std::make_shared<const std::string>(text);
    recent_long_texts.remember(made);
    text_ = std::move(made);
  }
}

void prefault_notice_storage(std::vector<Notice>& list, std::size_t n) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kPagesPerPart = 512;
  n = std::min(n, list.capacity() - list.size());
  auto* bytes = reinterpret_cast<volatile char*>(list.data() + list.size());
  const std::size_t pages = n * sizeof(Notice) / kPage;
  if (pages < kPagesPerPart) return;
  // Touched a page at a time: mapped in one call per part, the pages cost less, but the calls held up the pages
  // the steps beside the join fault in for longer than they saved.
  run_on_pool((pages + kPagesPerPart - 1) / kPagesPerPart, [&](std::size_t part) {
    const std::size_t last = std::min(pages, (part + 1) * kPagesPerPart);
    for (std::size_t p = part * kPagesPerPart; p < last; ++p) bytes[p * kPage] = 0;
  });
}

void release_spare_notice_capacity(std::vector<Notice>& list) {
  // A producer that keeps a flood of findings as records grows their list one at a time too.
  for (Notice& n : list) {
    if (!n.folded_findings) continue;
    std::vector<FoldedFinding>& records = *n.folded_findings;
    const std::size_t spare = records.capacity() - records.size();
    if (spare * sizeof(FoldedFinding) >= (std::size_t{1} << 16) && spare >= records.size() / 4) records.shrink_to_fit();
  }
  constexpr std::size_t kWorthIt = (std::size_t{1} << 20) / sizeof(Notice);
  const std::size_t spare = list.capacity() - list.size();
  if (spare < kWorthIt || spare < list.size() / 4) return;
  // Only under a cap of address space does the reservation itself cost: elsewhere the room's pages are given back
  // where they lie. Moving a flood's list into a fitted one took tens of milliseconds, the two resident at once.
  if (!under_an_address_space_cap()) {
    release_pages(list.data() + list.size(), spare * sizeof(Notice));
    return;
  }
  std::vector<Notice> fitted;
  fitted.reserve(list.size());
  prefault_notice_storage(fitted, list.size());
  std::move(list.begin(), list.end(), std::back_inserter(fitted));
  list = std::move(fitted);
}

std::string_view bounded_notice_text(std::string_view text, std::string& scratch) {
  return bounded_notice_text(text, text.size(), scratch);
}

std::string_view bounded_notice_text(std::string_view head, std::size_t full_size, std::string& scratch) {
  if (full_size <= kNoticeTextLimit) return head;
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, full_size).ptr;
  constexpr std::string_view kOpen = "\xE2\x80\xA6 (";  // "… ("
  constexpr std::string_view kClose = " bytes)";
  std::size_t keep = kNoticeTextLimit - kOpen.size() - static_cast<std::size_t>(end - digits) - kClose.size();
  // Back to the first byte of a character; a run of stray continuation bytes is cut no further than three.
  for (int step = 0; step < 3 && keep > 0 && (static_cast<unsigned char>(head[keep]) & 0xC0) == 0x80; ++step) --keep;
  scratch.assign(head.substr(0, keep));
  scratch.append(kOpen).append(digits, end).append(kClose);
  return scratch;
}

std::string BoundedText::take() {
  if (size_ <= kNoticeTextLimit) return std::move(head_);
  std::string cut;
  bounded_notice_text(head_, size_, cut);
  return cut;
}

void BoundedText::move_to(std::string& out) {
  if (size_ <= kNoticeTextLimit) out.assign(head_);
  else bounded_notice_text(head_, size_, out);
  head_.clear();
  size_ = 0;
}

void bound_notice_message(Notice& n) {
  if (n.message.size() <= kNoticeTextLimit) return;
  const RuleInfo* rule = lookup_rule(n.rule_id);
  if (rule && rule->dedup_key == DedupKey::RuleEntityMessage) return;
  std::string cut;
  bounded_notice_text(n.message, cut);
  n.message = std::move(cut);
}

namespace {

// The parts of a duplicate key in the order build_dedup_key joins them, as views: the key is compared and hashed
// without its text ever being put together, since an id in it may be the size of a file.
struct DedupKeyPieces {
  std::array<std::string_view, 6> piece{};
  std::size_t count = 0;
  char line_digits[20] = {};
  char severity = 0;

  explicit DedupKeyPieces(const NoticeKeyParts& n) {
    const RuleInfo* rule = lookup_rule(n.rule_id);
    const DedupKey kind = rule ? rule->dedup_key : DedupKey::RuleFileLine;
    add(n.rule_id);
    switch (kind) {
      case DedupKey::RuleOnly: break;
      case DedupKey::RuleFile: add(n.file.value_or("")); break;
      case DedupKey::RuleEntity:
      case DedupKey::RuleEntityMessage:
        if ((!n.entity_id || n.entity_id->empty()) && n.file && n.line) {
          // Rows without their id are as many findings as rows, whether the finding leaves its entity id out or
          // names it as the empty cell: two trips without route_id are two, as are two id-less booking rules.
          add(kByLine);
          add(*n.file);
          add_line(n.line);
          break;
        }
        add(entity_type_lower_name(n.entity_type));
        add(n.entity_id.value_or(""));
        if (kind == DedupKey::RuleEntityMessage) add(n.message.value_or(""));
        break;
      case DedupKey::RuleFileLine:
      case DedupKey::RuleFileFieldLine:
      case DedupKey::RuleFileFieldLineForm:
        if (!n.file) {
          add(kById);
          add(n.id);
          break;
        }
        add(kByFile);
        add(*n.file);
        add_line(n.line);
        if (kind != DedupKey::RuleFileLine) add(n.field.value_or(""));
        if (kind == DedupKey::RuleFileFieldLineForm) add(n.form);
        break;
    }
    // A rule raised at two severities (ARC_012) must keep both: the graver one may not hide behind the lighter.
    severity = static_cast<char>(n.severity);
  }
  DedupKeyPieces(const DedupKeyPieces&) = delete;
  DedupKeyPieces& operator=(const DedupKeyPieces&) = delete;

  std::span<const std::string_view> pieces() const { return {piece.data(), count}; }

 private:
  void add(std::string_view part) { piece[count++] = part; }
  void add_line(std::optional<std::uint64_t> line) {
    const char* end = std::to_chars(line_digits, line_digits + sizeof line_digits, line.value_or(0)).ptr;
    add(std::string_view(line_digits, static_cast<std::size_t>(end - line_digits)));
  }
};

}  // namespace

void build_dedup_key(const NoticeKeyParts& n, std::string& key) {
  key.clear();
  const DedupKeyPieces k(n);
  for (std::string_view part : k.pieces()) append_part(key, part);
  key.push_back(k.severity);
}

std::uint64_t dedup_key_hash(const NoticeKeyParts& parts) {
  const DedupKeyPieces k(parts);
  // Each part chained into the next, its length with it.
  std::uint64_t h = static_cast<unsigned char>(k.severity);
  for (std::string_view part : k.pieces()) h = hash_text(part, h);
  return h;
}

bool same_dedup_key(const NoticeKeyParts& a, const NoticeKeyParts& b) {
  const DedupKeyPieces ka(a), kb(b);
  return ka.severity == kb.severity && std::ranges::equal(ka.pieces(), kb.pieces());
}

NoticeKeyParts key_parts_of(const Notice& n) {
  auto view = [](std::optional<std::string_view> s) { return s; };
  return {n.rule_id, n.severity,    n.entity_type, view(n.entity_id),           view(n.file),
          n.line,    view(n.field), n.id,          std::string_view(n.message), n.message_args.form()};
}

bool notice_order_less(const Notice& a, const Notice& b) {
  if (int c = compare_bytes(a.rule_id, b.rule_id)) return c < 0;
  if (int c = compare_bytes(entity_type_lower_name(a.entity_type), entity_type_lower_name(b.entity_type))) return c < 0;
  if (int c = compare_bytes(opt_view(a.entity_id), opt_view(b.entity_id))) return c < 0;
  std::uint64_t la = a.line.value_or(0), lb = b.line.value_or(0);
  if (la != lb) return la < lb;
  if (int c = compare_bytes(opt_view(a.file), opt_view(b.file))) return c < 0;
  if (int c = compare_bytes(opt_view(a.field), opt_view(b.field))) return c < 0;
  return compare_bytes(opt_view(a.scope_key), opt_view(b.scope_key)) < 0;
}

bool has_padded_piece(std::string_view observed_value) {
  std::size_t start = 0;
  while (true) {
    std::size_t bar = observed_value.find('|', start);
    std::string_view piece = observed_value.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (!piece.empty() && has_surrounding_white_space(piece)) return true;
    if (bar == std::string_view::npos) return false;
    start = bar + 1;
  }
}

void sort_notices_small(std::vector<Notice>& notices) {
  for (std::size_t i = 1; i < notices.size(); ++i) {
    std::size_t j = i;
    // Only past strictly greater notices, so equal ones keep their order.
    while (j > 0 && notice_order_less(notices[i], notices[j - 1])) --j;
    if (j != i) std::rotate(notices.begin() + j, notices.begin() + i, notices.begin() + i + 1);
  }
}

void sort_notices(std::vector<Notice>& notices) {
  constexpr std::size_t kInsertionLimit = 20;
  if (notices.size() <= kInsertionLimit) {
    sort_notices_small(notices);
  } else {
    std::stable_sort(notices.begin(), notices.end(), notice_order_less);
  }
}

}  // namespace quellard
