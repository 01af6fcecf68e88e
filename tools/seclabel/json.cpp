// SPDX-License-Identifier: Apache-2.0
#include "json.h"

#include <cstddef>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace seclabel::tool::json {

namespace {

constexpr size_t kMaxDepth = 64;

// Walks the text for the parser and counts the bytes it has taken, so that
// an error found between the parser's events still has its place.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* at, size_t* taken) : at_(at), taken_(taken) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  size_t* taken_ = nullptr;
};

// "JSON line L, column C: " for the byte at offset (both counted from 1).
std::string place(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "JSON line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
}

// Builds the value from the parser's events, as nlohmann's own builder does,
// and refuses what RFC 8259 leaves open: repeated member names and deep nesting.
class Builder final : public nlohmann::json_sax<Value> {
 public:
  Builder(std::string_view text, const size_t& taken) : text_(text), taken_(taken) {}

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return add(Value(n)); }
  bool number_float(number_float_t n, const string_t&) override { return add(Value(n)); }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return fail(lastRead(), "binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!open(Value::object())) return false;
    names_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    // The parser has just taken the name's closing quote.
    if (!names_.back().insert(name).second) {
      return fail(lastRead(), "the member \"" + name + "\" appears twice in one object");
    }
    key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    names_.pop_back();
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  // position: the bytes the parser has read, less any it gave back.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 4: why"
    std::string why = e.what();
    if (const size_t at = why.find(": "); at != std::string::npos) why.erase(0, at + 2);
    return fail(position == 0 ? 0 : position - 1, why);
  }

 private:
  // The offset of the last byte the parser took; only used where the parser
  // has not read ahead (an opening bracket or brace, a closing quote).
  size_t lastRead() const { return taken_ == 0 ? 0 : taken_ - 1; }

  bool fail(size_t offset, const std::string& why) {
    error_ = place(text_, offset) + why;
    return false;
  }

  // Stores v where the parser stands; the stored copy, or null on failure.
  Value* store(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& container = *stack_.back();
    if (container.is_array()) {
      container.push_back(std::move(v));
      return &container.back();
    }
    Value& member = container[key_];
    member = std::move(v);
    return &member;
  }

  bool add(Value&& v) { return store(std::move(v)) != nullptr; }

  bool open(Value&& empty) {
    if (stack_.size() >= kMaxDepth) {
      return fail(lastRead(), "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    stack_.push_back(store(std::move(empty)));
    return true;
  }

  std::string_view text_;
  const size_t& taken_;
  Value root_;
  std::vector<Value*> stack_;
  std::vector<std::unordered_set<std::string>> names_;
  std::string key_;
  std::string error_;
};

}  // namespace

Value parse(std::string_view text) {
  size_t taken = 0;
  Builder builder(text, taken);
  const CountingIterator first(text.data(), &taken), last(text.data() + text.size(), &taken);
  if (!Value::sax_parse(first, last, &builder)) {
    throw ParseError(builder.error().empty() ? place(text, taken) + "not a JSON text"
                                             : builder.error());
  }
  return builder.take();
}

std::string write(const OrderedValue& value) { return value.dump(2) + "\n"; }

const char* kindName(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "a number";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    case Value::value_t::binary:
      return "bytes";
  }
  return "?";
}

}  // namespace seclabel::tool::json
