// SPDX-License-Identifier: Apache-2.0
// The decoded security label: plain values that own every text and list.
//
// Texts are byte strings holding an element's content bytes exactly as encoded (they may be empty
// and may contain any byte, zero included), except where a field says otherwise. Lists keep the
// order of the DER elements, duplicates included. Copying a record copies everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace seclabel::label {

// Element 3 of a label, and the optional time block of a timed entry.
struct TimeBlock {
  std::string firstTime;     // GeneralizedTime characters, never checked for digits
  std::string sixDigitCode;  // NumericString of six bytes; empty when absent
  std::string secondTime;    // empty when absent
  std::string note;          // empty when absent

  bool operator==(const TimeBlock&) const = default;
};

struct TextPair {
  std::string first;
  std::string second;

  bool operator==(const TextPair&) const = default;
};

// Element 8: a SET OF text pairs and an optional note.
struct PairGroup {
  std::vector<TextPair> pairs;
  std::string note;  // empty when absent

  bool operator==(const PairGroup&) const = default;
};

struct CodedText {
  uint8_t code = 0;
  std::string text;

  bool operator==(const CodedText&) const = default;
};

// Element 9: an ENUMERATED kind and a SET OF coded texts.
struct CodedGroup {
  uint32_t kind = 0;  // 0 to 255 after decoding
  std::vector<CodedText> entries;

  bool operator==(const CodedGroup&) const = default;
};

// One element of element 12.
struct TimedEntry {
  std::string time;
  std::string text;
  uint8_t code = 0;
  uint8_t extraCode = 0;  // 0 when absent; nothing reads it
  TimeBlock timeBlock;    // all four texts empty when absent
  std::string note;       // empty when absent

  bool operator==(const TimedEntry&) const = default;
};

// One element of element 13. `text` depends on `type`: the inner OCTET STRING (1), the decimal
// rendering of an INTEGER (2, 3), three concatenated flag renderings (4, the control flags item),
// the inner UTF8String (5), or the raw wrapper content (any other type).
struct LabelItem {
  uint8_t type = 0;
  int32_t flag = 0;  // 1 only for a BOOLEAN whose content byte is 0xFF
  std::string text;

  bool operator==(const LabelItem&) const = default;
};

// A decoded label. A new record has version 1, classification level 0, kind 0 and everything
// else empty.
struct LabelRecord {
  uint8_t version = 1;
  uint8_t classificationLevel = 0;
  TimeBlock timeBlock;
  std::string text1;  // the text handed to callers of GetLabelText
  std::string text2;
  std::string text3;
  std::vector<std::string> textList;
  PairGroup pairGroup;
  CodedGroup codedGroup;
  std::string contentDigest;  // upper-case hexadecimal of the digest element's content
  uint32_t levelMask = 0;     // 0 to 255 after decoding
  std::vector<TimedEntry> timedEntries;
  std::vector<LabelItem> items;  // empty when element 13 is absent

  bool operator==(const LabelRecord&) const = default;
};

}  // namespace seclabel::label
