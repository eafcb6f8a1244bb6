/*
 * Holds JSON values as an owning tree, reads them from text and writes them back. parse runs
 * RapidJSON's reader over a TextStream; the reader sends events to TreeBuilder, which keeps a
 * stack of open containers and hands each finished one to its parent until the root is left. When
 * reading fails, syntax_error combines the reader's code, the fault recorded by the builder and a
 * second look at the text into a message with line and column. On the way out, doubles pass
 * through shortest_digits, and write_compact sorts object members by name.
 */
#include "core/json_value.hpp"

#include <rapidjson/reader.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/json_text.hpp"

namespace quellard::json {
// Names the parser's stack below; it allocates nothing itself.
struct ParserStackTag {};
}  // namespace quellard::json

// The parser's scratch stack, allocated when the parser is made. RapidJSON's own starts as a null pointer and adds
// to it before its first allocation, which is undefined behaviour.
template <>
class rapidjson::internal::Stack<quellard::json::ParserStackTag> {
 public:
  // The allocator pointer goes unused, since the vector owns the memory. The floor of 64 bytes
  // makes the buffer non-empty from the start, so data() is a real pointer before the first Push.
  Stack(quellard::json::ParserStackTag*, std::size_t capacity) : bytes_(std::max<std::size_t>(capacity, 64)) {}
  void Clear() { top_ = 0; }
  template <typename T>
  T* Push(std::size_t count = 1) {
    const std::size_t need = top_ + sizeof(T) * count;
    // Growing may move the buffer, so a pointer from an earlier Push or Top holds only until the
    // next Push. One byte more than a full 64 grows it to max(65, 128) = 128.
    if (need > bytes_.size()) bytes_.resize(std::max(need, bytes_.size() * 2));
    T* at = reinterpret_cast<T*>(bytes_.data() + top_);
    top_ = need;
    return at;
  }
  template <typename T>
  T* Pop(std::size_t count) {
    // The popped bytes stay in the buffer, so the returned pointer to the first popped item can be
    // read until the next Push.
    top_ -= sizeof(T) * count;
    return reinterpret_cast<T*>(bytes_.data() + top_);
  }
  template <typename T>
  T* Top() {
    return reinterpret_cast<T*>(bytes_.data() + top_ - sizeof(T));
  }

 private:
  std::vector<char> bytes_;
  std::size_t top_ = 0;
};

namespace quellard::json {

// ---- Value ----------------------------------------------------------------------------------------------------

Value::Value(const Value& other) : kind_(other.kind_), u_(other.u_) {
  // The payload members share storage, so copying u_ has already carried over any scalar. For the
  // owning kinds it carried the other value's pointer, replaced here by a deep copy so that each
  // Value deletes its own.
  switch (kind_) {
    case Kind::String: s_ = new std::string(*other.s_); break;
    case Kind::Array: a_ = new Array(*other.a_); break;
    case Kind::Object: o_ = new Object(*other.o_); break;
    default: break;
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before the old content goes, so a copy that throws leaves this value as
  // it was, and a value may be assigned from one of its own descendants.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    kind_ = other.kind_;
    u_ = other.u_;
    // The source becomes Null so that the pointer has one owner; otherwise both values would
    // delete it.
    other.kind_ = Kind::Null;
    other.u_ = 0;
  }
  return *this;
}

void Value::release() noexcept {
  switch (kind_) {
    case Kind::String: delete s_; break;
    case Kind::Array: delete a_; break;
    case Kind::Object: delete o_; break;
    default: break;
  }
  // Back to Null, so that a second call deletes nothing.
  kind_ = Kind::Null;
  u_ = 0;
}

template <auto member, class T>
Value Value::holding(Kind kind, T x) {
  // The member and the kind must match, because release and the copy constructor pick the pointer
  // by kind alone. For String, Array and Object the new value takes over the pointer that the
  // caller allocated.
  Value v;
  v.*member = x;
  v.kind_ = kind;
  return v;
}

Value Value::boolean(bool b) { return holding<&Value::b_>(Kind::Bool, b); }
Value Value::unsigned_integer(std::uint64_t u) { return holding<&Value::u_>(Kind::Unsigned, u); }
Value Value::signed_integer(std::int64_t i) { return holding<&Value::i_>(Kind::Signed, i); }
Value Value::number(double d) { return holding<&Value::d_>(Kind::Double, d); }
Value Value::string(std::string s) { return holding<&Value::s_>(Kind::String, new std::string(std::move(s))); }
Value Value::array() { return array(Array()); }
Value Value::object() { return object(Object()); }
Value Value::array(Array items) { return holding<&Value::a_>(Kind::Array, new Array(std::move(items))); }
Value Value::object(Object members) { return holding<&Value::o_>(Kind::Object, new Object(std::move(members))); }

// Meant for the three number kinds, as any other kind falls through to d_. Integers beyond 2^53
// may be rounded, since a double has 53 bits of precision.
double Value::to_double() const {
  switch (kind_) {
    case Kind::Unsigned: return static_cast<double>(u_);
    case Kind::Signed: return static_cast<double>(i_);
    default: return d_;
  }
}

const Value* Value::find(std::string_view name) const {
  // Null means either that this is not an object or that it has no such member. The search is
  // linear, and the pointer it gives leads into the member list, so it lasts only while that list
  // is unchanged.
  if (kind_ != Kind::Object) return nullptr;
  for (const Member& m : *o_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

// ---- Reading --------------------------------------------------------------------------------------------------

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// The last non-space character before `i`, or NUL.
char previous_token(std::string_view text, std::size_t i) {
  while (i > 0) {
    --i;
    if (!is_space(text[i])) return text[i];
  }
  return '\0';
}

// The parser's input. The parser takes NUL for the end of input, so a NUL byte inside the text is handed over as
// another control character: it is then refused like any other, and never mistaken for the end.
class TextStream {
 public:
  using Ch = char;
  explicit TextStream(std::string_view text)
      : begin_(text.data()), cur_(text.data()), end_(text.data() + text.size()) {}
  Ch Peek() const { return cur_ == end_ ? '\0' : (*cur_ == '\0' ? '\x01' : *cur_); }
  Ch Take() {
    Ch c = Peek();
    // At the end Take gives NUL without moving, so Tell never passes the length of the text.
    if (cur_ != end_) ++cur_;
    return c;
  }
  std::size_t Tell() const { return static_cast<std::size_t>(cur_ - begin_); }
  // The reader's stream interface asks for these output calls, which serve in-place parsing. This
  // input is read only, so they do nothing.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const char* begin_;
  const char* cur_;
  const char* end_;
};

// Why the tree builder stopped the parser.
enum class Fault : std::uint8_t { None, Recursion, LoneSurrogate, NumberRange };

// True when the literal's magnitude is too large for a 64-bit float (as opposed to too small, which reads as 0).
bool literal_overflows(std::string_view lit) {
  // Called once from_chars has reported a range error, so the sign of the first nonzero digit's
  // power of ten is enough to tell the two cases apart. For 1e400 that power is 1 - 1 - 0 + 400 =
  // 400, too large; for 0.001e-400 it is 1 - 1 - 3 - 400 = -403, too small.
  std::size_t i = lit[0] == '-' ? 1 : 0;
  long long int_digits = 0, pos = 0, first_nonzero = -1;
  for (; i < lit.size() && is_digit(lit[i]); ++i, ++pos, ++int_digits) {
    if (first_nonzero < 0 && lit[i] != '0') first_nonzero = pos;
  }
  if (i < lit.size() && lit[i] == '.') {
    for (++i; i < lit.size() && is_digit(lit[i]); ++i, ++pos) {
      if (first_nonzero < 0 && lit[i] != '0') first_nonzero = pos;
    }
  }
  if (first_nonzero < 0) return false;
  long long exp = 0;
  bool exp_negative = false;
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) exp_negative = lit[i++] == '-';
    // The cap keeps the sum from overflowing on a very long exponent, while leaving it large
    // enough to decide the sign.
    for (; i < lit.size() && is_digit(lit[i]); ++i) exp = std::min(exp * 10 + (lit[i] - '0'), 1'000'000'000'000LL);
  }
  const long long leading = int_digits - 1 - first_nonzero + (exp_negative ? -exp : exp);
  return leading > 0;
}

// The value of a number literal that the parser has already checked against the JSON grammar; false when it is
// too large for a 64-bit float.
bool read_number(std::string_view lit, Value& out) {
  const char* first = lit.data();
  const char* last = first + lit.size();
  const bool negative = lit[0] == '-';
  // A literal without fraction or exponent is tried as a 64-bit integer first, which keeps it
  // exact. One that does not fit falls through to a double: 18446744073709551616 becomes
  // 1.8446744073709552e19.
  if (lit.find_first_of(".eE") == std::string_view::npos) {
    if (!negative) {
      std::uint64_t u = 0;
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc{} && r.ptr == last) {
        out = Value::unsigned_integer(u);
        return true;
      }
    } else {
      std::int64_t i = 0;
      // "-0" stays a float so that its sign survives.
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc{} && r.ptr == last && i != 0) {
        out = Value::signed_integer(i);
        return true;
      }
    }
  }
  double d = 0;
  // from_chars gives result_out_of_range for both overflow and underflow; only overflow is an error.
  if (auto r = std::from_chars(first, last, d); r.ec == std::errc{}) {
    out = Value::number(d);
    return true;
  }
  if (literal_overflows(lit)) return false;
  // Too small for a double, so it reads as zero with its sign kept: -1e-400 gives -0.0.
  out = Value::number(negative ? -0.0 : 0.0);
  return true;
}

// A decoded text holding a surrogate code point, which only a lone \uDC00-\uDFFF escape can produce (raw input
// bytes are validated as UTF-8 and a high surrogate escape must be followed by a low one).
bool has_lone_surrogate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    // U+D7FF, the last code point before the surrogates, is ED 9F BF and U+DC00 would be ED B0 80,
    // so after ED a second byte of A0 or more marks a surrogate.
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// Builds the value tree from the parser's events: nesting limit, last-wins member names.
class TreeBuilder {
 public:
  explicit TreeBuilder(const TextStream& stream) : stream_(stream) {}

  bool Null() { return add(Value()); }
  bool Bool(bool b) { return add(Value::boolean(b)); }
  // Signed is used for negative values only, so 5 gets the same kind whichever event brings it.
  // Under the flags set in parse, number literals arrive through RawNumber instead.
  bool Int(int i) { return add(i < 0 ? Value::signed_integer(i) : Value::unsigned_integer(std::uint64_t(i))); }
  bool Uint(unsigned u) { return add(Value::unsigned_integer(u)); }
  bool Int64(std::int64_t i) {
    return add(i < 0 ? Value::signed_integer(i) : Value::unsigned_integer(std::uint64_t(i)));
  }
  bool Uint64(std::uint64_t u) { return add(Value::unsigned_integer(u)); }
  bool Double(double d) { return add(Value::number(d)); }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    Value v;
    // The stream already stands past the literal here, so the fault points at the end of the
    // number.
    if (!read_number(std::string_view(s, len), v)) return fail(Fault::NumberRange, stream_.Tell());
    return add(std::move(v));
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    std::string_view text(s, len);
    if (has_lone_surrogate(text)) return fail(Fault::LoneSurrogate, stream_.Tell());
    return add(Value::string(std::string(text)));
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    std::string_view text(s, len);
    if (has_lone_surrogate(text)) return fail(Fault::LoneSurrogate, stream_.Tell());
    // The name waits in this object's frame while its value is read, however deeply that value
    // nests; add takes it once the value is complete.
    frames_.back().key.assign(text);
    return true;
  }
  bool StartObject() { return open(Value::object()); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value::array()); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  Fault fault() const { return fault_; }
  std::size_t fault_index() const { return fault_index_; }
  Value take_root() { return std::move(root_); }

 private:
  // Objects beyond this many members get a name index, so that repeated names stay cheap to find.
  static constexpr std::size_t kLinearMembers = 16;
  using NameIndex = boost::unordered_flat_map<std::string, std::size_t>;

  struct Frame {
    Value container;
    std::string key;
    std::unique_ptr<NameIndex> index;
  };

  bool fail(Fault f, std::size_t index) {
    fault_ = f;
    fault_index_ = index;
    return false;
  }

  // Up to kMaxDepth containers may be open at once and the next one is refused. That also bounds
  // the recursion of write_compact over a parsed tree.
  bool open(Value container) {
    // The bracket has not been consumed yet; the error points just past it.
    if (frames_.size() >= kMaxDepth) return fail(Fault::Recursion, stream_.Tell() + 1);
    frames_.push_back(Frame{std::move(container), {}, nullptr});
    return true;
  }

  bool close() {
    // The frame is popped before add runs, so that add finds the parent on top, or no frame at all
    // when this was the root.
    Value done = std::move(frames_.back().container);
    frames_.pop_back();
    return add(std::move(done));
  }

  // Puts a finished value where it belongs: the root, the end of the innermost array, or under the
  // pending key of the innermost object. A repeated name keeps its first position and takes its
  // last value, so {"a":1,"b":2,"a":3} gives a = 3, then b = 2.
  bool add(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.container.is_array()) {
      f.container.items().push_back(std::move(v));
      return true;
    }
    Object& members = f.container.members();
    if (f.index) {
      // members.size() is the position a new name gets from the push_back below, so index and list
      // must grow together.
      auto [it, inserted] = f.index->try_emplace(f.key, members.size());
      if (!inserted) {
        members[it->second].value = std::move(v);
        return true;
      }
    } else {
      for (Member& m : members) {
        if (m.name == f.key) {
          m.value = std::move(v);
          return true;
        }
      }
      // The 17th member brings in the index: the 16 present are entered at positions 0 to 15 and
      // the new one at 16, just before it is appended.
      if (members.size() + 1 > kLinearMembers) {
        f.index = std::make_unique<NameIndex>();
        for (std::size_t i = 0; i < members.size(); ++i) f.index->emplace(members[i].name, i);
        f.index->emplace(f.key, members.size());
      }
    }
    // The index holds its own copy of the name, so the key can be moved out here.
    members.push_back(Member{std::move(f.key), std::move(v)});
    f.key.clear();
    return true;
  }

  // Borrowed for its position only, so the stream must outlive the builder.
  const TextStream& stream_;
  std::vector<Frame> frames_;
  Value root_;
  Fault fault_ = Fault::None;
  std::size_t fault_index_ = 0;
};

// text points to a string literal, so nothing is owned.
struct Problem {
  const char* text;
  std::size_t index;  // position index for position_text
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits at `i`; a problem when they are cut off or not hex.
std::variant<unsigned, Problem> read_hex4(std::string_view text, std::size_t i) {
  unsigned cp = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (k >= text.size()) return Problem{"EOF while parsing a string", text.size()};
    int h = hex_digit(text[k]);
    if (h < 0) return Problem{"invalid escape", k + 1};
    cp = cp * 16 + static_cast<unsigned>(h);
  }
  return cp;
}

// What is wrong with the \u escape whose backslash is at `e`, if anything.
std::optional<Problem> escape_problem(std::string_view text, std::size_t e) {
  auto first = read_hex4(text, e + 2);
  if (auto* p = std::get_if<Problem>(&first)) return *p;
  const unsigned cp = std::get<unsigned>(first);
  // A low surrogate cannot come first. The index e + 6 lies just past the backslash, the u and
  // four digits.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return Problem{"lone leading surrogate in hex escape", e + 6};
  if (cp < 0xD800 || cp > 0xDBFF) return std::nullopt;
  std::size_t j = e + 6;
  for (char expected : {'\\', 'u'}) {
    if (j >= text.size()) return Problem{"EOF while parsing a string", text.size()};
    if (text[j] != expected) return Problem{"unexpected end of hex escape", j + 1};
    ++j;
  }
  auto second = read_hex4(text, j);
  if (auto* p = std::get_if<Problem>(&second)) return *p;
  const unsigned low = std::get<unsigned>(second);
  if (low < 0xDC00 || low > 0xDFFF) return Problem{"lone leading surrogate in hex escape", j + 4};
  return std::nullopt;
}

// The lone low surrogate escape inside the string that ends just before `end` (past its closing quote).
Problem lone_surrogate_problem(std::string_view text, std::size_t end) {
  // Inside a string every quote is escaped by an odd run of backslashes; the opening one is not.
  std::size_t open = end - 1;
  // The builder knows only where the string ended, so the opening quote is found by walking back
  // from the closing one.
  while (open > 0) {
    --open;
    if (text[open] != '"') continue;
    std::size_t k = open;
    while (k > 0 && text[k - 1] == '\\') --k;
    if ((open - k) % 2 == 0) break;
  }
  for (std::size_t j = open + 1; j + 1 < end;) {
    if (text[j] != '\\') {
      ++j;
      continue;
    }
    if (text[j + 1] != 'u') {
      j += 2;
      continue;
    }
    if (auto p = escape_problem(text, j)) return *p;
    auto cp = read_hex4(text, j + 2);
    const unsigned v = std::holds_alternative<unsigned>(cp) ? std::get<unsigned>(cp) : 0;
    // A valid pair is skipped whole, 12 bytes, as its low half would look like a lone surrogate if
    // met by itself.
    j += (v >= 0xD800 && v <= 0xDBFF) ? 12 : 6;
  }
  return Problem{"lone leading surrogate in hex escape", end};
}

// The end of the number literal that starts at `i`.
std::size_t number_end(std::string_view text, std::size_t i) {
  // Follows the JSON number grammar without checking it and stops at the first byte that does not
  // fit: for "1.5e3," starting at 0 the result is 5.
  if (i < text.size() && text[i] == '-') ++i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  return i;
}

std::string error_at(std::string_view text, std::string_view problem, std::size_t index) {
  return fmt::format("{} at {}", problem, position_text(text, std::min(index, text.size())));
}

// The error text for the parser's error code at byte offset `o`. Problems found at a character point just past
// it; problems at the end of input point at the end.
std::string syntax_error(std::string_view text, rapidjson::ParseErrorCode code, std::size_t o,
                         const TreeBuilder& builder) {
  const std::size_t n = text.size();
  const bool at_end = o >= n;
  auto eof = [&](std::string_view problem) { return error_at(text, problem, n); };
  auto here = [&](std::string_view problem) { return error_at(text, problem, o + 1); };
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty: return at_end ? eof("EOF while parsing a value") : here("expected value");
    case rapidjson::kParseErrorValueInvalid: {
      // The last token tells what was awaited: after "[" the list has only just begun, while after
      // "[1," another value is due.
      if (at_end) return eof(previous_token(text, o) == '[' ? "EOF while parsing a list" : "EOF while parsing a value");
      const char before = o > 0 ? text[o - 1] : '\0';
      // The reader stops at the first wrong letter of a literal, so the byte before it is still
      // part of the word: "nulx" fails at offset 3, right after an l.
      if (is_ascii_letter(before)) return here("expected ident");  // inside null, true or false
      if (before == '-') return here("invalid number");
      if (text[o] == ']' && previous_token(text, o) == ',') return here("trailing comma");
      return here("expected value");
    }
    case rapidjson::kParseErrorObjectMissName:
      if (at_end)
        return eof(previous_token(text, o) == '{' ? "EOF while parsing an object" : "EOF while parsing a value");
      return here(text[o] == '}' ? "trailing comma" : "key must be a string");
    case rapidjson::kParseErrorObjectMissColon:
      return at_end ? eof("EOF while parsing an object") : here("expected `:`");
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      return at_end ? eof("EOF while parsing an object") : here("expected `,` or `}`");
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return at_end ? eof("EOF while parsing a list") : here("expected `,` or `]`");
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      // The offset is the escape's backslash; find the character at fault.
      if (auto p = escape_problem(text, o)) return error_at(text, p->text, p->index);
      return here("invalid escape");
    case rapidjson::kParseErrorStringEscapeInvalid:
      // A backslash at the offset means a bad escape, and the index o + 2 then points to the
      // character after it. Any other byte is reported as a raw control character.
      if (!at_end && text[o] == '\\') {
        return o + 1 >= n ? eof("EOF while parsing a string") : error_at(text, "invalid escape", o + 2);
      }
      return here("control character (\\u0000-\\u001F) found while parsing a string");
    case rapidjson::kParseErrorStringMissQuotationMark: return eof("EOF while parsing a string");
    case rapidjson::kParseErrorStringInvalidEncoding: return here("invalid unicode code point");
    case rapidjson::kParseErrorNumberTooBig: return error_at(text, "number out of range", number_end(text, o));
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      return at_end ? eof("EOF while parsing a value") : here("invalid number");
    case rapidjson::kParseErrorTermination:
      // The reader gives this code when a handler returns false, so the reason has to come from
      // the builder.
      switch (builder.fault()) {
        case Fault::Recursion: return error_at(text, "recursion limit exceeded", builder.fault_index());
        case Fault::NumberRange: return error_at(text, "number out of range", builder.fault_index());
        case Fault::LoneSurrogate: {
          Problem p = lone_surrogate_problem(text, builder.fault_index());
          return error_at(text, p.text, p.index);
        }
        case Fault::None: break;
      }
      [[fallthrough]];
    default: return at_end ? eof("EOF while parsing a value") : here("expected value");
  }
}

}  // namespace

std::variant<Document, std::string> parse(std::string_view text) {
  TextStream stream(text);
  TreeBuilder builder(stream);
  rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, ParserStackTag> reader;
  // The iterative mode keeps nesting off the call stack. Stopping when done leaves whatever
  // follows the root to the check below, and taking numbers as strings lets read_number choose
  // their kind.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseStopWhenDoneFlag |
                              rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
  rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) return syntax_error(text, result.Code(), result.Offset(), builder);
  const std::size_t end = stream.Tell();
  // For "  {} x" the root ends at 4 and rest is 5, so the error points to index 6, the column of
  // the x.
  const std::size_t rest = skip_space(text, end);
  if (rest < text.size()) return error_at(text, "trailing characters", rest + 1);
  Document doc;
  doc.root = builder.take_root();
  // root_begin and root_end bound the root's own bytes in the text, without the space around it.
  doc.root_begin = skip_space(text, 0);
  doc.root_end = end;
  return doc;
}

std::string position_text(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  // Columns count bytes from the start of the line. An index just past a character gives its
  // 1-based column, and one just past a newline gives column 0 of the next line.
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("line {} column {}", line, index - line_start);
}

// ---- Writing --------------------------------------------------------------------------------------------------

namespace {

// The shortest round-trip digits of a finite value: value = 0.DIGITS x 10^point, digits without trailing zeros.
struct Digits {
  bool negative = false;
  std::string digits;
  int point = 0;
};

Digits shortest_digits(double d) {
  char buf[64];
  // The value must be finite, as the split at 'e' relies on scientific form. 1234.5 prints as
  // 1.2345e+03, which gives digits 12345 and point 4; zero gives digits 0 and point 1.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Digits out;
  if (s.front() == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  int exp = 0;
  std::string_view es = s.substr(e + 1);
  // from_chars does not accept a leading plus sign.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  out.point = exp + 1;
  return out;
}

std::string non_finite(double d) {
  // Tested first because every ordering comparison with NaN is false, which would make it "inf"
  // below.
  if (std::isnan(d)) return "NaN";
  return d < 0 ? "-inf" : "inf";
}

}  // namespace

std::string format_shortest(double d) {
  if (!std::isfinite(d)) return non_finite(d);
  const Digits g = shortest_digits(d);
  const int n = static_cast<int>(g.digits.size());
  const int kk = g.point;
  const int k = kk - n;
  std::string out = g.negative ? "-" : "";
  // Whole numbers up to 16 digits keep a ".0" that marks them as floating point: 1e15 has one
  // digit and point 16, so 15 zeros follow it. 1e16 has point 17 and goes to the exponent form as
  // "1e16".
  if (k >= 0 && kk <= 16) {
    out += g.digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += g.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += g.digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += g.digits;
  } else {
    // Also reached by small values: 0.00001 has point -4 and is still written out, while 0.000001
    // has point -5 and becomes "1e-6". The exponent is kk - 1 because one digit stands before the
    // dot.
    out += g.digits[0];
    if (n > 1) {
      out += '.';
      out += g.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string format_plain(double d) {
  if (!std::isfinite(d)) return non_finite(d);
  const Digits g = shortest_digits(d);
  const int n = static_cast<int>(g.digits.size());
  const int kk = g.point;
  std::string out = g.negative ? "-" : "";
  // Unlike format_shortest, this form has no exponent and adds no ".0": 1e-7 has point -6 and
  // becomes "0.0000001", and 100 stays "100".
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += g.digits;
  } else if (kk >= n) {
    out += g.digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
  } else {
    out += g.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += g.digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return fmt::format("integer `{}`", value.as_unsigned());
    case Kind::Signed: return fmt::format("integer `{}`", value.as_signed());
    case Kind::Double: return fmt::format("floating point `{}`", format_shortest(value.as_double()));
    case Kind::String: {
      std::string out = "string ";
      // Quoted as JSON, so control characters in the text show up as escapes within a message.
      write_json_string(out, value.as_string());
      return out;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

void write_compact(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += value.as_bool() ? "true" : "false"; return;
    case Kind::Unsigned: fmt::format_to(std::back_inserter(out), "{}", value.as_unsigned()); return;
    case Kind::Signed: fmt::format_to(std::back_inserter(out), "{}", value.as_signed()); return;
    case Kind::Double: out += format_shortest(value.as_double()); return;
    case Kind::String: write_json_string(out, value.as_string()); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.items()) {
        if (!first) out += ',';
        first = false;
        write_compact(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      // Pointers are sorted rather than the members, so the value itself keeps its order. Names
      // compare bytewise: {"b":1,"a":2} is written as {"a":2,"b":1}.
      std::vector<const Member*> sorted;
      sorted.reserve(value.members().size());
      for (const Member& m : value.members()) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->name < b->name; });
      out += '{';
      bool first = true;
      for (const Member* m : sorted) {
        if (!first) out += ',';
        first = false;
        write_json_string(out, m->name);
        out += ':';
        write_compact(out, m->value);
      }
      out += '}';
      return;
    }
  }
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

}  // namespace quellard::json
