// SPDX-License-Identifier: Apache-2.0
#include "label/label_decoder.h"

#include <new>
#include <string>
#include <utility>

#include "der/label_schema.h"
#include "label/label_decoder_parts.h"
#include "label/label_der_reader.h"

namespace seclabel::label {

namespace {

// A reader whose first failure sticks, in the manner of BoringSSL's CBS: once a read fails, every
// later read on it and on every view taken from it does nothing, so a decoder reads its element
// straight through and its caller looks at the one status at the end. Each read writes its output
// only when it succeeds, so after a failure the outputs written before it keep their values and
// nothing after it is touched. The bounds check stays the one in `DerReader`.
class Cursor {
 public:
  Cursor(const DerReader& in, int32_t* status) : in_(in), status_(status) {}

  bool ok() const { return *status_ == 0; }
  int64_t position() const { return in_.position(); }
  // Records `status` unless an earlier failure is recorded; true while nothing has failed.
  bool check(int32_t status) {
    if (ok()) *status_ = status;
    return ok();
  }
  // While nothing has failed: true when the read position is before the element's end.
  bool more() const { return ok() && in_.position() < in_.end(); }
  // While nothing has failed: true when an optional part with tag `tag` comes next.
  bool has(uint8_t tag) const { return ok() && in_.hasOptional(tag); }

  // The content of the element with tag `tag`, a view on the same region.
  Cursor enter(uint8_t tag) {
    DerReader child;
    if (ok()) check(in_.enter(tag, &child));
    return Cursor(child, status_);
  }
  // Every constructed element of the label starts like this: room for a tag and a length octet,
  // then the SEQUENCE tag.
  Cursor enterConstructed() {
    if (ok() && in_.available() < 2) check(ERR_DER_SHORT);
    return enter(kTagSequence);
  }
  // A view whose region is exactly `rest()`: nothing after the element's end can be reached.
  Cursor restAsRegion() const { return Cursor(in_.restAsRegion(), status_); }
  std::string_view rest() const { return in_.rest(); }

  void utf8(std::string* text) {
    if (ok()) check(in_.readUtf8String(text));
  }
  // A UTF8String that must also end inside the element (else ERR_DER_FORMAT); `text` is assigned
  // only then.
  void utf8Inside(std::string* text) {
    std::string value;
    utf8(&value);
    if (ok() && in_.position() > in_.end()) check(ERR_DER_FORMAT);
    if (ok()) *text = std::move(value);
  }
  void uint8(uint8_t tag, uint8_t* value) {
    if (ok()) check(in_.readUint8(tag, value));
  }
  void boolean(int32_t* flag) {
    if (ok()) check(in_.readBoolean(flag));
  }
  void looseUint8(uint8_t* value) {
    if (ok()) check(in_.readLooseUint8(value));
  }
  void shortFormText(uint8_t tag, std::string* text) {
    if (ok()) check(in_.readShortFormText(tag, text));
  }
  void numericString(std::string* text) {
    if (ok()) check(in_.readNumericString(text));
  }
  void integerDecimal(std::string* text) {
    if (ok()) check(in_.readIntegerDecimal(text));
  }
  // ERR_DER_FORMAT unless the parts read so far fill the element exactly.
  void expectFilled() {
    if (ok()) check(in_.expectFilled());
  }
  // ERR_DER_FORMAT when the last part read passed the element's end.
  void expectInside() {
    if (ok() && in_.position() > in_.end()) check(ERR_DER_FORMAT);
  }

 private:
  DerReader in_;
  int32_t* status_;
};

// The decoders below read at `in`'s position and, on success, move it past their element; a
// failure is recorded in `in`'s status. Texts are assigned and list elements appended only once
// read whole.

// A SEQUENCE OF or SET OF: elements are decoded and appended while the bytes consumed are fewer
// than the list's content length. The elements must fill the list exactly; one that runs past
// the list's end would otherwise hand bytes outside the list to the record or to the next element.
template <typename Element, typename DecodeOne>
void decodeList(Cursor& in, uint8_t tag, std::vector<Element>& list, DecodeOne decodeOne) {
  Cursor content = in.enter(tag);
  while (content.more()) {
    Element element{};
    decodeOne(content, element);
    if (content.ok()) list.push_back(std::move(element));
  }
  content.expectFilled();
}

void decodeUtf8(Cursor& in, std::string& text) { in.utf8(&text); }

void decodeTimeBlock(Cursor& in, TimeBlock& block) {
  Cursor tb = in.enterConstructed();
  tb.shortFormText(kTagGeneralizedTime, &block.firstTime);
  if (tb.has(kTagNumericString)) tb.numericString(&block.sixDigitCode);
  if (tb.has(kTagGeneralizedTime)) tb.shortFormText(kTagGeneralizedTime, &block.secondTime);
  if (tb.has(kTagUtf8String)) tb.utf8Inside(&block.note);
  tb.expectFilled();
}

// No exact-fill test: bytes after the second string are skipped and the pair's declared size is
// its size. Each string must still end inside the pair, or the next pair would start in the
// middle of this one's text.
void decodeTextPair(Cursor& in, TextPair& pair) {
  Cursor tp = in.enterConstructed();
  tp.utf8Inside(&pair.first);
  tp.utf8Inside(&pair.second);
}

void decodePairGroup(Cursor& in, PairGroup& group) {
  Cursor pg = in.enterConstructed();
  decodeList(pg, kTagSet, group.pairs, decodeTextPair);
  if (pg.has(kTagUtf8String)) pg.utf8(&group.note);
  pg.expectFilled();
}

void decodeCodedText(Cursor& in, CodedText& coded) {
  Cursor ct = in.enterConstructed();
  ct.uint8(kTagInteger, &coded.code);
  ct.utf8(&coded.text);
  ct.expectFilled();
}

void decodeCodedGroup(Cursor& in, CodedGroup& group) {
  Cursor cg = in.enterConstructed();
  uint8_t kind = 0;
  cg.uint8(kTagEnumerated, &kind);
  if (cg.ok()) group.kind = kind;
  decodeList(cg, kTagSet, group.entries, decodeCodedText);
  cg.expectFilled();
}

void decodeTimedEntry(Cursor& in, TimedEntry& entry) {
  Cursor te = in.enterConstructed();
  te.shortFormText(kTagGeneralizedTime, &entry.time);
  te.utf8(&entry.text);
  te.uint8(kTagInteger, &entry.code);
  if (te.has(kTagInteger)) te.looseUint8(&entry.extraCode);
  if (te.has(kTagSequence)) decodeTimeBlock(te, entry.timeBlock);
  if (te.has(kTagUtf8String)) te.utf8Inside(&entry.note);
  te.expectFilled();
}

// The control flags: up to three one-byte flags [0], [1], [2], in this order, each optional and
// rendered in decimal ("0" when absent). Bytes of the SEQUENCE after them are ignored; a flag
// must end inside the SEQUENCE.
void decodeControlFlags(Cursor& value, std::string& text) {
  Cursor flags = value.enter(kTagSequence);
  std::string rendered;
  for (uint8_t i = 0; i < label_schema::kControlFlagCount && flags.ok(); ++i) {
    const auto tag = static_cast<uint8_t>(kTagFlag0 + i);
    uint8_t flag = 0;
    if (flags.has(tag)) {
      flags.uint8(tag, &flag);
      flags.expectInside();
    }
    rendered += renderDecimal(flag);
  }
  if (flags.ok()) text = std::move(rendered);
}

// Reads the item's text from its value wrapper. `value` is a region of its own holding only the
// wrapper's content, so nothing past the wrapper can be read; bytes after the inner element are
// ignored.
void decodeItemValue(Cursor value, uint8_t type, std::string& text) {
  switch (type) {
    case label_schema::kItemOctets: {
      const Cursor inner = value.enter(kTagOctetString);
      if (inner.ok()) text.assign(inner.rest());
      return;
    }
    case label_schema::kItemNumber:
    case label_schema::kItemOtherNumber:
      return value.integerDecimal(&text);
    case label_schema::kItemControlFlags:
      return decodeControlFlags(value, text);
    case label_schema::kItemText:
      return value.utf8(&text);
    default:
      if (value.ok()) text.assign(value.rest());
      return;
  }
}

void decodeLabelItem(Cursor& in, LabelItem& item) {
  Cursor li = in.enterConstructed();
  li.uint8(kTagInteger, &item.type);
  if (li.has(kTagBoolean)) li.boolean(&item.flag);
  const Cursor wrapper = li.enter(kTagOctetString);
  decodeItemValue(wrapper.restAsRegion(), item.type, item.text);
  li.expectFilled();
}

void decodeLabel(Cursor& in, LabelRecord& record) {
  using namespace label_schema;
  // The label's own bytes are the input from here on: nothing after the outer SEQUENCE is read.
  Cursor label = in.enter(kTagSequence).restAsRegion();
  label.uint8(tagOf(kVersion), &record.version);
  label.uint8(tagOf(kClassificationLevel), &record.classificationLevel);
  decodeTimeBlock(label, record.timeBlock);
  for (std::string* text : {&record.text1, &record.text2, &record.text3}) label.utf8(text);
  decodeList(label, tagOf(kTextList), record.textList, decodeUtf8);
  decodePairGroup(label, record.pairGroup);
  decodeCodedGroup(label, record.codedGroup);
  const Cursor digest = label.enter(tagOf(kContentDigest));
  if (digest.ok()) record.contentDigest = renderHex(digest.rest());
  uint8_t levelMask = 0;
  label.uint8(tagOf(kLevelMask), &levelMask);
  if (label.ok()) record.levelMask = levelMask;
  decodeList(label, tagOf(kTimedEntries), record.timedEntries, decodeTimedEntry);
  if (label.has(tagOf(kItems))) decodeList(label, tagOf(kItems), record.items, decodeLabelItem);
  label.expectFilled();
}

// Runs `decode` over the region [element, element + count) and turns its outcome into the
// element's size or a status; allocation failures become ERR_DER_NO_MEMORY.
template <typename Part, typename Decode>
int32_t decodeElement(Part& part, const uint8_t* element, int32_t count, Decode decode) noexcept {
  try {
    int32_t status = 0;
    Cursor in(DerReader(element, count), &status);
    decode(in, part);
    // The element lies inside the region, whose size is a 32-bit count.
    return status != 0 ? status : static_cast<int32_t>(in.position());
  } catch (const std::bad_alloc&) {
    return ERR_DER_NO_MEMORY;
  }
}

}  // namespace

int32_t parseLabel(LabelRecord& record, const uint8_t* bytes, int32_t length) {
  if (bytes == nullptr || length < 2) return ERR_DER_FORMAT;
  return decodeElement(record, bytes, length, decodeLabel);
}

int32_t parseLabelToNew(std::unique_ptr<LabelRecord>& out, const uint8_t* bytes, int32_t length) {
  try {
    LabelRecord decoded;
    const int32_t result = parseLabel(decoded, bytes, length);
    if (result > 0) out = std::make_unique<LabelRecord>(std::move(decoded));
    return result;
  } catch (const std::bad_alloc&) {
    return ERR_DER_NO_MEMORY;
  }
}

int32_t parseTimeBlock(TimeBlock& block, const uint8_t* element, int32_t count) {
  return decodeElement(block, element, count, decodeTimeBlock);
}

int32_t parseTextPair(TextPair& pair, const uint8_t* element, int32_t count) {
  return decodeElement(pair, element, count, decodeTextPair);
}

int32_t parsePairGroup(PairGroup& group, const uint8_t* element, int32_t count) {
  return decodeElement(group, element, count, decodePairGroup);
}

int32_t parseCodedText(CodedText& coded, const uint8_t* element, int32_t count) {
  return decodeElement(coded, element, count, decodeCodedText);
}

int32_t parseCodedGroup(CodedGroup& group, const uint8_t* element, int32_t count) {
  return decodeElement(group, element, count, decodeCodedGroup);
}

int32_t parseTimedEntry(TimedEntry& entry, const uint8_t* element, int32_t count) {
  return decodeElement(entry, element, count, decodeTimedEntry);
}

int32_t parseLabelItem(LabelItem& item, const uint8_t* element, int32_t count) {
  return decodeElement(item, element, count, decodeLabelItem);
}

}  // namespace seclabel::label
