#pragma once
// The JSON reader shared by the configuration, the catalogues and locations.geojson: a value tree that keeps
// integers apart from floats, with the reader's error texts ("expected value at line 1 column 3").
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quellard::json {

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };

// The deepest nesting of arrays and objects that the reader accepts; the top level counts as one.
inline constexpr std::size_t kMaxDepth = 127;

class Value;
struct Member;
using Array = std::vector<Value>;
// Members in the order of their first appearance; a repeated name has replaced the earlier value in place.
using Object = std::vector<Member>;

// One JSON value. Integer literals without fraction or exponent that fit in 64 bits are Unsigned (0 and up) or
// Signed (below 0); every other number, "-0" included, is a Double.
class Value {
 public:
  Value() noexcept : kind_(Kind::Null), u_(0) {}
  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(other.kind_), u_(other.u_) {
    other.kind_ = Kind::Null;
    other.u_ = 0;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  static Value boolean(bool b);
  static Value unsigned_integer(std::uint64_t u);
  static Value signed_integer(std::int64_t i);
  static Value number(double d);
  static Value string(std::string s);
  // Empty containers are separate overloads: a default argument of the incomplete Value is refused by clang.
  static Value array();
  static Value array(Array items);
  static Value object();
  static Value object(Object members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Unsigned || kind_ == Kind::Signed || kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Each accessor requires the matching kind.
  bool as_bool() const { return b_; }
  std::uint64_t as_unsigned() const { return u_; }
  std::int64_t as_signed() const { return i_; }
  double as_double() const { return d_; }
  const std::string& as_string() const { return *s_; }
  const Array& items() const { return *a_; }
  const Object& members() const { return *o_; }
  Array& items() { return *a_; }
  Object& members() { return *o_; }

  // Any number as the nearest 64-bit float; requires is_number().
  double to_double() const;
  // The member's value, or nullptr when this is not an object or has no such member.
  const Value* find(std::string_view name) const;

 private:
  void release() noexcept;
  // A value of `kind` holding `x` in the member that kind reads.
  template <auto member, class T>
  static Value holding(Kind kind, T x);

  Kind kind_;
  union {
    bool b_;
    std::uint64_t u_;
    std::int64_t i_;
    double d_;
    std::string* s_;
    Array* a_;
    Object* o_;
  };
};

struct Member {
  std::string name;
  Value value;
};

struct Document {
  Value root;
  std::size_t root_begin = 0;  // byte offset of the root's first character
  std::size_t root_end = 0;    // byte offset just past the root
};

// The document of `text`, or the reader's error text: the problem, " at line ", the line from 1, " column " and the
// byte column ("EOF while parsing a value at line 1 column 0"). Only space, tab, LF and CR count as white space.
std::variant<Document, std::string> parse(std::string_view text);

// "line L column C" for the position just before byte `index` of `text`: lines from 1, columns counted in bytes
// from 0 at the start of a line.
std::string position_text(std::string_view text, std::size_t index);

// The value as the reasons of type errors name it: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "sequence", "map", or string "text" with JSON escapes.
std::string describe(const Value& value);

// The value as compact JSON: no white space, object members in ascending byte order of their names.
void write_compact(std::string& out, const Value& value);
// The value as compact JSON (see above).
std::string to_compact(const Value& value);

// The shortest text that reads back to `d`, always with a decimal point or an exponent: 180.0, 1.5, 1e21, 1e-7.
std::string format_shortest(double d);
// The shortest digits that read back to `d`, written without exponent and without ".0": 60, 250.5, 1e21 as
// 1000000000000000000000.
std::string format_plain(double d);

}  // namespace quellard::json
