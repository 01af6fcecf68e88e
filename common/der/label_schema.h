// SPDX-License-Identifier: Apache-2.0
// The security label's elements, described once: the tags, order and optionality of the label
// SEQUENCE's top-level elements and the limits of the elements inside them. The core's decoder
// and locator and the tool's builder all read and write labels by this description.
//
// Label ::= SEQUENCE {
//   version INTEGER (1 byte), classificationLevel INTEGER (1 byte),
//   timeBlock SEQUENCE { firstTime GeneralizedTime, sixDigitCode NumericString (6) OPTIONAL,
//                        secondTime GeneralizedTime OPTIONAL, note UTF8String OPTIONAL },
//   text1, text2, text3 UTF8String, textList SEQUENCE OF UTF8String,
//   pairGroup SEQUENCE { pairs SET OF SEQUENCE { UTF8String, UTF8String },
//                        note UTF8String OPTIONAL },
//   codedGroup SEQUENCE { kind ENUMERATED (1 byte), entries SET OF CodedText },
//   contentDigest OCTET STRING (32), levelMask ENUMERATED (1 byte),
//   timedEntries SEQUENCE OF SEQUENCE { time GeneralizedTime, text UTF8String,
//                        code INTEGER (1 byte), extraCode INTEGER OPTIONAL,
//                        timeBlock OPTIONAL, note UTF8String OPTIONAL },
//   items SEQUENCE OF SEQUENCE { type INTEGER (1 byte), flag BOOLEAN OPTIONAL,
//                        value OCTET STRING wrapping the value of `type` } OPTIONAL }
// CodedText ::= SEQUENCE { code INTEGER (1 byte), text UTF8String }
// Times are in the short length form. The values an item's wrapper holds are listed below.
#ifndef SECLABEL_COMMON_DER_LABEL_SCHEMA_H_
#define SECLABEL_COMMON_DER_LABEL_SCHEMA_H_

#include <cstddef>
#include <cstdint>

#include "der/der_reader.h"

namespace seclabel::label_schema {

// The top-level elements, in their order in the label's SEQUENCE.
enum Element : int {
  kVersion,
  kClassificationLevel,
  kTimeBlock,
  kText1,
  kText2,
  kText3,
  kTextList,
  kPairGroup,
  kCodedGroup,
  kContentDigest,
  kLevelMask,
  kTimedEntries,
  kItems,
  kElementCount
};

struct ElementRule {
  uint8_t tag;
  // The one content length a stored label's element may have, -1 for any. The decoder renders
  // whatever it finds; the locator and the builder hold a label to it.
  int32_t contentLength;
  bool optional;  // only the last element is optional
};

inline constexpr ElementRule kElements[kElementCount] = {
    {der::kTagInteger, 1, false},       // version
    {der::kTagInteger, 1, false},       // classificationLevel
    {der::kTagSequence, -1, false},     // timeBlock
    {der::kTagUtf8String, -1, false},   // text1
    {der::kTagUtf8String, -1, false},   // text2
    {der::kTagUtf8String, -1, false},   // text3
    {der::kTagSequence, -1, false},     // textList
    {der::kTagSequence, -1, false},     // pairGroup
    {der::kTagSequence, -1, false},     // codedGroup
    {der::kTagOctetString, 32, false},  // contentDigest
    {der::kTagEnumerated, 1, false},    // levelMask
    {der::kTagSequence, -1, false},     // timedEntries
    {der::kTagSequence, -1, true},      // items
};

constexpr uint8_t tagOf(Element element) { return kElements[element].tag; }

// The content digest's size in bytes.
inline constexpr size_t kContentDigestSize =
    static_cast<size_t>(kElements[kContentDigest].contentLength);
// A time's length octet is in the short form: fewer than this many characters.
inline constexpr size_t kShortFormLimit = 0x80;
inline constexpr size_t kSixDigitCodeLength = 6;

// What an item's value wrapper holds, by the item's type: an OCTET STRING (1), an INTEGER of 1
// to 3 content bytes (2 and 3), a SEQUENCE of up to three one-byte flags [0], [1], [2] in this
// order (4), a UTF8String (5); for any other type the wrapper's bytes themselves.
inline constexpr uint8_t kItemOctets = 1;
inline constexpr uint8_t kItemNumber = 2;
inline constexpr uint8_t kItemOtherNumber = 3;
inline constexpr uint8_t kItemControlFlags = 4;
inline constexpr uint8_t kItemText = 5;
inline constexpr uint8_t kMaxItemNumberBytes = 3;
inline constexpr uint32_t kMaxItemNumber = 0xFFFFFF;
inline constexpr uint8_t kControlFlagCount = 3;

}  // namespace seclabel::label_schema

#endif  // SECLABEL_COMMON_DER_LABEL_SCHEMA_H_
