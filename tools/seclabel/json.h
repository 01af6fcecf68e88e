// A small JSON value with a strict reader and a pretty writer, enough for the
// label builder. Numbers keep their integer value when they have one; object
// members keep their order and may not repeat.
#ifndef SECLABEL_TOOLS_SECLABEL_JSON_H_
#define SECLABEL_TOOLS_SECLABEL_JSON_H_

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace seclabel::tool::json {

// Malformed JSON text; the message names the line and column.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value boolean(bool b);
  static Value integer(int64_t n);
  static Value string(std::string s);
  static Value array();
  static Value object();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }
  // A number written without fraction or exponent that fits 64 bits.
  bool isInteger() const { return kind_ == Kind::Number && integral_; }

  bool asBool() const { return bool_; }
  int64_t asInteger() const { return integer_; }
  const std::string& asString() const { return text_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  // Object member by name, or null when absent.
  const Value* find(std::string_view name) const;

  // Building: push onto an array, add a member to an object.
  Value& push(Value v);
  Value& set(std::string name, Value v);

 private:
  friend class Parser;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  bool integral_ = false;
  int64_t integer_ = 0;
  std::string text_;  // string content, or a number's text
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Parses one JSON text (RFC 8259) with nothing but white space after it.
// Nesting deeper than 64 levels is refused. Throws ParseError.
Value parse(std::string_view text);

// Two-space indented text ending in a newline. Strings are written as their
// bytes with the required escapes; bytes of 0x80 and above pass unchanged.
std::string write(const Value& value);

// Kind names for messages: "null", "a boolean", "a number", ...
const char* kindName(Value::Kind kind);

}  // namespace seclabel::tool::json

#endif  // SECLABEL_TOOLS_SECLABEL_JSON_H_
