// SPDX-License-Identifier: Apache-2.0
#include "label_json.h"

#include <set>
#include <utility>

namespace seclabel::tool {

namespace {

// ---- JSON ----

bool isUtf8(const std::string& s) {
  // The lead byte fixes how many continuation bytes follow and supplies the top bits of the code
  // point; a stray continuation byte or a lead of 0xF8 and above falls through to the refusal.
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
    // Refuses a sequence cut off by the end of the string before s[i + k] is read: a two-byte lead
    // in the last position leaves 1 byte, and 1 <= 1 fails.
    if (s.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    // The smallest code point that needs each length, indexed by extra, so longer spellings of a
    // small value are refused: C0 80 yields 0, below 0x80. Surrogates and values above 0x10FFFF
    // are refused too.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Writes upper-case digits, two per byte, high half first. fromHex accepts either case, so
// lower-case input comes back in upper case.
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

// Array positions are zero-based in error paths: the third text gives textList[2].
std::string at(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

// The empty path stands for the top-level object and is shown as "label". Being noreturn, it lets
// textFromJson and the digit lambda end on this call without returning a value.
[[noreturn]] void schema(const std::string& path, const std::string& what) {
  throw LabelError((path.empty() ? std::string("label") : path) + ": " + what);
}

// Returns null for an absent member, otherwise a pointer into the object itself, so the object has
// to outlive the result. A member whose value is JSON null is present and gives a non-null
// pointer.
const json::Value* member(const json::Value& object, const std::string& name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Returns a reference without copying; callers check is_string() first, because get_ref throws the
// JSON library's own exception, without a path, on another type.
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
    // The first digit of a pair is the high half: "4f" gives 0x40 | 0x0F = 0x4F. The even length
    // checked above keeps s[i + 1] inside the text.
    out.push_back(static_cast<uint8_t>(digit(s[i]) << 4 | digit(s[i + 1])));
  }
  return out;
}

// The hex form must be the object's sole member; with a second one it is refused as a wrong kind
// of value. The decoded bytes are stored as they are, so the string may hold zero bytes or invalid
// UTF-8, and its size() counts bytes.
std::string textFromJson(const json::Value& v, const std::string& path) {
  if (v.is_string()) return stringOf(v);
  if (v.is_object() && v.size() == 1 && member(v, "hex") != nullptr) {
    const Bytes b = fromHex(*member(v, "hex"), path + ".hex");
    return std::string(b.begin(), b.end());
  }
  schema(path, std::string("expected a string or {\"hex\": ...}, found ") + json::kindName(v));
}

// The form is chosen by content, not by how the text was entered: {"hex": "4142"} is valid UTF-8
// and is written back as "AB".
json::OrderedValue textToJson(const std::string& s) {
  if (isUtf8(s)) return s;
  json::OrderedValue o = json::OrderedValue::object();
  o["hex"] = toHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  return o;
}

// Unsigned values are compared as uint64_t before any conversion, since one above the int64_t
// range could turn negative: 18446744073709551615 would become -1. Floating-point numbers match
// neither branch, so 4.0 is refused. The max passed in must not be negative.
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
  // Keeps a reference to v, which must outlive this object. The error uses path_ because the path
  // argument has already been moved from.
  Members(const json::Value& v, std::string path) : value_(v), path_(std::move(path)) {
    if (!v.is_object())
      schema(path_, std::string("expected an object, found ") + json::kindName(v));
  }

  // The name is recorded even when the member is absent, which does no harm because done() looks
  // only at members that exist. Explicit null is not absence: it is returned and then refused by
  // the text and number converters.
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

  // Call this after the last optional() or required() on the object; a member asked for later
  // would be reported as unknown.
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

// Absent and empty text both give an empty string here; presentText keeps the two apart for fields
// where absence has its own meaning.
std::string optionalText(Members& m, const std::string& name) {
  const json::Value* v = m.optional(name);
  return v == nullptr ? std::string() : textFromJson(*v, m.path(name));
}

std::optional<std::string> presentText(Members& m, const std::string& name) {
  const json::Value* v = m.optional(name);
  if (v == nullptr) return std::nullopt;
  return textFromJson(*v, m.path(name));
}

// Lengths are checked here so that the error carries a JSON path. They count bytes after hex
// decoding, not characters: a time of 127 bytes passes and 128 fails, and an accented letter
// stored as two bytes counts twice.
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

// The type is read first because it decides how value is interpreted; value itself is required for
// every type.
LabelItem itemFromJson(const json::Value& v, const std::string& path) {
  Members m(v, path);
  LabelItem item;
  item.type = byteFromJson(m.required("type"), m.path("type"));
  if (const json::Value* f = m.optional("flag")) {
    if (f->is_boolean()) {
      // true and the number 255 give the same byte, so the two spellings cannot be told apart
      // afterwards.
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
      // The cast loses nothing, since integerFromJson has already limited the value to
      // kMaxItemNumber.
      item.number = static_cast<uint32_t>(integerFromJson(value, vp, kMaxItemNumber));
      break;
    case kControlFlagsItem: {
      const auto& flags = arrayFromJson(value, vp);
      // The exact count also keeps the loop below inside the fixed array of three.
      if (flags.size() != item.flags.size()) {
        schema(vp, "a control flags item needs three flags, [f0, f1, f2] (null when absent)");
      }
      for (size_t i = 0; i < flags.size(); ++i) {
        // A null leaves the slot empty, which differs from a flag of 0: [null, 0, 1] stores
        // absent, 0x00 and 0x01.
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
    // Only the two bytes that true and false stand for become booleans. Another value, such as
    // 0x01, is written as a number so that reading it back restores the same byte.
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
      // Both arms become an ordered value, so an empty slot is pushed as JSON null and the later
      // flags keep their positions.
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

// Optional members that are absent leave the defaults of Label in place. The first problem met in
// reading order is the one reported, and unknown names in an object come to light only after its
// known members were converted.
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
  // The whole group may be left out, but once it is given its pairs array is required, though it
  // may be empty. Nested Members extend the path, giving for example pairGroup.pairs[0].first.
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
    // Creates the list before the loop so that an empty array yields a present, empty list rather
    // than no list.
    l.items.emplace();
    for (size_t i = 0; i < items.size(); ++i)
      l.items->push_back(itemFromJson(items[i], at("items", i)));
  }
  m.done();
  return l;
}

// Members without an optional type are written even when empty or zero, while unset optional ones
// are left out, so reading the result keeps the difference between absent and empty.
json::OrderedValue labelToJson(const Label& l) {
  json::OrderedValue o = json::OrderedValue::object();
  o["version"] = l.version;
  o["classificationLevel"] = l.classificationLevel;
  o["timeBlock"] = timeBlockToJson(l.timeBlock);
  o["text1"] = textToJson(l.text1);
  o["text2"] = textToJson(l.text2);
  o["text3"] = textToJson(l.text3);
  // The references into o and its groups are each finished with before the next member is added to
  // the same parent, because an ordered object may move its members when it grows. Keep that order
  // when adding fields.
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

  // Written as a bare hex string, not a {"hex": ...} object, because labelFromJson reads this
  // member with fromHex.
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

// Errors can come from three stages: the parser for malformed JSON, labelFromJson with a path, and
// encodeLabel for limits checked only at encoding, such as the total label size.
Bytes buildLabel(std::string_view jsonText) {
  return encodeLabel(labelFromJson(json::parse(jsonText)));
}

// Bytes after the label do not appear in the JSON; the caller learns of them only through
// trailing.
std::string showLabel(std::span<const uint8_t> der, size_t* trailing) {
  return json::write(labelToJson(decodeLabel(der, trailing)));
}

}  // namespace seclabel::tool
