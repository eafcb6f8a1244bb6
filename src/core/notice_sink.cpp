/*
 * Turns the findings of a producer into notices at the end of a list, numbering them as they are
 * taken in. A finding goes first to the folding policy of its rule, if one is set, which may count
 * it on an earlier notice, hold it elsewhere or decline it; a declined one must pass the budget
 * before its notice joins the list. The policies reach the list, the counter and the budget
 * through a FoldSite that lives for one finding. They keep positions in the list rather than
 * pointers, and hear of each notice built for their rule so that later findings can fold onto it.
 */
#include "core/notice_sink.hpp"

#include <algorithm>
#include <atomic>
#include <array>
#include <charconv>
#include <iterator>

namespace quellard {

namespace {

// Null until set; an unknown rule is then reported as the upper-cased stage prefix, a colon and
// the rule id.
UnknownRuleWording unknown_rule_wording = nullptr;

// Looks the rule up afresh on each call and throws InvariantError when it has no row, so the
// reference returned is always to a real row.
const RuleInfo& rule_of(const SinkStage& stage, std::string_view rule_id) {
  const RuleInfo* rule = lookup_rule(rule_id);
  if (!rule) {
    std::string stage_name(stage.id_prefix);
    for (char& c : stage_name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    throw InvariantError(unknown_rule_wording ? unknown_rule_wording(stage_name, rule_id)
                                              : stage_name + ": " + std::string(rule_id));
  }
  return *rule;
}

// A scope given by the finding wins. Otherwise the row's key columns are read, if both the stage
// and the rule ask for it, and the entity id stands in when there is no row or the row yields no
// scope.
NoticeText scope_of(const SinkStage& stage, const RuleInfo& rule, const Finding& f) {
  if (f.scope_key || !stage.scope_from_key_columns || !rule.entity_key) return f.scope_key;
  OptText scope;
  if (f.row) scope = f.row->scope_key(*rule.entity_key);
  return scope ? NoticeText(std::move(scope)) : f.entity_id;
}

// Whether the form the notice was worded in is one its rule names as quoting a cell unreadable as its type.
bool quotes_unreadable_cell(const RuleInfo& rule, const Notice& n) {
  const std::span<const std::string_view> forms = rule.handling.unreadable_cell_forms;
  return std::find(forms.begin(), forms.end(), n.message_args.form()) != forms.end();
}

FormWording form_wording = nullptr;

// The form a form key names ("STP_003.name": "name"), as the message worded in it names it.
std::string_view form_name(std::string_view key) {
  // Cut at the first dot; a key without a dot names no form and gives the empty text.
  const std::size_t dot = key.find('.');
  return dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
}

std::atomic<bool> worded_when_written{false};

// The message of a finding that gives its form, its lazy arguments made now; with `text`, only the values it is
// worded from.
MessageText word_form(const Finding& f, const Notice& n, FormText text) {
  // Only the full wording goes through worded(), which adds the notice's own fields to the
  // arguments; for values alone, the form gets just what the finding passed.
  auto word = [&](std::span<const MessageArgs::Arg> args) {
    if (text == FormText::Worded) return worded(n, f.form, args);
    if (!form_wording) throw InvariantError("no wording of message forms is set: " + std::string(f.form));
    return form_wording(f.form, args, text);
  };
  if (f.lazy_args.empty()) return word(f.args);
  constexpr std::size_t kMost = 16;
  // Both arrays have a fixed size, so the sum is checked before anything is written: 10 plain and
  // 6 lazy arguments fit, one more throws.
  if (f.args.size() + f.lazy_args.size() > kMost) {
    throw InvariantError("too many arguments for message form " + std::string(f.form));
  }
  std::array<std::string, kMost> texts;
  std::array<MessageArgs::Arg, kMost> args;
  std::size_t count = 0;
  for (const MessageArgs::Arg& a : f.args) args[count++] = a;
  for (std::size_t i = 0; i < f.lazy_args.size(); ++i) {
    // The argument only views the text, so the built string is kept in `texts` until the wording
    // below is done.
    texts[i] = f.lazy_args[i].value.build();
    args[count++] = {f.lazy_args[i].name, texts[i]};
  }
  return word(std::span<const MessageArgs::Arg>(args.data(), count));
}

// Writes the notice of `f`, numbered `number`, its file `file`, into `n`, an empty notice.
void fill_notice(Notice& n, const SinkStage& stage, const RuleInfo& rule, std::uint32_t number, const Finding& f,
                 std::optional<std::string_view> file) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  n.id.clear();
  // The 12 covers "/", "#" and the ten digits of the largest 32-bit number, 4294967295, so the id
  // is put together in one allocation.
  n.id.reserve(stage.id_prefix.size() + f.rule.size() + 12);
  n.id.append(stage.id_prefix).append("/").append(f.rule).append("#").append(digits, end);
  n.rule_id = std::string(f.rule);
  n.severity = rule.severity;
  n.rule_class = rule.rule_class;
  n.entity_type = f.entity_type;
  n.entity_id = f.entity_id;
  n.scope_key = scope_of(stage, rule, f);
  n.file = copy_text(file);
  n.line = f.line;
  n.field = copy_text(f.field);
  // The entity, file, line, field and both values have to be in place before the message is made,
  // since worded() reads them from the notice.
  n.observed_value = f.observed.build();
  n.expected_value = f.expected.build();
  // A rule keyed by its message needs the text to tell its findings apart.
  const FormText text = !worded_when_written.load(std::memory_order_relaxed) ||
                                rule.dedup_key == DedupKey::RuleEntityMessage
                            ? FormText::Worded
                            : FormText::ValuesOnly;
  MessageText message = f.message.given() || f.form.empty() ? f.message.build() : word_form(f, n, text);
  n.message = std::move(message.text);
  n.message_args = std::move(message.args);
  n.blocks = rule.blocks;
  n.base_effort = rule.base_effort;
  n.whitespace_candidate = f.whitespace_candidate || (stage.padded_observed_is_candidate && n.observed_value &&
                                                      has_padded_piece(*n.observed_value));
  // Comes after the message arguments are stored, because the form that quotes_unreadable_cell
  // looks for is read from them. Without a row, a field or an observed value the notice is not
  // marked.
  n.whitespace_derived = f.row && n.field && n.observed_value &&
                         f.row->whitespace_derived(n, quotes_unreadable_cell(rule, n));
  bound_notice_message(n);
}

// A new notice of `f`, numbered `number`, its file `file`.
Notice make_notice(const SinkStage& stage, const RuleInfo& rule, std::uint32_t number, const Finding& f,
                   std::optional<std::string_view> file) {
  Notice n;
  fill_notice(n, stage, rule, number, f, file);
  return n;
}

}  // namespace

// A plain pointer without synchronization: set it before any thread makes notices. Until then,
// wording a form throws.
void set_form_wording(FormWording wording) { form_wording = wording; }

// When on, fill_notice stores only the values of a form's message, except for rules keyed by their
// message, which are still worded at once. Relaxed order is enough, as no other data is published
// through the flag.
void set_messages_worded_when_written(bool later) { worded_when_written.store(later, std::memory_order_relaxed); }

void set_unknown_rule_wording(UnknownRuleWording wording) { unknown_rule_wording = wording; }

MessageText worded(const Notice& n, std::string_view form, std::span<const MessageArgs::Arg> given) {
  if (!form_wording) throw InvariantError("no wording of message forms is set: " + std::string(form));
  constexpr std::size_t kNoticeFields = 6;
  constexpr std::size_t kMost = 32;
  // Room is kept for all six of the notice's own fields even if some are absent, so at most 26
  // arguments may be given.
  if (given.size() + kNoticeFields > kMost)
    throw InvariantError("too many arguments for message form " + std::string(form));
  std::array<MessageArgs::Arg, kMost> args;
  std::size_t count = 0;
  for (const MessageArgs::Arg& a : given) args[count++] = a;
  char digits[24];
  std::string_view line;
  // `line` views `digits`, which therefore has to live until the wording returns; 24 characters
  // hold the 20 digits of the largest 64-bit number.
  if (n.line) line = std::string_view(digits, std::to_chars(digits, digits + sizeof digits, *n.line).ptr);
  auto own = [&](std::string_view name, std::optional<std::string_view> value) {
    if (!value) return;
    // An argument the caller gave under the same name wins over the notice's own field. Only the
    // given ones are searched, since the names added here differ from each other.
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (args[i].name == name) return;
    }
    args[count++] = {name, *value};
  };
  own("entity_id", n.entity_id);
  own("observed_value", n.observed_value);
  own("expected_value", n.expected_value);
  auto text = [](const std::optional<std::string>& t) {
    return t ? std::optional<std::string_view>(*t) : std::nullopt;
  };
  own("file", text(n.file));
  own("field", text(n.field));
  own("line", n.line ? std::optional<std::string_view>(line) : std::nullopt);
  return form_wording(form, std::span<const MessageArgs::Arg>(args.data(), count), FormText::Worded);
}

// Neither asks the budget nor moves the counter; the number is the caller's to choose.
Notice NoticeSink::make(const SinkStage& stage, const Finding& f, std::uint32_t number) const {
  return make_notice(stage, rule_of(stage, f.rule), number, f, file_of(f));
}

Notice* NoticeSink::add(const SinkStage& stage, const Finding& f) {
  FoldingPolicy* policy = policies_.empty() ? nullptr : policy_of(f.rule);
  if (policy) {
    // Once the policy has taken the finding, it uses up a number even if it was only counted on
    // another notice, unless the site's budget left it out. The result is the notice the policy
    // held, if any.
    FoldSite site(*this, stage, f);
    if (policy->fold(site, f)) {
      if (!site.left_out_) ++counter_;
      return site.held_;
    }
  }
  const DedupKey keyed = dedup_key_of(f.rule);
  const bool by_form = keyed == DedupKey::RuleFileFieldLineForm;
  if (f.message.given() && (keyed == DedupKey::RuleEntityMessage || by_form)) {
    // Counted past the cap by its message or its form, which is then made before the cap is asked, and only once.
    MessageText message = f.message.build();
    // The key views the message built above, which must stay alive until the budget has answered.
    LeftOutKey key = left_out_key(f.entity_type, f.entity_id, f.line, f.field);
    if (by_form) key.form = message.args.form();
    else key.message = message.text;
    if (!admit(f, key)) return nullptr;
    Finding made = f;
    made.message = message;
    // The budget's yes has already moved the counter, so it is the number to use here, where the
    // branch below passes one more before asking.
    list_->push_back(make_notice(stage, rule_for(stage, f.rule), counter_, made, file_of(f)));
  } else if (keyed == DedupKey::RuleEntityMessage && !f.form.empty()) {
    // Counted past the cap by its message, which is worded before the cap is asked, with the number it would take.
    Notice made = make_notice(stage, rule_for(stage, f.rule), counter_ + 1, f, file_of(f));
    LeftOutKey key = left_out_key(f.entity_type, f.entity_id, f.line, f.field);
    key.message = made.message;
    if (!admit(f, key)) return nullptr;
    // Moved only now, because the key views the text of `made`. The number fits: with the counter
    // at 7 the notice was made as 8, and admit has since raised the counter to 8.
    list_->push_back(std::move(made));
  } else {
    LeftOutKey key = left_out_key(f.entity_type, f.entity_id, f.line, f.field);
    // The message is not worded yet, so the form comes from its key: "STP_003.name" is counted
    // under "name".
    if (by_form) key.form = form_name(f.form);
    if (!admit(f, key)) return nullptr;
    // Built where it stays: a notice is some hundred bytes of texts that a move would copy field by field.
    Notice& place = list_->emplace_back();
    try {
      fill_notice(place, stage, rule_for(stage, f.rule), counter_, f, file_of(f));
    } catch (...) {
      // Takes the half-filled notice off again, so that a failure while building leaves no blank
      // entry in the list.
      list_->pop_back();
      throw;
    }
  }
  // Reached only for a notice that was just appended, so the policy can take the last place in the
  // list as its position.
  if (policy) policy->built(*list_, f);
  return &list_->back();
}

// Remembers the last rule asked for, as findings of one rule tend to come in runs. A failed lookup
// is remembered too, which is why a separate flag, not a null row, tells that nothing was looked
// up yet.
const RuleInfo* NoticeSink::rule_info_of(std::string_view rule) {
  if (!looked_up_once_ || !same_text(rule, looked_up_rule_)) {
    looked_up_ = lookup_rule(rule);
    looked_up_rule_.assign(rule);
    looked_up_once_ = true;
  }
  return looked_up_;
}

const RuleInfo& NoticeSink::rule_for(const SinkStage& stage, std::string_view rule) {
  const RuleInfo* info = rule_info_of(rule);
  // For an unknown rule the second lookup is there to throw, with the stage named in the error.
  return info ? *info : rule_of(stage, rule);
}

DedupKey NoticeSink::dedup_key_of(std::string_view rule) {
  const RuleInfo* info = rule_info_of(rule);
  return info ? info->dedup_key : DedupKey::RuleFileLine;
}

bool NoticeSink::admit(const Finding& f, const LeftOutKey& key) {
  // A refused finding leaves the counter alone, so it takes no number. A finding without a file is
  // counted under the empty name.
  if (!budget_.admit(f.rule, file_of(f).value_or(std::string_view()), key)) return false;
  ++counter_;
  return true;
}

// Any earlier policy of the rule is dropped first, so a rule has one at a time. Only the address
// is kept: the policy must outlive its registration.
void NoticeSink::fold(std::string_view rule, FoldingPolicy& policy) {
  unfold(rule);
  policies_.emplace_back(rule, &policy);
}

// With `renumber`, the numbers in the later sink's ids are taken as counted from that sink's own
// start and shifted by this counter: at 40, "#3" becomes "#43". Without it the ids are kept as
// they are.
void NoticeSink::add_all(NoticeSink& later, bool renumber) {
  if (renumber) {
    char digits[16];
    for (Notice& n : *later.list_) {
      const std::size_t hash = n.id.rfind('#');
      std::uint32_t number = 0;
      std::from_chars(n.id.data() + hash + 1, n.id.data() + n.id.size(), number);
      n.id.resize(hash + 1);
      n.id.append(digits, std::to_chars(digits, digits + sizeof digits, counter_ + number).ptr);
    }
  }
  list_->insert(list_->end(), std::make_move_iterator(later.list_->begin()),
                std::make_move_iterator(later.list_->end()));
  later.list_->clear();
  // Adds what the later sink counted since its start, folded findings included, so from 40 to 45
  // adds 5. It has to follow the renumbering, which needs the old counter.
  counter_ += later.counter_ - later.first_;
}

std::vector<Notice>& FoldSite::list() const { return *sink_.list_; }

FoldedFinding FoldSite::record() const { return sink_.record(stage_, finding_); }

// Takes the number add() will settle on: the counter moves only after the policy has returned.
Notice FoldSite::build() const { return sink_.make(stage_, finding_, sink_.counter_ + 1); }

void FoldSite::build_into(Notice& place) const {
  fill_notice(place, stage_, sink_.rule_for(stage_, finding_.rule), sink_.counter_ + 1, finding_,
              sink_.file_of(finding_));
}

Notice FoldSite::build_in_place() const { return sink_.make(stage_, finding_, 0); }

// Asks the budget directly rather than through NoticeSink::admit, which would move the counter as
// well; add() moves it once the fold is done, and the answer kept here tells it whether to.
bool FoldSite::admit() {
  const Finding& f = finding_;
  const std::string_view file = sink_.file_of(f).value_or(std::string_view());
  LeftOutKey key = left_out_key(f.entity_type, f.entity_id, f.line, f.field);
  if (!f.message.given()) key.form = form_name(f.form);
  left_out_ = !sink_.budget_.admit(f.rule, file, key);
  return !left_out_;
}

void FoldSite::keep_on(Notice& holder, bool whitespace_derived, bool whitespace_candidate) {
  if (!admit()) return;
  FoldedFinding f = record();
  // The caller's two flags replace those record() worked out from the finding alone.
  f.whitespace_derived = whitespace_derived;
  f.whitespace_candidate = whitespace_candidate;
  if (!holder.folded_findings) holder.folded_findings.emplace();
  holder.folded_findings->push_back(std::move(f));
}

FoldedFinding NoticeSink::record(const SinkStage& stage, const Finding& f) const {
  FoldedFinding record;
  const NoticeText scope = scope_of(stage, rule_of(stage, f.rule), f);
  if (f.entity_id) record.entity_id = *f.entity_id;
  record.set_scope_key(scope);
  record.line = f.line;
  record.entity_type = f.entity_type;
  record.whitespace_candidate = f.whitespace_candidate;
  // The observed value is built only when the finding is not yet a candidate and the stage wants
  // padding looked for, since making the text is the costly part.
  if (!record.whitespace_candidate && stage.padded_observed_is_candidate && f.observed.given()) {
    const NoticeText observed = f.observed.build();
    record.whitespace_candidate = observed && has_padded_piece(*observed);
  }
  return record;
}

bool EntityRunFolding::fold(FoldSite& site, const Finding& finding) {
  // `built_` counts the notices of all entities and is not reset when the entity changes. With
  // `from_` at 3 and notices built for A, A and B, the next finding of B folds onto B's notice,
  // while one of C is declined and built. A finding without an entity id is never folded.
  if (built_ < from_ || !entity_ || finding.entity_id.view() != *entity_ || !finding.entity_id) return false;
  ++site.list()[first_].folded;
  return true;
}

void EntityRunFolding::built(std::vector<Notice>& list, const Finding& finding) {
  ++built_;
  // Within a run the position stays on its first notice, the one that carries the count.
  if (entity_ && finding.entity_id && finding.entity_id.view() == *entity_) return;
  entity_ = finding.entity_id ? std::optional<std::string>(finding.entity_id.view()) : std::nullopt;
  first_ = list.size() - 1;
}

bool HeldFindings::fold(FoldSite& site, const Finding&) {
  // Past the limit the finding is still taken, and so numbered by add(), but no notice is made:
  // with a limit of 2, the third only raises the count.
  if (++count_ > most_) return true;
  held_.push_back(site.build());
  site.held(held_.back());
  return true;
}

bool PlacedFindings::fold(FoldSite& site, const Finding&) {
  // Places are filled strictly in the order findings arrive, so the caller must have provided at
  // least one per finding.
  if (next_ == places_.size()) throw InvariantError("more findings than the places kept for them");
  Notice& place = places_[next_++];
  site.build_into(place);
  site.held(place);
  return true;
}

FormFolding::Slot& FormFolding::slot_of(const Finding& finding) {
  const std::string_view file = finding.file.value_or(std::string_view());
  for (auto& [key, slot] : groups_) {
    // Compares the parts in place, so that a known group is found without building its key. The
    // NUL between file and form keeps "a" with "bc" apart from "ab" with "c".
    if (key.size() == file.size() + 1 + finding.form.size() && key.starts_with(file) &&
        std::string_view(key).substr(file.size() + 1) == finding.form) {
      return slot;
    }
  }
  std::string key(file);
  key.push_back('\0');
  key.append(finding.form);
  return groups_.emplace_back(std::move(key), Slot{}).second;
}

bool FormFolding::fold(FoldSite& site, const Finding& finding) {
  std::vector<Notice>& list = site.list();
  const Slot& slot = slot_of(finding);
  // The position is checked against the list as it is now, since the list may have been emptied
  // after the notice was built; the finding is then declined and gets a notice of its own. With
  // `from_` at 2, the third finding of a file and form is counted on the second notice.
  if (slot.built < from_ || slot.last >= list.size()) return false;
  ++list[slot.last].folded;
  return true;
}

void FormFolding::built(std::vector<Notice>& list, const Finding& finding) {
  Slot& slot = slot_of(finding);
  ++slot.built;
  slot.last = list.size() - 1;
}

}  // namespace quellard
