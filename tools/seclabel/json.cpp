#include "json.h"

#include <cstdio>

namespace seclabel::tool::json {

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::integer(int64_t n) {
  Value v;
  v.kind_ = Kind::Number;
  v.integral_ = true;
  v.integer_ = n;
  v.text_ = std::to_string(n);
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::array() {
  Value v;
  v.kind_ = Kind::Array;
  return v;
}

Value Value::object() {
  Value v;
  v.kind_ = Kind::Object;
  return v;
}

const Value* Value::find(std::string_view name) const {
  for (const Member& m : members_) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return items_.back();
}

Value& Value::set(std::string name, Value v) {
  members_.emplace_back(std::move(name), std::move(v));
  return members_.back().second;
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "a boolean";
    case Value::Kind::Number:
      return "a number";
    case Value::Kind::String:
      return "a string";
    case Value::Kind::Array:
      return "an array";
    case Value::Kind::Object:
      return "an object";
  }
  return "?";
}

namespace {

constexpr int kMaxDepth = 64;

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Value document() {
    skipSpace();
    Value v = value(0);
    skipSpace();
    if (pos_ != text_.size()) fail("unexpected text after the JSON value");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ParseError("JSON line " + std::to_string(line) + ", column " + std::to_string(column) +
                     ": " + what);
  }

  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  void expectWord(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail("unknown word");
    pos_ += word.size();
  }

  Value value(int depth) {
    if (atEnd()) fail("unexpected end of the text");
    switch (peek()) {
      case '{':
        return objectValue(depth);
      case '[':
        return arrayValue(depth);
      case '"':
        return Value::string(stringValue());
      case 't':
        expectWord("true");
        return Value::boolean(true);
      case 'f':
        expectWord("false");
        return Value::boolean(false);
      case 'n':
        expectWord("null");
        return Value();
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return numberValue();
        fail(std::string("unexpected character '") + peek() + "'");
    }
  }

  Value objectValue(int depth) {
    if (depth >= kMaxDepth) fail("nested too deeply");
    ++pos_;  // '{'
    Value v = Value::object();
    skipSpace();
    if (peek() == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      skipSpace();
      if (peek() != '"') fail("expected a member name in double quotes");
      std::string name = stringValue();
      if (v.find(name) != nullptr) fail("member \"" + name + "\" appears twice");
      skipSpace();
      if (peek() != ':') fail("expected ':' after a member name");
      ++pos_;
      skipSpace();
      v.set(std::move(name), value(depth + 1));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return v;
      }
      fail("expected ',' or '}' in an object");
    }
  }

  Value arrayValue(int depth) {
    if (depth >= kMaxDepth) fail("nested too deeply");
    ++pos_;  // '['
    Value v = Value::array();
    skipSpace();
    if (peek() == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      skipSpace();
      v.push(value(depth + 1));
      skipSpace();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return v;
      }
      fail("expected ',' or ']' in an array");
    }
  }

  uint32_t hex4() {
    if (text_.size() - pos_ < 4) fail("a \\u escape needs four hexadecimal digits");
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      n <<= 4;
      if (c >= '0' && c <= '9') {
        n |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        n |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        n |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        fail("a \\u escape needs four hexadecimal digits");
      }
    }
    return n;
  }

  std::string stringValue() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (atEnd()) fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("control character inside a string");
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      ++pos_;
      if (atEnd()) fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone low surrogate in a \\u escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") fail("high surrogate without its low half");
            pos_ += 2;
            const uint32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("high surrogate without its low half");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUtf8(out, cp);
          break;
        }
        default:
          --pos_;
          fail(std::string("unknown escape \\") + e);
      }
    }
  }

  Value numberValue() {
    const size_t start = pos_;
    auto digits = [&] {
      const size_t from = pos_;
      while (!atEnd() && peek() >= '0' && peek() <= '9') ++pos_;
      return pos_ - from;
    };
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
    }
    const size_t intStart = pos_;
    const size_t intDigits = digits();
    if (intDigits == 0) fail("a number needs digits");
    if (intDigits > 1 && text_[intStart] == '0') fail("a number may not have leading zeros");
    bool integral = true;
    if (peek() == '.') {
      ++pos_;
      if (digits() == 0) fail("a fraction needs digits");
      integral = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) fail("an exponent needs digits");
      integral = false;
    }
    Value v;
    v.kind_ = Value::Kind::Number;
    v.text_ = std::string(text_.substr(start, pos_ - start));
    if (integral && intDigits <= 18) {
      int64_t n = 0;
      for (size_t i = intStart; i < intStart + intDigits; ++i) n = n * 10 + (text_[i] - '0');
      v.integral_ = true;
      v.integer_ = negative ? -n : n;
    }
    return v;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

Value parse(std::string_view text) { return Parser(text).document(); }

namespace {

void writeString(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Arrays of scalars stay on one line; everything else is indented.
bool isFlat(const Value& v) {
  if (!v.isArray()) return false;
  for (const Value& item : v.items()) {
    if (item.isArray() || item.isObject()) return false;
  }
  return true;
}

void writeValue(std::string& out, const Value& v, int indent) {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  const std::string inner(static_cast<size_t>(indent + 1) * 2, ' ');
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      break;
    case Value::Kind::Number:
      out += v.isInteger() ? std::to_string(v.asInteger()) : v.asString();
      break;
    case Value::Kind::String:
      writeString(out, v.asString());
      break;
    case Value::Kind::Array:
      if (v.items().empty()) {
        out += "[]";
      } else if (isFlat(v)) {
        out += '[';
        for (size_t i = 0; i < v.items().size(); ++i) {
          if (i != 0) out += ", ";
          writeValue(out, v.items()[i], indent + 1);
        }
        out += ']';
      } else {
        out += "[\n";
        for (size_t i = 0; i < v.items().size(); ++i) {
          out += inner;
          writeValue(out, v.items()[i], indent + 1);
          out += i + 1 < v.items().size() ? ",\n" : "\n";
        }
        out += pad + "]";
      }
      break;
    case Value::Kind::Object:
      if (v.members().empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      for (size_t i = 0; i < v.members().size(); ++i) {
        out += inner;
        writeString(out, v.members()[i].first);
        out += ": ";
        writeValue(out, v.members()[i].second, indent + 1);
        out += i + 1 < v.members().size() ? ",\n" : "\n";
      }
      out += pad + "}";
      break;
  }
}

}  // namespace

std::string write(const Value& value) {
  std::string out;
  writeValue(out, value, 0);
  out += '\n';
  return out;
}

}  // namespace seclabel::tool::json
