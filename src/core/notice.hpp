#pragma once
// The finding record, its enumerations and the factory every stage goes through.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quellard {

enum class Severity : std::uint8_t { Critical = 0, High, Medium, Low, Info };
enum class RuleClass : std::uint8_t { Spec = 0, Interop, Quality, Analytics };
enum class EntityType : std::uint8_t {
  Feed = 0,
  File,
  Agency,
  Stop,
  Route,
  Trip,
  Shape,
  Service,
  Fare,
  Transfer,
  Pathway,
  Level,
  Translation,
  Attribution,
  Row
};
enum class ReportId : std::uint8_t { R1 = 0, R2, R3, R4, R5, R7, R8, R9 };
// RuleEntityMessage: one finding per entity and text, for a rule whose one entity stands in findings of different
// kinds that only their messages tell apart. RuleFileFieldLineForm: one finding per row, field and message form, for
// a rule that makes findings of two forms on one field of one row.
enum class DedupKey : std::uint8_t {
  RuleOnly = 0,
  RuleFile,
  RuleEntity,
  RuleFileLine,
  RuleFileFieldLine,
  RuleEntityMessage,
  RuleFileFieldLineForm
};

std::string_view severity_name(Severity s);
std::string_view rule_class_name(RuleClass c);
// "Feed", "Stop", ... as written in the report.
std::string_view entity_type_name(EntityType e);
// "feed", "stop", ... as used by the notice order and de-duplication keys.
std::string_view entity_type_lower_name(EntityType e);
std::string_view report_id_name(ReportId r);

enum class AttributionIndexKind : std::uint8_t { Stop = 0, Shape, Service };

enum class UnattributedReason : std::uint8_t {
  MissingScopeKey = 0,
  FeedLevelSummary,
  UnknownAgency,
  UnknownRoute,
  UnknownTrip,
  RouteWithoutAgency,
  UnknownFare,
  UnknownStop,
  UnknownShape,
  UnknownService,
  UnusedEntity,
  FareWithoutAgency,
  AmbiguousPaddedId
};

// One agency attribution result; ordered so that it can key ordered maps.
struct AttributionOutcome {
  enum class Tag : std::uint8_t { AgencyById = 0, SingleAgency, AgencySet, Unattributed, Unsupported, NotApplicable };
  Tag tag = Tag::NotApplicable;
  // AgencyById/SingleAgency: trimmed flag; AgencySet: AttributionIndexKind; Unattributed: reason.
  std::uint8_t payload = 0;
  // AgencyById/SingleAgency: agency index; AgencySet: set index.
  std::uint32_t value = 0;

  friend bool operator==(const AttributionOutcome&, const AttributionOutcome&) = default;
  friend bool operator<(const AttributionOutcome& a, const AttributionOutcome& b) {
    if (a.tag != b.tag) return a.tag < b.tag;
    switch (a.tag) {
      case Tag::AgencyById:
      case Tag::SingleAgency:
        if (a.value != b.value) return a.value < b.value;
        return a.payload < b.payload;
      case Tag::AgencySet:
        if (a.payload != b.payload) return a.payload < b.payload;
        return a.value < b.value;
      case Tag::Unattributed: return a.payload < b.payload;
      default: return false;
    }
  }
};

using Details = std::map<std::string, std::string>;

// An optional value kept out of line: few notices have one, and a flood of findings holds hundreds of thousands
// of notices side by side.
template <class T>
class OutOfLine {
 public:
  OutOfLine() = default;
  OutOfLine(std::nullopt_t) {}                                           // NOLINT
  OutOfLine(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  OutOfLine(const char* value)                                           // NOLINT: a text as a literal
    requires std::constructible_from<T, const char*>
      : value_(std::make_unique<T>(value)) {}
  OutOfLine(std::optional<T> value) {  // NOLINT
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  OutOfLine(const OutOfLine& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  OutOfLine(OutOfLine&&) noexcept = default;
  OutOfLine& operator=(const OutOfLine& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  OutOfLine& operator=(OutOfLine&&) noexcept = default;

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    value_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() { value_.reset(); }
  friend bool operator==(const OutOfLine& a, const OutOfLine& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend bool operator==(const OutOfLine& a, const T& b) { return a.has_value() && *a == b; }
  friend bool operator==(const OutOfLine& a, const char* b) { return a.has_value() && *a == b; }
  friend bool operator==(const OutOfLine& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OutOfLine& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }

 private:
  std::unique_ptr<T> value_;
};

// A text that many notices carry alike, a rule's title or remedy: a view of text that outlives every notice (the
// rule table, a literal, the run's loaded catalogue) or one shared owned copy, never a copy per notice.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: assigned from built texts as a string would be
      : owned_(std::make_shared<const std::string>(std::move(text))), view_(*owned_) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT
  static SharedText borrowed(std::string_view lasting) {
    SharedText t;
    t.view_ = lasting;
    return t;
  }

  std::string_view view() const { return view_; }
  std::size_t size() const { return view_.size(); }
  operator std::string_view() const { return view_; }  // NOLINT
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view_ == b; }
  friend std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.view_; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

// An optional feed text of a notice, read as a std::optional<std::string>. A short text is held in place; a long one
// (an id or cell can be the size of a file) is held once, shared by every field and notice that carries it on this
// thread: a finding names its id as entity, scope and observed value, and several rules find the same id.
class NoticeText {
 public:
  NoticeText() = default;
  NoticeText(std::nullopt_t) {}                                         // NOLINT
  NoticeText(std::string&& text) { set(std::move(text)); }              // NOLINT
  NoticeText(const std::string& text) { set(std::string_view(text)); }  // NOLINT
  NoticeText(std::string_view text) { set(text); }                      // NOLINT
  NoticeText(const char* text) : NoticeText(std::string_view(text)) {}  // NOLINT
  NoticeText(std::optional<std::string>&& text) {                       // NOLINT
    if (text) set(std::move(*text));
  }
  NoticeText(const std::optional<std::string>& text) {  // NOLINT
    if (text) set(std::string_view(*text));
  }
  NoticeText(std::optional<std::string_view> text) {  // NOLINT
    if (text) set(*text);
  }

  bool has_value() const { return text_.index() != 0; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return text_.index() == 1 ? std::get<1>(text_) : *std::get<2>(text_); }
  const std::string* operator->() const { return &**this; }
  const std::string& value() const {
    if (!has_value()) throw std::bad_optional_access();
    return **this;
  }
  std::string value_or(std::string_view other) const { return std::string(has_value() ? view() : other); }
  // The text, or an empty view when absent.
  std::string_view view() const { return has_value() ? std::string_view(**this) : std::string_view(); }
  operator std::optional<std::string_view>() const {  // NOLINT: read where a borrowed optional text is taken
    return has_value() ? std::optional<std::string_view>(**this) : std::nullopt;
  }
  void reset() { text_ = std::monostate(); }

  friend bool operator==(const NoticeText& a, const NoticeText& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.same_block(b) || *a == *b);
  }
  friend bool operator==(const NoticeText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const NoticeText& a, std::string_view b) { return a.has_value() && *a == b; }
  friend bool operator==(const NoticeText& a, const std::string& b) { return a.has_value() && *a == b; }
  friend bool operator==(const NoticeText& a, const char* b) { return a.has_value() && *a == b; }
  friend bool operator==(const NoticeText& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
  }
  friend std::ostream& operator<<(std::ostream& os, const NoticeText& t) {
    return t.has_value() ? os << *t : os << "(nullopt)";
  }

 private:
  void set(std::string&& text);
  void set(std::string_view text);
  bool same_block(const NoticeText& other) const {
    return text_.index() == 2 && other.text_.index() == 2 && std::get<2>(text_) == std::get<2>(other.text_);
  }
  std::variant<std::monostate, std::string, std::shared_ptr<const std::string>> text_;
};

// The values a finding's message is built from, by name, and the form of the message when its rule words a finding
// in more than one way. The catalogues word the other languages from them; they are never written to the report.
// Kept in one block out of line, for listed findings only: a flood of findings holds many notices side by side.
class MessageArgs {
 public:
  struct Arg {
    std::string_view name;
    std::string_view value;
  };

  MessageArgs() = default;
  // `remedy_form` names the form whose remedy the finding takes when it is not the message's own (empty then).
  MessageArgs(std::string_view form, std::span<const Arg> args, std::string_view remedy_form = {});
  MessageArgs(const MessageArgs& other) { *this = other; }
  MessageArgs(MessageArgs&&) noexcept = default;
  MessageArgs& operator=(const MessageArgs& other);
  MessageArgs& operator=(MessageArgs&&) noexcept = default;

  bool empty() const { return data_ == nullptr; }
  // The form's name ("" for a rule's one form).
  std::string_view form() const;
  // The form whose remedy the finding takes, when not its message's: an aggregate keeps its first finding's remedy.
  std::string_view remedy_form() const;
  // The value of the named argument, when the message has one.
  std::optional<std::string_view> find(std::string_view name) const;
  // Every argument in the order given.
  std::vector<Arg> all() const;
  friend bool operator==(const MessageArgs& a, const MessageArgs& b);

 private:
  std::size_t byte_size() const;
  // Lengths (32-bit) and bytes: the block's size, the form, the remedy form, then name and value of each argument.
  std::unique_ptr<char[]> data_;
};

// A message in Turkish as a finding is made, with the values it names.
struct MessageText {
  std::string text;
  MessageArgs args;
  MessageText() = default;
  MessageText(std::string t) : text(std::move(t)) {}  // NOLINT: a message without arguments yet
  MessageText(const char* t) : text(t) {}             // NOLINT
  explicit MessageText(std::string_view t) : text(t) {}
  MessageText(std::string t, MessageArgs a) : text(std::move(t)), args(std::move(a)) {}
};

// A finding of an aggregated rule past the cap that names an entity of its own, kept without texts: only what the
// aggregation pass counts, attributes and draws examples from. The notice that holds it lends the rest. A flood of
// them is held to the end of the aggregation pass: the texts few records have are kept out of line.
struct FoldedFinding {
  std::optional<std::string> entity_id;
  std::optional<std::uint64_t> line;
  // Findings alike that it stands for, as Notice::folded.
  std::uint64_t folded = 0;
  // What the aggregate shows of it, for a rule whose examples are not its entity id.
  OutOfLine<std::string> example;
  EntityType entity_type = EntityType::Feed;
  bool whitespace_derived = false;
  bool whitespace_candidate = false;

  std::optional<std::string_view> scope_key() const {
    if (scope_is_entity_) return entity_id ? std::optional<std::string_view>(*entity_id) : std::nullopt;
    return own_scope_ ? std::optional<std::string_view>(*own_scope_) : std::nullopt;
  }
  // Set once the entity id is: a scope key that is the entity id, as most are, is not held twice.
  void set_scope_key(std::optional<std::string_view> scope) {
    scope_is_entity_ = scope && entity_id && *scope == *entity_id;
    own_scope_ = scope && !scope_is_entity_ ? OutOfLine<std::string>(std::string(*scope)) : OutOfLine<std::string>();
  }
  friend bool operator==(const FoldedFinding&, const FoldedFinding&) = default;

 private:
  OutOfLine<std::string> own_scope_;
  bool scope_is_entity_ = false;
};

struct Notice {
  std::string id;
  std::string rule_id;
  Severity severity = Severity::Info;
  RuleClass rule_class = RuleClass::Analytics;
  EntityType entity_type = EntityType::Feed;
  NoticeText entity_id;
  NoticeText scope_key;
  std::optional<std::string> file;
  std::optional<std::uint64_t> line;
  std::optional<std::string> field;
  NoticeText observed_value;
  NoticeText expected_value;
  OutOfLine<Details> details;
  // The catalogue's, set when the notice is worded.
  SharedText title;
  std::string message;
  // What the message names, for the catalogues.
  MessageArgs message_args;
  SharedText remediation;
  // The rule's own list in the rule table.
  std::span<const std::string_view> blocks;
  std::uint8_t base_effort = 1;
  // Only findings of trips that dedup names a service for have one.
  OutOfLine<std::string> service_id;
  // Never written: set by aggregation on aggregate notices only.
  OutOfLine<std::map<AttributionOutcome, std::uint64_t>> attribution;
  bool whitespace_derived = false;
  bool whitespace_candidate = false;
  // Findings of an aggregated rule past the cap that this one stands for; the aggregation pass counts them.
  std::uint64_t folded = 0;
  // Findings of the same rule and file past the cap kept only as what the aggregation pass reads of them.
  OutOfLine<std::vector<FoldedFinding>> folded_findings;

  // Inserts or replaces one detail, creating the map on first use.
  void set_detail(std::string key, std::string value) {
    if (!details) details.emplace();
    (*details)[std::move(key)] = std::move(value);
  }
};

// The cross-file join whose padded id on one side can alone cause a finding of the rule: what the finding's entity
// is, and which of its links the aggregation pass follows to find the file that carries the padding.
enum class WhitespaceJoinKind : std::uint8_t {
  None = 0,
  TripRoute,                // the trip's route, when that route has a name
  TripService,              // the trip's service, defined
  TripActiveService,        // the trip's service, active
  ActiveService,            // the service, active
  ServiceUsedByTrip,        // the service, named by a trip
  StopInStopTimes,          // the stop, in stop_times.txt
  ShapeUsedByTrip,          // the shape, named by a trip
  ShapeTripsInStopTimes,    // every trip of the shape, in stop_times.txt
  TripInStopTimes,          // the trip, in stop_times.txt
  RouteTripInStopTimes,     // a trip of the route, in stop_times.txt
  RouteTripActiveService,   // the service of a trip of the route, active
  RouteTripWeekendService,  // the service of a trip of the route, on a weekend day
};

// The ids that judge whether a padded id of the finding's key column is a known id once trimmed.
enum class PaddedIdJudge : std::uint8_t {
  ByColumn = 0,        // every id of the kind the column names
  StopTimesTrips,      // trip_id: the trips of stop_times.txt
  FareAttributeFares,  // fare_id: the fares of fare_attributes.txt
};

// What the passes after the checks do with a rule's findings; most rules keep every default.
struct RuleHandling {
  // Collapsed by the aggregation pass, which counts every finding, so they are never capped before it.
  bool aggregated = false;
  WhitespaceJoinKind whitespace_join = WhitespaceJoinKind::None;
  PaddedIdJudge padded_id_judge = PaddedIdJudge::ByColumn;
  // The code report R4 lists its findings under, when not its own.
  std::string_view r4_label = {};
  // A rule whose findings, when the report has any, make this rule's weigh nothing in the scores.
  std::string_view weightless_beside = {};
  // Its INFO findings get no priority item.
  bool unranked_at_info = false;
  // Its finding names a file whose cells are padded with white space: the findings that only those padded ids
  // cause are then looked for in that file.
  bool names_padded_file = false;
  // Its findings stay only where the fares of the feed are set by zone.
  bool kept_only_where_fares_use_zones = false;
  // Its finding is a key given twice, keys compared trimmed: padding never causes one, so none is a derivative of
  // it, whatever the trimmed ids of the feed.
  bool repeated_key = false;
  // The forms of its message ("" for its own) that quote a cell which does not read as its column's type: such a
  // finding on a padded cell follows from the padding alone when the trimmed cell is a valid value.
  std::span<const std::string_view> unreadable_cell_forms = {};
};

struct RuleInfo {
  std::optional<std::string_view> entity_key;
  std::string_view code;
  std::span<const std::string_view> blocks;
  std::span<const ReportId> reports;
  double weight = 1.0;
  std::uint8_t base_effort = 1;
  Severity severity = Severity::Info;
  DedupKey dedup_key = DedupKey::RuleOnly;
  RuleClass rule_class = RuleClass::Analytics;
  RuleHandling handling = {};
};

// The registry entry of a rule code, or nullptr; exact byte match.
const RuleInfo* lookup_rule(std::string_view code);
// Every rule in table order.
std::span<const RuleInfo> all_rules();
// The handling facts of a rule code; a code outside the table has every default.
bool rule_names_padded_file(std::string_view code);
bool rule_kept_only_where_fares_use_zones(std::string_view code);

// Thrown for a broken invariant; the Python boundary turns it into the panic exception.
struct InvariantError : std::exception {
  std::string text;
  explicit InvariantError(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

using OptText = std::optional<std::string>;

// A copy of a borrowed optional text.
inline OptText copy_text(std::optional<std::string_view> s) { return s ? OptText(std::in_place, *s) : OptText(); }

// Writes to every page of the storage of the next `n` notices past the end of the list (within its capacity), in
// parts on the pool, so that the pages are faulted in side by side: large blocks are mapped anew, and faulting
// tens of megabytes one page at a time was most of the cost of joining long lists. Done just before each part
// moves in, so that the joined list is never resident beside all of its sources.
void prefault_notice_storage(std::vector<Notice>& list, std::size_t n);

// Frees the list's unused capacity when it is large (its pages, or under a cap of address space the room itself),
// and that of the records its notices hold: a list grown one item at a time can hold twice what it needs, and a
// stage's list is kept until the last stage joins them.
void release_spare_notice_capacity(std::vector<Notice>& list);

// True when a non-empty piece of the "|"-joined value has surrounding Unicode white space (the K4
// wrapper's whitespace_candidate test).
bool has_padded_piece(std::string_view observed_value);

// The most bytes a text of a listed notice takes in the report; feed cells can be far longer.
inline constexpr std::size_t kNoticeTextLimit = 4096;

// `text` as the report writes it: whole up to kNoticeTextLimit bytes, else cut at a character boundary so that,
// with "… (N bytes)" added (N its full length), it takes no more than the limit. Only the written text is cut:
// checks and de-duplication see the whole value.
std::string_view bounded_notice_text(std::string_view text, std::string& scratch);
// The same of a text `full_size` bytes long of which only `head` is at hand: its first kNoticeTextLimit bytes or
// more (the whole text when shorter).
std::string_view bounded_notice_text(std::string_view head, std::size_t full_size, std::string& scratch);

// A text put together piece by piece (a message filled from long values) keeping only what the report writes of it.
class BoundedText {
 public:
  void append(std::string_view piece) {
    if (head_.size() < kNoticeTextLimit) head_.append(piece.substr(0, kNoticeTextLimit - head_.size()));
    size_ += piece.size();
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // The text as bounded_notice_text writes it.
  std::string take();
  // The same into `out`, whose block is kept when large enough; this one is left empty with its own block kept, so
  // that texts put together one after another allocate next to nothing.
  void move_to(std::string& out);

 private:
  std::string head_;
  std::size_t size_ = 0;
};

// Cuts the message of a made notice to what the report writes of it, unless de-duplication reads its rule's
// messages: a message quoting a long cell would otherwise hold a copy of it for each notice.
void bound_notice_message(Notice& n);

// What de-duplication tells a finding by, as far as its rule's DedupKey reads it.
struct NoticeKeyParts {
  std::string_view rule_id;
  Severity severity = Severity::Info;
  EntityType entity_type = EntityType::Feed;
  std::optional<std::string_view> entity_id;
  std::optional<std::string_view> file;
  std::optional<std::uint64_t> line;
  std::optional<std::string_view> field;
  std::string_view id;                                     // stands for a finding of a line rule that has no file
  std::optional<std::string_view> message = std::nullopt;  // read for RuleEntityMessage rules only
  std::string_view form = {};                              // read for RuleFileFieldLineForm rules only
};

// Writes the duplicate key of the parts into `key` (replacing its content): the parts its rule's DedupKey names,
// and the severity, so that findings of different severity never merge.
void build_dedup_key(const NoticeKeyParts& parts, std::string& key);

// A hash of the duplicate key of the parts, and whether two parts have one key, without the key's text: an id in
// it may be the size of a file.
std::uint64_t dedup_key_hash(const NoticeKeyParts& parts);
bool same_dedup_key(const NoticeKeyParts& a, const NoticeKeyParts& b);

// The key parts of a built notice.
NoticeKeyParts key_parts_of(const Notice& n);

// The order of notices: rule, entity type name, entity id, line, file, field, scope key.
bool notice_order_less(const Notice& a, const Notice& b);

}  // namespace quellard

namespace quellard {
// Sorts in place, stably, by notice_order_less.
void sort_notices(std::vector<Notice>& notices);
// The same order by straight insertion, for short lists.
void sort_notices_small(std::vector<Notice>& notices);
}  // namespace quellard
