// SPDX-License-Identifier: Apache-2.0
#include "label_der.h"

#include <cstdio>

#include "der/der_reader.h"
#include "der/der_writer.h"

namespace seclabel::tool {

namespace {

std::string hexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", b);
  return buf;
}

// ---- encoding ----

void addText(der::Writer& out, uint8_t tag, const std::string& content) {
  out.addElement(tag, std::string_view(content));
}

void addTime(der::Writer& out, const std::string& time, const char* what) {
  // readTime refuses a time in the long length form, so a longer text is stopped here instead of
  // giving a label that could not be read back.
  if (time.size() >= kShortFormLimit) {
    throw LabelError(std::string(what) + " has " + std::to_string(time.size()) +
                     " characters; at most 127 fit the short form it must use");
  }
  addText(out, der::kTagGeneralizedTime, time);
}

void addTimeBlock(der::Writer& out, const TimeBlock& t) {
  out.open(der::kTagSequence);
  addTime(out, t.firstTime, "firstTime");
  if (t.sixDigitCode) {
    // Only the length is checked, not that the characters are digits; decodeTimeBlock makes the
    // same check on the length octet.
    if (t.sixDigitCode->size() != kSixDigitCodeLength) {
      throw LabelError("sixDigitCode must have exactly 6 characters, not " +
                       std::to_string(t.sixDigitCode->size()));
    }
    addText(out, der::kTagNumericString, *t.sixDigitCode);
  }
  if (t.secondTime) addTime(out, *t.secondTime, "secondTime");
  if (t.note) addText(out, der::kTagUtf8String, *t.note);
  out.close();
}

// The content of an item's value wrapper.
void addItemValue(der::Writer& out, const LabelItem& item) {
  switch (item.type) {
    case 1:
      addText(out, der::kTagOctetString, item.bytes);
      break;
    case 2:
    case 3: {
      if (item.number > kMaxItemNumber) {
        throw LabelError("item number " + std::to_string(item.number) +
                         " is above the largest, 16777215");
      }
      // The fewest bytes that hold the number, taken as unsigned: 255 is FF, 256 is 01 00 and
      // 70000 is 01 11 70. No zero byte is put before a high first bit, so 200 is the single byte
      // C8, and decodeItem reads it the same way.
      const size_t width = item.number <= 0xFF ? 1 : item.number <= 0xFFFF ? 2 : 3;
      out.open(der::kTagInteger);
      // Counts i down from width - 1 to 0, so the highest byte goes out first; testing before the
      // decrement keeps the unsigned i from wrapping inside the body.
      for (size_t i = width; i-- > 0;) out.addByte(static_cast<uint8_t>(item.number >> (8 * i)));
      out.close();
      break;
    }
    case kControlFlagsItem: {
      out.open(der::kTagSequence);
      // A flag's index is added to the first context tag, so an unset flag leaves no element and
      // the others keep their tags.
      for (size_t i = 0; i < item.flags.size(); ++i) {
        if (item.flags[i])
          out.addUint8(static_cast<uint8_t>(der::kTagContext0 + i), *item.flags[i]);
      }
      out.close();
      break;
    }
    case 5:
      addText(out, der::kTagUtf8String, item.bytes);
      break;
    default:
      // Other types hold their wrapper's content as it stands, with no inner element. decodeItem
      // keeps it the same way, so an item of unknown type passes through both unchanged.
      out.addBytes(std::string_view(item.bytes));
  }
}

// ---- decoding ----

// Every view below is a region of its own over one element's content
// (der::Reader::enterRegion), so the length of an element is checked against
// the end of the element holding it; offsets in messages count from the start
// of the label.

[[noreturn]] void bad(int64_t offset, const std::string& what) {
  throw LabelError("offset " + std::to_string(offset) + ": " + what);
}

// Enters the element at the read position, which must carry `tag` and end
// inside `in`.
der::Reader enter(der::Reader& in, uint8_t tag, const char* what) {
  // The tag and first length octet are looked at without moving, so that a short input, a wrong
  // tag and a bad length each get a message of their own.
  const uint8_t* head = in.peek(0, 2);
  if (head == nullptr) bad(in.offset(), std::string(what) + ": the input ends before the element");
  if (head[0] != tag) {
    bad(in.offset(),
        std::string(what) + ": expected tag " + hexByte(tag) + ", found " + hexByte(head[0]));
  }
  der::Reader content;
  if (in.enterRegion(tag, &content) != 0) {
    // From 0x80 up, the low bits of the first length octet count the length octets that follow:
    // 0x82 means two more. If those are present, it is the content that is too long; if not, the
    // length itself is cut off.
    const bool octetsFit = head[1] < 0x80 || in.peek(2, head[1] - 0x80) != nullptr;
    bad(in.offset(), std::string(what) + (octetsFit ? ": the content passes the end"
                                                    : ": length octets pass the end"));
  }
  return content;
}

std::string restText(const der::Reader& in) { return std::string(in.rest()); }

// Called once the known fields are read, so an unknown or misplaced element is refused instead of
// being dropped without notice.
void finish(const der::Reader& in, const char* what) {
  if (!in.atEnd()) {
    bad(in.offset(), std::string(what) + ": " + std::to_string(in.end() - in.position()) +
                         " bytes after its last element");
  }
}

// Tag, length octet exactly 0x01, one content byte.
uint8_t readByte(der::Reader& in, uint8_t tag, const char* what) {
  // Looks at the whole element before moving: 02 01 05 read with the INTEGER tag gives 5 and moves
  // three bytes on. The value is unsigned, so FF gives 255.
  const uint8_t* element = in.peek(0, 3);
  if (element == nullptr)
    bad(in.offset(), std::string(what) + ": the input ends before the element");
  if (element[0] != tag) {
    bad(in.offset(),
        std::string(what) + ": expected tag " + hexByte(tag) + ", found " + hexByte(element[0]));
  }
  if (element[1] != 1) bad(in.offset(), std::string(what) + ": the length octet must be 0x01");
  const uint8_t value = element[2];
  in.skip(3);
  return value;
}

// An element of the given tag whose content becomes a text.
std::string readText(der::Reader& in, uint8_t tag, const char* what) {
  return restText(enter(in, tag, what));
}

std::string readUtf8(der::Reader& in, const char* what) {
  return readText(in, der::kTagUtf8String, what);
}

std::string readTime(der::Reader& in, const char* what) {
  const uint8_t* head = in.peek(0, 2);
  // Only the long form is refused here. A missing element or another tag falls through to
  // readText, whose call to enter reports it.
  if (head != nullptr && head[0] == der::kTagGeneralizedTime && head[1] >= 0x80) {
    bad(in.offset(), std::string(what) + ": a time must use the short length form");
  }
  return readText(in, der::kTagGeneralizedTime, what);
}

TimeBlock decodeTimeBlock(der::Reader& outer, const char* what) {
  der::Reader in = enter(outer, der::kTagSequence, what);
  TimeBlock b;
  b.firstTime = readTime(in, "firstTime");
  // The optional parts are tried once each, in the order addTimeBlock writes them. If the note
  // came before secondTime, the time would be left over and finish would refuse the block.
  if (in.nextIs(der::kTagNumericString)) {
    const uint8_t* head = in.peek(0, 2);
    // Checked before readText, which would take a text of any length.
    if (head == nullptr || head[1] != kSixDigitCodeLength) {
      bad(in.offset(), "sixDigitCode: the length octet must be 0x06");
    }
    b.sixDigitCode = readText(in, der::kTagNumericString, "sixDigitCode");
  }
  if (in.nextIs(der::kTagGeneralizedTime)) b.secondTime = readTime(in, "secondTime");
  if (in.nextIs(der::kTagUtf8String)) b.note = readUtf8(in, "time block note");
  finish(in, what);
  return b;
}

// A list element: reads one element at the read position and moves past it.
template <typename T, typename ReadOne>
std::vector<T> decodeList(der::Reader& outer, uint8_t tag, const char* what, ReadOne readOne) {
  der::Reader in = enter(outer, tag, what);
  // An element without content gives an empty list. Every readOne must move forward or throw, or
  // the loop below would not end.
  std::vector<T> list;
  while (!in.atEnd()) list.push_back(readOne(in));
  return list;
}

TextPair decodeTextPair(der::Reader& outer) {
  // enter moves outer past the whole pair at once, so whatever is left unread inside it does not
  // disturb the next pair.
  der::Reader in = enter(outer, der::kTagSequence, "text pair");
  TextPair p;
  p.first = readUtf8(in, "text pair first");
  p.second = readUtf8(in, "text pair second");
  return p;  // bytes after the two texts are skipped, as the library does
}

PairGroup decodePairGroup(der::Reader& outer) {
  der::Reader in = enter(outer, der::kTagSequence, "pairGroup");
  PairGroup g;
  g.pairs = decodeList<TextPair>(in, der::kTagSet, "pairs", decodeTextPair);
  if (in.nextIs(der::kTagUtf8String)) g.note = readUtf8(in, "pairGroup note");
  finish(in, "pairGroup");
  return g;
}

CodedText decodeCodedText(der::Reader& outer) {
  der::Reader in = enter(outer, der::kTagSequence, "coded text");
  CodedText e;
  e.code = readByte(in, der::kTagInteger, "coded text code");
  e.text = readUtf8(in, "coded text text");
  finish(in, "coded text");
  return e;
}

CodedGroup decodeCodedGroup(der::Reader& outer) {
  der::Reader in = enter(outer, der::kTagSequence, "codedGroup");
  CodedGroup g;
  g.kind = readByte(in, der::kTagEnumerated, "codedGroup kind");
  g.entries = decodeList<CodedText>(in, der::kTagSet, "codedGroup entries", decodeCodedText);
  finish(in, "codedGroup");
  return g;
}

TimedEntry decodeTimedEntry(der::Reader& outer) {
  der::Reader in = enter(outer, der::kTagSequence, "timed entry");
  TimedEntry e;
  e.time = readTime(in, "timed entry time");
  e.text = readUtf8(in, "timed entry text");
  e.code = readByte(in, der::kTagInteger, "timed entry code");
  if (in.nextIs(der::kTagInteger)) {
    // Taken as three bytes whatever its length octet says, as the library does.
    const uint8_t* element = in.peek(0, 3);
    if (element == nullptr) bad(in.offset(), "timed entry extraCode: the entry ends inside it");
    e.extraCode = element[2];
    in.skip(3);
  }
  if (in.nextIs(der::kTagSequence)) e.timeBlock = decodeTimeBlock(in, "timed entry time block");
  if (in.nextIs(der::kTagUtf8String)) e.note = readUtf8(in, "timed entry note");
  finish(in, "timed entry");
  return e;
}

LabelItem decodeItem(der::Reader& outer) {
  der::Reader in = enter(outer, der::kTagSequence, "label item");
  LabelItem item;
  item.type = readByte(in, der::kTagInteger, "item type");
  if (in.nextIs(der::kTagBoolean)) item.flag = readByte(in, der::kTagBoolean, "item flag");
  // The inner element lies inside the wrapper; bytes after it are ignored.
  der::Reader w = enter(in, der::kTagOctetString, "item value wrapper");
  // The item must end right after its wrapper. This can be checked before the value is read
  // because w is a region of its own and does not depend on where in stands.
  finish(in, "label item");

  switch (item.type) {
    case 1:
      item.bytes = readText(w, der::kTagOctetString, "type 1 item value");
      break;
    case 2:
    case 3: {
      const uint8_t* head = w.peek(0, 2);
      if (head == nullptr || head[0] != der::kTagInteger) {
        bad(w.offset(), "type " + std::to_string(item.type) + " item value: expected an INTEGER");
      }
      const uint8_t width = head[1];
      // The limit also rules out the long length form, whose first octet is at least 0x80, so the
      // content always starts two bytes in.
      if (width < 1 || width > 3) bad(w.offset(), "item INTEGER must have 1, 2 or 3 content bytes");
      const uint8_t* content = w.peek(2, width);
      if (content == nullptr) bad(w.offset(), "item INTEGER passes the end of its wrapper");
      // Highest byte first: 01 11 70 goes through 1 and 273 to 70000. Three bytes reach at most
      // 16777215, the same limit addItemValue sets.
      for (uint8_t i = 0; i < width; ++i) item.number = item.number * 256 + content[i];
      break;
    }
    case kControlFlagsItem: {
      der::Reader f = enter(w, der::kTagSequence, "control flags");
      // Tags are tried in rising order, the order in which the encoder writes them. A flag not
      // found stays unset, and what the loop leaves unread in the sequence is not reported.
      for (size_t i = 0; i < item.flags.size(); ++i) {
        const auto tag = static_cast<uint8_t>(der::kTagContext0 + i);
        if (f.nextIs(tag)) item.flags[i] = readByte(f, tag, "control flag");
      }
      break;
    }
    case 5:
      item.bytes = readText(w, der::kTagUtf8String, "type 5 item value");
      break;
    default:
      item.bytes = restText(w);
  }
  return item;
}

}  // namespace

// Each open needs its close at the same level, since the nesting of the calls is the nesting of
// the elements. The parts that are not optional are written even when empty, because the decoder
// expects their tags.
Bytes encodeLabel(const Label& label) {
  der::Writer out;
  out.open(der::kTagSequence);
  out.addUint8(der::kTagInteger, label.version);
  out.addUint8(der::kTagInteger, label.classificationLevel);
  addTimeBlock(out, label.timeBlock);
  addText(out, der::kTagUtf8String, label.text1);
  addText(out, der::kTagUtf8String, label.text2);
  addText(out, der::kTagUtf8String, label.text3);

  // An empty textList still writes its SEQUENCE. Without it, decodeLabel would take the pair group
  // that follows for the list.
  out.open(der::kTagSequence);
  for (const std::string& t : label.textList) addText(out, der::kTagUtf8String, t);
  out.close();

  out.open(der::kTagSequence);
  out.open(der::kTagSet);
  for (const TextPair& p : label.pairGroup.pairs) {
    out.open(der::kTagSequence);
    addText(out, der::kTagUtf8String, p.first);
    addText(out, der::kTagUtf8String, p.second);
    out.close();
  }
  out.close();
  if (label.pairGroup.note) addText(out, der::kTagUtf8String, *label.pairGroup.note);
  out.close();

  out.open(der::kTagSequence);
  out.addUint8(der::kTagEnumerated, label.codedGroup.kind);
  out.open(der::kTagSet);
  for (const CodedText& e : label.codedGroup.entries) {
    out.open(der::kTagSequence);
    out.addUint8(der::kTagInteger, e.code);
    addText(out, der::kTagUtf8String, e.text);
    out.close();
  }
  out.close();
  out.close();

  out.addElement(der::kTagOctetString, label.contentDigest);
  out.addUint8(der::kTagEnumerated, label.levelMask);

  out.open(der::kTagSequence);
  for (const TimedEntry& e : label.timedEntries) {
    out.open(der::kTagSequence);
    addTime(out, e.time, "timed entry time");
    addText(out, der::kTagUtf8String, e.text);
    out.addUint8(der::kTagInteger, e.code);
    if (e.extraCode) out.addUint8(der::kTagInteger, *e.extraCode);
    if (e.timeBlock) addTimeBlock(out, *e.timeBlock);
    if (e.note) addText(out, der::kTagUtf8String, *e.note);
    out.close();
  }
  out.close();

  // A missing list and an empty one differ: the first writes nothing, the second an empty
  // SEQUENCE, and decodeLabel restores that difference.
  if (label.items) {
    out.open(der::kTagSequence);
    for (const LabelItem& item : *label.items) {
      out.open(der::kTagSequence);
      out.addUint8(der::kTagInteger, item.type);
      if (item.flag) out.addUint8(der::kTagBoolean, *item.flag);
      out.open(der::kTagOctetString);
      addItemValue(out, item);
      out.close();
      out.close();
    }
    out.close();
  }

  Bytes bytes = out.finish();
  // The size is known only once the outermost element is closed, so the limit is checked on the
  // finished bytes.
  if (bytes.size() > kMaxLabelSize) {
    throw LabelError("the label is " + std::to_string(bytes.size()) +
                     " bytes long; a protected file carries at most " +
                     std::to_string(kMaxLabelSize) + " (65535 blocks of 256 bytes)");
  }
  return bytes;
}

// Bytes after the outer SEQUENCE are no error; their number goes to trailing unless it is null. A
// 100-byte label in a span of 104 gives 4. When LabelError is thrown, trailing is left as it was.
Label decodeLabel(std::span<const uint8_t> bytes, size_t* trailing) {
  der::Reader whole(bytes);
  der::Reader c = enter(whole, der::kTagSequence, "label");
  Label l;
  l.version = readByte(c, der::kTagInteger, "version");
  l.classificationLevel = readByte(c, der::kTagInteger, "classificationLevel");
  l.timeBlock = decodeTimeBlock(c, "timeBlock");
  l.text1 = readUtf8(c, "text1");
  l.text2 = readUtf8(c, "text2");
  l.text3 = readUtf8(c, "text3");
  l.textList = decodeList<std::string>(c, der::kTagSequence, "textList", [](der::Reader& in) {
    return readUtf8(in, "textList element");
  });
  l.pairGroup = decodePairGroup(c);
  l.codedGroup = decodeCodedGroup(c);
  const der::Reader digest = enter(c, der::kTagOctetString, "contentDigest");
  const std::string_view digestBytes = digest.rest();
  // The bytes are copied, since the view points into the caller's input. A digest of any length is
  // accepted here; findContentDigest insists on 32.
  l.contentDigest.assign(digestBytes.begin(), digestBytes.end());
  l.levelMask = readByte(c, der::kTagEnumerated, "levelMask");
  l.timedEntries = decodeList<TimedEntry>(c, der::kTagSequence, "timedEntries", decodeTimedEntry);
  // timedEntries has just been read as a SEQUENCE that must be there, so a further one can only be
  // the items. With none, l.items stays unset.
  if (c.nextIs(der::kTagSequence))
    l.items = decodeList<LabelItem>(c, der::kTagSequence, "items", decodeItem);
  finish(c, "label");
  if (trailing != nullptr) *trailing = bytes.size() - static_cast<size_t>(whole.position());
  return l;
}

// Gives the offset, from the start of bytes, of the digest's 32 content bytes, without building a
// Label. The nine elements before it are only stepped over by tag and length, so a label with
// faults inside them can still give a result, while decodeLabel would throw.
std::optional<size_t> findContentDigest(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kTagsBefore[] = {
      der::kTagInteger,    der::kTagInteger,    der::kTagSequence,
      der::kTagUtf8String, der::kTagUtf8String, der::kTagUtf8String,
      der::kTagSequence,   der::kTagSequence,   der::kTagSequence};
  try {
    der::Reader whole(bytes);
    der::Reader c = enter(whole, der::kTagSequence, "label");
    // The region enter returns is dropped; the call is made to check the tag and move c past the
    // element.
    for (uint8_t tag : kTagsBefore) enter(c, tag, "element");
    const der::Reader digest = enter(c, der::kTagOctetString, "contentDigest");
    // end() counts within the digest's own region and so equals the content's length, while
    // offset() counts from the start of the input.
    if (digest.end() != 32) return std::nullopt;
    return static_cast<size_t>(digest.offset());
  } catch (const LabelError&) {
    // Input that is no label is an ordinary answer here, so the error becomes an empty result and
    // its message is lost.
    return std::nullopt;
  }
}

}  // namespace seclabel::tool
