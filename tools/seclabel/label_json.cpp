#include "label_json.h"

#include <cstdio>
#include <set>
#include <utility>

namespace seclabel::tool {

namespace {

// Tags of the label's elements.
constexpr uint8_t kBoolean = 0x01;
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kEnumerated = 0x0A;
constexpr uint8_t kUtf8String = 0x0C;
constexpr uint8_t kNumericString = 0x12;
constexpr uint8_t kGeneralizedTime = 0x18;
constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kSet = 0x31;
constexpr uint8_t kFlag0 = 0x80;

constexpr size_t kShortFormLimit = 0x80;
constexpr size_t kSixDigitCodeLength = 6;

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// ---- encoding ----

void appendLength(Bytes& out, size_t length) {
  if (length < kShortFormLimit) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t octets[sizeof(size_t)];
  size_t count = 0;
  for (size_t n = length; n != 0; n >>= 8) octets[count++] = static_cast<uint8_t>(n & 0xFF);
  if (count > 4) throw LabelError("an element of " + std::to_string(length) + " bytes is too long");
  out.push_back(static_cast<uint8_t>(0x80 | count));
  while (count != 0) out.push_back(octets[--count]);
}

void appendTlv(Bytes& out, uint8_t tag, const uint8_t* content, size_t length) {
  out.push_back(tag);
  appendLength(out, length);
  out.insert(out.end(), content, content + length);
}

void appendTlv(Bytes& out, uint8_t tag, const Bytes& content) {
  appendTlv(out, tag, content.data(), content.size());
}

void appendTlv(Bytes& out, uint8_t tag, const std::string& content) {
  appendTlv(out, tag, reinterpret_cast<const uint8_t*>(content.data()), content.size());
}

void appendByte(Bytes& out, uint8_t tag, uint8_t value) {
  out.push_back(tag);
  out.push_back(1);
  out.push_back(value);
}

void appendTime(Bytes& out, const std::string& time, const char* what) {
  if (time.size() >= kShortFormLimit) {
    throw LabelError(std::string(what) + " has " + std::to_string(time.size()) +
                     " characters; at most 127 fit the short form it must use");
  }
  appendTlv(out, kGeneralizedTime, time);
}

Bytes encodeTimeBlock(const TimeBlock& t) {
  Bytes c;
  appendTime(c, t.firstTime, "firstTime");
  if (t.sixDigitCode) {
    if (t.sixDigitCode->size() != kSixDigitCodeLength) {
      throw LabelError("sixDigitCode must have exactly 6 characters, not " +
                       std::to_string(t.sixDigitCode->size()));
    }
    appendTlv(c, kNumericString, *t.sixDigitCode);
  }
  if (t.secondTime) appendTime(c, *t.secondTime, "secondTime");
  if (t.note) appendTlv(c, kUtf8String, *t.note);
  return c;
}

Bytes encodeItemValue(const LabelItem& item) {
  Bytes v;
  switch (item.type) {
    case 1:
      appendTlv(v, kOctetString, item.bytes);
      break;
    case 2:
    case 3: {
      if (item.number > kMaxItemNumber) {
        throw LabelError("item number " + std::to_string(item.number) +
                         " is above the largest, 16777215");
      }
      const size_t width = item.number <= 0xFF ? 1 : item.number <= 0xFFFF ? 2 : 3;
      v.push_back(kInteger);
      v.push_back(static_cast<uint8_t>(width));
      for (size_t i = width; i-- > 0;) v.push_back(static_cast<uint8_t>(item.number >> (8 * i)));
      break;
    }
    case kControlFlagsItem: {
      Bytes flags;
      for (size_t i = 0; i < item.flags.size(); ++i) {
        if (item.flags[i]) appendByte(flags, static_cast<uint8_t>(kFlag0 + i), *item.flags[i]);
      }
      appendTlv(v, kSequence, flags);
      break;
    }
    case 5:
      appendTlv(v, kUtf8String, item.bytes);
      break;
    default:
      v.assign(item.bytes.begin(), item.bytes.end());
  }
  return v;
}

// ---- decoding ----

// A region of the input: the next byte to read and the end of the element
// that holds it. Offsets are from the start of the label.
struct Cursor {
  std::span<const uint8_t> data;
  size_t pos;
  size_t end;

  bool more() const { return pos < end; }
  bool next(uint8_t tag) const { return pos < end && data[pos] == tag; }
};

struct Tlv {
  size_t content;  // offset of the first content byte
  size_t length;
  size_t end;  // offset after the element
};

[[noreturn]] void bad(size_t offset, const std::string& what) {
  throw LabelError("offset " + std::to_string(offset) + ": " + what);
}

// Reads the element at c.pos, which must carry tag and end inside c.
Tlv readTlv(const Cursor& c, uint8_t tag, const char* what) {
  const size_t at = c.pos;
  if (c.end - at < 2) bad(at, std::string(what) + ": the input ends before the element");
  if (c.data[at] != tag) {
    bad(at,
        std::string(what) + ": expected tag " + hexByte(tag) + ", found " + hexByte(c.data[at]));
  }
  const size_t avail = c.end - at;
  size_t length = c.data[at + 1];
  size_t header = 2;
  if (length >= 0x80) {
    const size_t octets = length - 0x80;
    if (octets > avail - 2) bad(at, std::string(what) + ": length octets pass the end");
    length = 0;
    for (size_t i = 0; i < octets; ++i) {
      length = length * 256 + c.data[at + 2 + i];
      if (length > avail) bad(at, std::string(what) + ": the content passes the end");
    }
    header += octets;
  }
  if (length > avail - header) bad(at, std::string(what) + ": the content passes the end");
  return Tlv{at + header, length, at + header + length};
}

Cursor inside(const Cursor& c, const Tlv& t) { return Cursor{c.data, t.content, t.end}; }

std::string textOf(const Cursor& c, const Tlv& t) {
  return std::string(reinterpret_cast<const char*>(c.data.data() + t.content), t.length);
}

void finish(const Cursor& c, const char* what) {
  if (c.pos != c.end) {
    bad(c.pos,
        std::string(what) + ": " + std::to_string(c.end - c.pos) + " bytes after its last element");
  }
}

// Tag, length octet exactly 0x01, one content byte.
uint8_t readByte(Cursor& c, uint8_t tag, const char* what) {
  if (c.end - c.pos < 3) bad(c.pos, std::string(what) + ": the input ends before the element");
  if (c.data[c.pos] != tag) {
    bad(c.pos,
        std::string(what) + ": expected tag " + hexByte(tag) + ", found " + hexByte(c.data[c.pos]));
  }
  if (c.data[c.pos + 1] != 1) bad(c.pos, std::string(what) + ": the length octet must be 0x01");
  const uint8_t value = c.data[c.pos + 2];
  c.pos += 3;
  return value;
}

// An element of the given tag whose content becomes a text.
std::string readText(Cursor& c, uint8_t tag, const char* what) {
  const Tlv t = readTlv(c, tag, what);
  c.pos = t.end;
  return textOf(c, t);
}

std::string readUtf8(Cursor& c, const char* what) { return readText(c, kUtf8String, what); }

std::string readTime(Cursor& c, const char* what) {
  if (c.end - c.pos >= 2 && c.data[c.pos] == kGeneralizedTime && c.data[c.pos + 1] >= 0x80) {
    bad(c.pos, std::string(what) + ": a time must use the short length form");
  }
  return readText(c, kGeneralizedTime, what);
}

TimeBlock decodeTimeBlock(Cursor& c, const char* what) {
  const Tlv t = readTlv(c, kSequence, what);
  Cursor in = inside(c, t);
  TimeBlock b;
  b.firstTime = readTime(in, "firstTime");
  if (in.next(kNumericString)) {
    if (in.end - in.pos < 2 || in.data[in.pos + 1] != kSixDigitCodeLength) {
      bad(in.pos, "sixDigitCode: the length octet must be 0x06");
    }
    b.sixDigitCode = readText(in, kNumericString, "sixDigitCode");
  }
  if (in.next(kGeneralizedTime)) b.secondTime = readTime(in, "secondTime");
  if (in.next(kUtf8String)) b.note = readUtf8(in, "time block note");
  finish(in, what);
  c.pos = t.end;
  return b;
}

// A list element: reads one element at c.pos and moves past it.
template <typename T, typename ReadOne>
std::vector<T> decodeList(Cursor& c, uint8_t tag, const char* what, ReadOne readOne) {
  const Tlv t = readTlv(c, tag, what);
  Cursor in = inside(c, t);
  std::vector<T> list;
  while (in.more()) list.push_back(readOne(in));
  c.pos = t.end;
  return list;
}

TextPair decodeTextPair(Cursor& c) {
  const Tlv t = readTlv(c, kSequence, "text pair");
  Cursor in = inside(c, t);
  TextPair p;
  p.first = readUtf8(in, "text pair first");
  p.second = readUtf8(in, "text pair second");
  c.pos = t.end;  // bytes after the two texts are skipped, as the library does
  return p;
}

PairGroup decodePairGroup(Cursor& c) {
  const Tlv t = readTlv(c, kSequence, "pairGroup");
  Cursor in = inside(c, t);
  PairGroup g;
  g.pairs = decodeList<TextPair>(in, kSet, "pairs", decodeTextPair);
  if (in.next(kUtf8String)) g.note = readUtf8(in, "pairGroup note");
  finish(in, "pairGroup");
  c.pos = t.end;
  return g;
}

CodedText decodeCodedText(Cursor& c) {
  const Tlv t = readTlv(c, kSequence, "coded text");
  Cursor in = inside(c, t);
  CodedText e;
  e.code = readByte(in, kInteger, "coded text code");
  e.text = readUtf8(in, "coded text text");
  finish(in, "coded text");
  c.pos = t.end;
  return e;
}

CodedGroup decodeCodedGroup(Cursor& c) {
  const Tlv t = readTlv(c, kSequence, "codedGroup");
  Cursor in = inside(c, t);
  CodedGroup g;
  g.kind = readByte(in, kEnumerated, "codedGroup kind");
  g.entries = decodeList<CodedText>(in, kSet, "codedGroup entries", decodeCodedText);
  finish(in, "codedGroup");
  c.pos = t.end;
  return g;
}

TimedEntry decodeTimedEntry(Cursor& c) {
  const Tlv t = readTlv(c, kSequence, "timed entry");
  Cursor in = inside(c, t);
  TimedEntry e;
  e.time = readTime(in, "timed entry time");
  e.text = readUtf8(in, "timed entry text");
  e.code = readByte(in, kInteger, "timed entry code");
  if (in.next(kInteger)) {
    // Taken as three bytes whatever its length octet says, as the library does.
    if (in.end - in.pos < 3) bad(in.pos, "timed entry extraCode: the entry ends inside it");
    e.extraCode = in.data[in.pos + 2];
    in.pos += 3;
  }
  if (in.next(kSequence)) e.timeBlock = decodeTimeBlock(in, "timed entry time block");
  if (in.next(kUtf8String)) e.note = readUtf8(in, "timed entry note");
  finish(in, "timed entry");
  c.pos = t.end;
  return e;
}

LabelItem decodeItem(Cursor& c) {
  const Tlv t = readTlv(c, kSequence, "label item");
  Cursor in = inside(c, t);
  LabelItem item;
  item.type = readByte(in, kInteger, "item type");
  if (in.next(kBoolean)) item.flag = readByte(in, kBoolean, "item flag");
  const Tlv wrapper = readTlv(in, kOctetString, "item value wrapper");
  in.pos = wrapper.end;
  finish(in, "label item");

  // The inner element lies inside the wrapper; bytes after it are ignored.
  Cursor w = inside(in, wrapper);
  switch (item.type) {
    case 1:
      item.bytes = readText(w, kOctetString, "type 1 item value");
      break;
    case 2:
    case 3: {
      if (w.end - w.pos < 2 || w.data[w.pos] != kInteger) {
        bad(w.pos, "type " + std::to_string(item.type) + " item value: expected an INTEGER");
      }
      const size_t width = w.data[w.pos + 1];
      if (width < 1 || width > 3) bad(w.pos, "item INTEGER must have 1, 2 or 3 content bytes");
      if (w.end - w.pos - 2 < width) bad(w.pos, "item INTEGER passes the end of its wrapper");
      for (size_t i = 0; i < width; ++i) item.number = item.number * 256 + w.data[w.pos + 2 + i];
      break;
    }
    case kControlFlagsItem: {
      const Tlv s = readTlv(w, kSequence, "control flags");
      Cursor f = inside(w, s);
      for (size_t i = 0; i < item.flags.size(); ++i) {
        if (f.next(static_cast<uint8_t>(kFlag0 + i))) {
          item.flags[i] = readByte(f, static_cast<uint8_t>(kFlag0 + i), "control flag");
        }
      }
      break;
    }
    case 5:
      item.bytes = readText(w, kUtf8String, "type 5 item value");
      break;
    default:
      item.bytes = textOf(in, wrapper);
  }
  c.pos = t.end;
  return item;
}

// ---- JSON ----

bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t extra;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string toHex(const uint8_t* p, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0F];
  }
  return out;
}

std::string join(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

std::string at(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

[[noreturn]] void schema(const std::string& path, const std::string& what) {
  throw LabelError((path.empty() ? std::string("label") : path) + ": " + what);
}

const json::Value* member(const json::Value& object, const std::string& name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string& stringOf(const json::Value& v) { return v.get_ref<const std::string&>(); }

Bytes fromHex(const json::Value& v, const std::string& path) {
  if (!v.is_string())
    schema(path, std::string("expected a hex string, found ") + json::kindName(v));
  const std::string& s = stringOf(v);
  if (s.size() % 2 != 0) schema(path, "hex text must have an even number of digits");
  auto digit = [&](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    schema(path, std::string("'") + c + "' is not a hexadecimal digit");
  };
  Bytes out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(digit(s[i]) << 4 | digit(s[i + 1])));
  }
  return out;
}

std::string textFromJson(const json::Value& v, const std::string& path) {
  if (v.is_string()) return stringOf(v);
  if (v.is_object() && v.size() == 1 && member(v, "hex") != nullptr) {
    const Bytes b = fromHex(*member(v, "hex"), path + ".hex");
    return std::string(b.begin(), b.end());
  }
  schema(path, std::string("expected a string or {\"hex\": ...}, found ") + json::kindName(v));
}

json::OrderedValue textToJson(const std::string& s) {
  if (isUtf8(s)) return s;
  json::OrderedValue o = json::OrderedValue::object();
  o["hex"] = toHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return o;
}

int64_t integerFromJson(const json::Value& v, const std::string& path, int64_t max) {
  const bool inRange =
      (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(max)) ||
      (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0 &&
       v.get<int64_t>() <= max);
  if (!inRange) {
    schema(path, "expected a whole number from 0 to " + std::to_string(max) + ", found " +
                     (v.is_number() ? v.dump() : std::string(json::kindName(v))));
  }
  return v.get<int64_t>();
}

uint8_t byteFromJson(const json::Value& v, const std::string& path) {
  return static_cast<uint8_t>(integerFromJson(v, path, 255));
}

const json::Value& arrayFromJson(const json::Value& v, const std::string& path) {
  if (!v.is_array()) schema(path, std::string("expected an array, found ") + json::kindName(v));
  return v;
}

// The members of one JSON object: each is taken at most once, and members
// that nobody took are an error.
class Members {
 public:
  Members(const json::Value& v, std::string path) : value_(v), path_(std::move(path)) {
    if (!v.is_object())
      schema(path_, std::string("expected an object, found ") + json::kindName(v));
  }

  const json::Value* optional(const std::string& name) {
    taken_.insert(name);
    return member(value_, name);
  }

  const json::Value& required(const std::string& name) {
    const json::Value* v = optional(name);
    if (v == nullptr) schema(path_, "the member \"" + name + "\" is missing");
    return *v;
  }

  std::string path(const std::string& name) const { return join(path_, name); }

  void done() const {
    for (const auto& m : value_.items()) {
      if (taken_.count(m.key()) == 0) schema(path_, "unknown member \"" + m.key() + "\"");
    }
  }

 private:
  const json::Value& value_;
  std::string path_;
  std::set<std::string> taken_;
};

std::string optionalText(Members& m, const std::string& name) {
  const json::Value* v = m.optional(name);
  return v == nullptr ? std::string() : textFromJson(*v, m.path(name));
}

std::optional<std::string> presentText(Members& m, const std::string& name) {
  const json::Value* v = m.optional(name);
  if (v == nullptr) return std::nullopt;
  return textFromJson(*v, m.path(name));
}

TimeBlock timeBlockFromJson(const json::Value& v, const std::string& path) {
  Members m(v, path);
  TimeBlock t;
  t.firstTime = textFromJson(m.required("firstTime"), m.path("firstTime"));
  if (t.firstTime.size() >= kShortFormLimit) schema(m.path("firstTime"), "at most 127 characters");
  t.sixDigitCode = presentText(m, "sixDigitCode");
  if (t.sixDigitCode && t.sixDigitCode->size() != kSixDigitCodeLength) {
    schema(m.path("sixDigitCode"), "must have exactly 6 characters");
  }
  t.secondTime = presentText(m, "secondTime");
  if (t.secondTime && t.secondTime->size() >= kShortFormLimit) {
    schema(m.path("secondTime"), "at most 127 characters");
  }
  t.note = presentText(m, "note");
  m.done();
  return t;
}

json::OrderedValue timeBlockToJson(const TimeBlock& t) {
  json::OrderedValue o = json::OrderedValue::object();
  o["firstTime"] = textToJson(t.firstTime);
  if (t.sixDigitCode) o["sixDigitCode"] = textToJson(*t.sixDigitCode);
  if (t.secondTime) o["secondTime"] = textToJson(*t.secondTime);
  if (t.note) o["note"] = textToJson(*t.note);
  return o;
}

LabelItem itemFromJson(const json::Value& v, const std::string& path) {
  Members m(v, path);
  LabelItem item;
  item.type = byteFromJson(m.required("type"), m.path("type"));
  if (const json::Value* f = m.optional("flag")) {
    if (f->is_boolean()) {
      item.flag = f->get<bool>() ? 0xFF : 0x00;
    } else {
      item.flag = byteFromJson(*f, m.path("flag"));
    }
  }
  const json::Value& value = m.required("value");
  const std::string vp = m.path("value");
  switch (item.type) {
    case 2:
    case 3:
      item.number = static_cast<uint32_t>(integerFromJson(value, vp, kMaxItemNumber));
      break;
    case kControlFlagsItem: {
      const auto& flags = arrayFromJson(value, vp);
      if (flags.size() != item.flags.size()) {
        schema(vp, "a control flags item needs three flags, [f0, f1, f2] (null when absent)");
      }
      for (size_t i = 0; i < flags.size(); ++i) {
        if (!flags[i].is_null()) item.flags[i] = byteFromJson(flags[i], at(vp, i));
      }
      break;
    }
    default:
      item.bytes = textFromJson(value, vp);
  }
  m.done();
  return item;
}

json::OrderedValue itemToJson(const LabelItem& item) {
  json::OrderedValue o = json::OrderedValue::object();
  o["type"] = item.type;
  if (item.flag) {
    if (*item.flag == 0xFF || *item.flag == 0x00) {
      o["flag"] = *item.flag == 0xFF;
    } else {
      o["flag"] = *item.flag;
    }
  }
  switch (item.type) {
    case 2:
    case 3:
      o["value"] = item.number;
      break;
    case kControlFlagsItem: {
      json::OrderedValue flags = json::OrderedValue::array();
      for (const auto& f : item.flags) flags.push_back(f ? json::OrderedValue(*f) : nullptr);
      o["value"] = std::move(flags);
      break;
    }
    default:
      o["value"] = textToJson(item.bytes);
  }
  return o;
}

}  // namespace

Bytes encodeLabel(const Label& label) {
  Bytes c;
  appendByte(c, kInteger, label.version);
  appendByte(c, kInteger, label.classificationLevel);
  appendTlv(c, kSequence, encodeTimeBlock(label.timeBlock));
  appendTlv(c, kUtf8String, label.text1);
  appendTlv(c, kUtf8String, label.text2);
  appendTlv(c, kUtf8String, label.text3);

  Bytes list;
  for (const std::string& t : label.textList) appendTlv(list, kUtf8String, t);
  appendTlv(c, kSequence, list);

  Bytes group, set;
  for (const TextPair& p : label.pairGroup.pairs) {
    Bytes pair;
    appendTlv(pair, kUtf8String, p.first);
    appendTlv(pair, kUtf8String, p.second);
    appendTlv(set, kSequence, pair);
  }
  appendTlv(group, kSet, set);
  if (label.pairGroup.note) appendTlv(group, kUtf8String, *label.pairGroup.note);
  appendTlv(c, kSequence, group);

  group.clear();
  set.clear();
  appendByte(group, kEnumerated, label.codedGroup.kind);
  for (const CodedText& e : label.codedGroup.entries) {
    Bytes entry;
    appendByte(entry, kInteger, e.code);
    appendTlv(entry, kUtf8String, e.text);
    appendTlv(set, kSequence, entry);
  }
  appendTlv(group, kSet, set);
  appendTlv(c, kSequence, group);

  appendTlv(c, kOctetString, label.contentDigest);
  appendByte(c, kEnumerated, label.levelMask);

  list.clear();
  for (const TimedEntry& e : label.timedEntries) {
    Bytes entry;
    appendTime(entry, e.time, "timed entry time");
    appendTlv(entry, kUtf8String, e.text);
    appendByte(entry, kInteger, e.code);
    if (e.extraCode) appendByte(entry, kInteger, *e.extraCode);
    if (e.timeBlock) appendTlv(entry, kSequence, encodeTimeBlock(*e.timeBlock));
    if (e.note) appendTlv(entry, kUtf8String, *e.note);
    appendTlv(list, kSequence, entry);
  }
  appendTlv(c, kSequence, list);

  if (label.items) {
    list.clear();
    for (const LabelItem& item : *label.items) {
      Bytes body;
      appendByte(body, kInteger, item.type);
      if (item.flag) appendByte(body, kBoolean, *item.flag);
      appendTlv(body, kOctetString, encodeItemValue(item));
      appendTlv(list, kSequence, body);
    }
    appendTlv(c, kSequence, list);
  }

  Bytes out;
  appendTlv(out, kSequence, c);
  if (out.size() > kMaxLabelSize) {
    throw LabelError("the label is " + std::to_string(out.size()) +
                     " bytes long; a protected file carries at most " +
                     std::to_string(kMaxLabelSize) + " (65535 blocks of 256 bytes)");
  }
  return out;
}

Label decodeLabel(std::span<const uint8_t> der, size_t* trailing) {
  Cursor whole{der, 0, der.size()};
  const Tlv outer = readTlv(whole, kSequence, "label");
  Cursor c = inside(whole, outer);
  Label l;
  l.version = readByte(c, kInteger, "version");
  l.classificationLevel = readByte(c, kInteger, "classificationLevel");
  l.timeBlock = decodeTimeBlock(c, "timeBlock");
  l.text1 = readUtf8(c, "text1");
  l.text2 = readUtf8(c, "text2");
  l.text3 = readUtf8(c, "text3");
  l.textList = decodeList<std::string>(c, kSequence, "textList",
                                       [](Cursor& in) { return readUtf8(in, "textList element"); });
  l.pairGroup = decodePairGroup(c);
  l.codedGroup = decodeCodedGroup(c);
  const Tlv digest = readTlv(c, kOctetString, "contentDigest");
  l.contentDigest.assign(der.begin() + static_cast<std::ptrdiff_t>(digest.content),
                         der.begin() + static_cast<std::ptrdiff_t>(digest.end));
  c.pos = digest.end;
  l.levelMask = readByte(c, kEnumerated, "levelMask");
  l.timedEntries = decodeList<TimedEntry>(c, kSequence, "timedEntries", decodeTimedEntry);
  if (c.next(kSequence)) l.items = decodeList<LabelItem>(c, kSequence, "items", decodeItem);
  finish(c, "label");
  if (trailing != nullptr) *trailing = der.size() - outer.end;
  return l;
}

Label labelFromJson(const json::Value& value) {
  Members m(value, "");
  Label l;
  if (const json::Value* v = m.optional("version")) l.version = byteFromJson(*v, "version");
  l.classificationLevel = byteFromJson(m.required("classificationLevel"), "classificationLevel");
  l.timeBlock = timeBlockFromJson(m.required("timeBlock"), "timeBlock");
  l.text1 = optionalText(m, "text1");
  l.text2 = optionalText(m, "text2");
  l.text3 = optionalText(m, "text3");
  if (const json::Value* v = m.optional("textList")) {
    const auto& list = arrayFromJson(*v, "textList");
    for (size_t i = 0; i < list.size(); ++i) {
      l.textList.push_back(textFromJson(list[i], at("textList", i)));
    }
  }
  if (const json::Value* v = m.optional("pairGroup")) {
    Members g(*v, "pairGroup");
    const auto& pairs = arrayFromJson(g.required("pairs"), "pairGroup.pairs");
    for (size_t i = 0; i < pairs.size(); ++i) {
      Members p(pairs[i], at("pairGroup.pairs", i));
      TextPair pair;
      pair.first = textFromJson(p.required("first"), p.path("first"));
      pair.second = textFromJson(p.required("second"), p.path("second"));
      p.done();
      l.pairGroup.pairs.push_back(std::move(pair));
    }
    l.pairGroup.note = presentText(g, "note");
    g.done();
  }
  if (const json::Value* v = m.optional("codedGroup")) {
    Members g(*v, "codedGroup");
    l.codedGroup.kind = byteFromJson(g.required("kind"), "codedGroup.kind");
    const auto& entries = arrayFromJson(g.required("entries"), "codedGroup.entries");
    for (size_t i = 0; i < entries.size(); ++i) {
      Members e(entries[i], at("codedGroup.entries", i));
      CodedText entry;
      entry.code = byteFromJson(e.required("code"), e.path("code"));
      entry.text = textFromJson(e.required("text"), e.path("text"));
      e.done();
      l.codedGroup.entries.push_back(std::move(entry));
    }
    g.done();
  }
  if (const json::Value* v = m.optional("contentDigest")) {
    l.contentDigest = fromHex(*v, "contentDigest");
  }
  l.levelMask = byteFromJson(m.required("levelMask"), "levelMask");
  if (const json::Value* v = m.optional("timedEntries")) {
    const auto& entries = arrayFromJson(*v, "timedEntries");
    for (size_t i = 0; i < entries.size(); ++i) {
      Members e(entries[i], at("timedEntries", i));
      TimedEntry entry;
      entry.time = textFromJson(e.required("time"), e.path("time"));
      if (entry.time.size() >= kShortFormLimit) schema(e.path("time"), "at most 127 characters");
      entry.text = textFromJson(e.required("text"), e.path("text"));
      entry.code = byteFromJson(e.required("code"), e.path("code"));
      if (const json::Value* x = e.optional("extraCode")) {
        entry.extraCode = byteFromJson(*x, e.path("extraCode"));
      }
      if (const json::Value* t = e.optional("timeBlock")) {
        entry.timeBlock = timeBlockFromJson(*t, e.path("timeBlock"));
      }
      entry.note = presentText(e, "note");
      e.done();
      l.timedEntries.push_back(std::move(entry));
    }
  }
  if (const json::Value* v = m.optional("items")) {
    const auto& items = arrayFromJson(*v, "items");
    l.items.emplace();
    for (size_t i = 0; i < items.size(); ++i)
      l.items->push_back(itemFromJson(items[i], at("items", i)));
  }
  m.done();
  return l;
}

json::OrderedValue labelToJson(const Label& l) {
  json::OrderedValue o = json::OrderedValue::object();
  o["version"] = l.version;
  o["classificationLevel"] = l.classificationLevel;
  o["timeBlock"] = timeBlockToJson(l.timeBlock);
  o["text1"] = textToJson(l.text1);
  o["text2"] = textToJson(l.text2);
  o["text3"] = textToJson(l.text3);
  json::OrderedValue& list = o["textList"] = json::OrderedValue::array();
  for (const std::string& t : l.textList) list.push_back(textToJson(t));

  json::OrderedValue& pairGroup = o["pairGroup"] = json::OrderedValue::object();
  json::OrderedValue& pairs = pairGroup["pairs"] = json::OrderedValue::array();
  for (const TextPair& p : l.pairGroup.pairs) {
    json::OrderedValue pair = json::OrderedValue::object();
    pair["first"] = textToJson(p.first);
    pair["second"] = textToJson(p.second);
    pairs.push_back(std::move(pair));
  }
  if (l.pairGroup.note) pairGroup["note"] = textToJson(*l.pairGroup.note);

  json::OrderedValue& codedGroup = o["codedGroup"] = json::OrderedValue::object();
  codedGroup["kind"] = l.codedGroup.kind;
  json::OrderedValue& entries = codedGroup["entries"] = json::OrderedValue::array();
  for (const CodedText& e : l.codedGroup.entries) {
    json::OrderedValue entry = json::OrderedValue::object();
    entry["code"] = e.code;
    entry["text"] = textToJson(e.text);
    entries.push_back(std::move(entry));
  }

  o["contentDigest"] = toHex(l.contentDigest.data(), l.contentDigest.size());
  o["levelMask"] = l.levelMask;

  json::OrderedValue& timed = o["timedEntries"] = json::OrderedValue::array();
  for (const TimedEntry& e : l.timedEntries) {
    json::OrderedValue entry = json::OrderedValue::object();
    entry["time"] = textToJson(e.time);
    entry["text"] = textToJson(e.text);
    entry["code"] = e.code;
    if (e.extraCode) entry["extraCode"] = *e.extraCode;
    if (e.timeBlock) entry["timeBlock"] = timeBlockToJson(*e.timeBlock);
    if (e.note) entry["note"] = textToJson(*e.note);
    timed.push_back(std::move(entry));
  }

  if (l.items) {
    json::OrderedValue& items = o["items"] = json::OrderedValue::array();
    for (const LabelItem& item : *l.items) items.push_back(itemToJson(item));
  }
  return o;
}

Bytes buildLabel(std::string_view jsonText) {
  return encodeLabel(labelFromJson(json::parse(jsonText)));
}

std::string showLabel(std::span<const uint8_t> der, size_t* trailing) {
  return json::write(labelToJson(decodeLabel(der, trailing)));
}

std::optional<size_t> findContentDigest(std::span<const uint8_t> der) {
  static constexpr uint8_t kTagsBefore[] = {kInteger,    kInteger,    kSequence,
                                            kUtf8String, kUtf8String, kUtf8String,
                                            kSequence,   kSequence,   kSequence};
  try {
    Cursor whole{der, 0, der.size()};
    Cursor c = inside(whole, readTlv(whole, kSequence, "label"));
    for (uint8_t tag : kTagsBefore) c.pos = readTlv(c, tag, "element").end;
    const Tlv digest = readTlv(c, kOctetString, "contentDigest");
    if (digest.length != 32) return std::nullopt;
    return digest.content;
  } catch (const LabelError&) {
    return std::nullopt;
  }
}

}  // namespace seclabel::tool
