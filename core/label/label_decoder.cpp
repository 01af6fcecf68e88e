// SPDX-License-Identifier: Apache-2.0
#include "label/label_decoder.h"

#include <new>
#include <string>
#include <utility>

#include "label/der_reader.h"

namespace seclabel::label {

namespace {

// The decoders below read at `in`'s position and, on success, move it past their element. They
// return 0 or a status. Texts are assigned and list elements appended only once read whole.

// Every element decoder starts like this: room for a tag and a length octet, then the tag.
int32_t enterConstructed(DerReader& in, DerReader* element) {
  if (in.available() < 2) return ERR_DER_SHORT;
  return in.enter(kTagSequence, element);
}

// A SEQUENCE OF or SET OF: elements are decoded and appended while the bytes consumed are fewer
// than the list's content length. The elements must fill the list exactly; one that runs past
// the list's end would otherwise hand bytes outside the list to the record or to the next element.
template <typename Element, typename DecodeOne>
int32_t decodeList(DerReader& in, uint8_t tag, std::vector<Element>& list, DecodeOne decodeOne) {
  DerReader content;
  if (int32_t status = in.enter(tag, &content); status != 0) return status;
  while (content.position() < content.end()) {
    Element element{};
    if (int32_t status = decodeOne(content, element); status != 0) return status;
    list.push_back(std::move(element));
  }
  return content.expectFilled();
}

int32_t decodeUtf8(DerReader& in, std::string& text) { return in.readUtf8String(&text); }

int32_t decodeTimeBlock(DerReader& in, TimeBlock& block) {
  DerReader tb;
  if (int32_t status = enterConstructed(in, &tb); status != 0) return status;
  if (int32_t status = tb.readShortFormText(kTagGeneralizedTime, &block.firstTime); status != 0) {
    return status;
  }
  if (tb.hasOptional(kTagNumericString)) {
    if (int32_t status = tb.readNumericString(&block.sixDigitCode); status != 0) return status;
  }
  if (tb.hasOptional(kTagGeneralizedTime)) {
    if (int32_t status = tb.readShortFormText(kTagGeneralizedTime, &block.secondTime);
        status != 0) {
      return status;
    }
  }
  if (tb.hasOptional(kTagUtf8String)) {
    std::string note;
    if (int32_t status = tb.readUtf8String(&note); status != 0) return status;
    if (tb.position() > tb.end()) return ERR_DER_FORMAT;
    block.note = std::move(note);
  }
  return tb.expectFilled();
}

// No exact-fill test: bytes after the second string are skipped and the pair's declared size is
// its size. Each string must still end inside the pair, or the next pair would start in the
// middle of this one's text.
int32_t decodeTextPair(DerReader& in, TextPair& pair) {
  DerReader tp;
  if (int32_t status = enterConstructed(in, &tp); status != 0) return status;
  for (std::string* text : {&pair.first, &pair.second}) {
    std::string value;
    if (int32_t status = tp.readUtf8String(&value); status != 0) return status;
    if (tp.position() > tp.end()) return ERR_DER_FORMAT;
    *text = std::move(value);
  }
  return 0;
}

int32_t decodePairGroup(DerReader& in, PairGroup& group) {
  DerReader pg;
  if (int32_t status = enterConstructed(in, &pg); status != 0) return status;
  if (int32_t status = decodeList(pg, kTagSet, group.pairs, decodeTextPair); status != 0) {
    return status;
  }
  if (pg.hasOptional(kTagUtf8String)) {
    if (int32_t status = pg.readUtf8String(&group.note); status != 0) return status;
  }
  return pg.expectFilled();
}

int32_t decodeCodedText(DerReader& in, CodedText& coded) {
  DerReader ct;
  if (int32_t status = enterConstructed(in, &ct); status != 0) return status;
  if (int32_t status = ct.readUint8(kTagInteger, &coded.code); status != 0) return status;
  if (int32_t status = ct.readUtf8String(&coded.text); status != 0) return status;
  return ct.expectFilled();
}

int32_t decodeCodedGroup(DerReader& in, CodedGroup& group) {
  DerReader cg;
  if (int32_t status = enterConstructed(in, &cg); status != 0) return status;
  uint8_t kind = 0;
  if (int32_t status = cg.readUint8(kTagEnumerated, &kind); status != 0) return status;
  group.kind = kind;
  if (int32_t status = decodeList(cg, kTagSet, group.entries, decodeCodedText); status != 0) {
    return status;
  }
  return cg.expectFilled();
}

int32_t decodeTimedEntry(DerReader& in, TimedEntry& entry) {
  DerReader te;
  if (int32_t status = enterConstructed(in, &te); status != 0) return status;
  if (int32_t status = te.readShortFormText(kTagGeneralizedTime, &entry.time); status != 0) {
    return status;
  }
  if (int32_t status = te.readUtf8String(&entry.text); status != 0) return status;
  if (int32_t status = te.readUint8(kTagInteger, &entry.code); status != 0) return status;
  if (te.hasOptional(kTagInteger)) {
    if (int32_t status = te.readLooseUint8(&entry.extraCode); status != 0) return status;
  }
  if (te.hasOptional(kTagSequence)) {
    if (int32_t status = decodeTimeBlock(te, entry.timeBlock); status != 0) return status;
  }
  if (te.hasOptional(kTagUtf8String)) {
    std::string note;
    if (int32_t status = te.readUtf8String(&note); status != 0) return status;
    if (te.position() > te.end()) return ERR_DER_FORMAT;
    entry.note = std::move(note);
  }
  return te.expectFilled();
}

// The control flags: up to three one-byte flags [0], [1], [2], in this order, each optional and
// rendered in decimal ("0" when absent). Bytes of the SEQUENCE after them are ignored; a flag
// must end inside the SEQUENCE.
int32_t decodeControlFlags(DerReader& value, std::string& text) {
  DerReader flags;
  if (int32_t status = value.enter(kTagSequence, &flags); status != 0) return status;
  std::string rendered;
  for (uint8_t i = 0; i < 3; ++i) {
    const auto tag = static_cast<uint8_t>(kTagFlag0 + i);
    uint8_t flag = 0;
    if (flags.hasOptional(tag)) {
      if (int32_t status = flags.readUint8(tag, &flag); status != 0) return status;
      if (flags.position() > flags.end()) return ERR_DER_FORMAT;
    }
    rendered += renderDecimal(flag);
  }
  text = std::move(rendered);
  return 0;
}

// Reads the item's text from its value wrapper. `value` is a region of its own holding only the
// wrapper's content, so nothing past the wrapper can be read; bytes after the inner element are
// ignored.
int32_t decodeItemValue(DerReader value, uint8_t type, std::string& text) {
  switch (type) {
    case 1: {
      DerReader inner;
      if (int32_t status = value.enter(kTagOctetString, &inner); status != 0) return status;
      text.assign(inner.rest());
      return 0;
    }
    case 2:
    case 3:
      return value.readIntegerDecimal(&text);
    case 4:
      return decodeControlFlags(value, text);
    case 5:
      return value.readUtf8String(&text);
    default:
      text.assign(value.rest());
      return 0;
  }
}

int32_t decodeLabelItem(DerReader& in, LabelItem& item) {
  DerReader li;
  if (int32_t status = enterConstructed(in, &li); status != 0) return status;
  if (int32_t status = li.readUint8(kTagInteger, &item.type); status != 0) return status;
  if (li.hasOptional(kTagBoolean)) {
    if (int32_t status = li.readBoolean(&item.flag); status != 0) return status;
  }
  DerReader wrapper;
  if (int32_t status = li.enter(kTagOctetString, &wrapper); status != 0) return status;
  if (int32_t status = decodeItemValue(wrapper.restAsRegion(), item.type, item.text); status != 0) {
    return status;
  }
  return li.expectFilled();
}

int32_t decodeLabel(DerReader& in, LabelRecord& record) {
  DerReader outer;
  if (int32_t status = in.enter(kTagSequence, &outer); status != 0) return status;
  // The label's own bytes are the input from here on: nothing after the outer SEQUENCE is read.
  DerReader label = outer.restAsRegion();
  if (int32_t status = label.readUint8(kTagInteger, &record.version); status != 0) return status;
  if (int32_t status = label.readUint8(kTagInteger, &record.classificationLevel); status != 0) {
    return status;
  }
  if (int32_t status = decodeTimeBlock(label, record.timeBlock); status != 0) return status;
  for (std::string* text : {&record.text1, &record.text2, &record.text3}) {
    if (int32_t status = label.readUtf8String(text); status != 0) return status;
  }
  if (int32_t status = decodeList(label, kTagSequence, record.textList, decodeUtf8); status != 0) {
    return status;
  }
  if (int32_t status = decodePairGroup(label, record.pairGroup); status != 0) return status;
  if (int32_t status = decodeCodedGroup(label, record.codedGroup); status != 0) return status;
  DerReader digest;
  if (int32_t status = label.enter(kTagOctetString, &digest); status != 0) return status;
  record.contentDigest = renderHex(digest.rest());
  uint8_t levelMask = 0;
  if (int32_t status = label.readUint8(kTagEnumerated, &levelMask); status != 0) return status;
  record.levelMask = levelMask;
  if (int32_t status = decodeList(label, kTagSequence, record.timedEntries, decodeTimedEntry);
      status != 0) {
    return status;
  }
  if (label.hasOptional(kTagSequence)) {
    if (int32_t status = decodeList(label, kTagSequence, record.items, decodeLabelItem);
        status != 0) {
      return status;
    }
  }
  return label.expectFilled();
}

// Runs `decode` over the region [element, element + count) and turns its outcome into the
// element's size or a status; allocation failures become ERR_DER_NO_MEMORY.
template <typename Part, typename Decode>
int32_t decodeElement(Part& part, const uint8_t* element, int32_t count, Decode decode) noexcept {
  try {
    DerReader in(element, count);
    if (int32_t status = decode(in, part); status != 0) return status;
    // The element lies inside the region, whose size is a 32-bit count.
    return static_cast<int32_t>(in.position());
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
