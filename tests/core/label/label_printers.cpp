// SPDX-License-Identifier: Apache-2.0
#include "label_printers.h"

#include <string>
#include <vector>

#include "test_printers.h"

namespace seclabel::label {

namespace {

using seclabel::testing::quotedText;

// The element type selects the PrintTo overload, so a new element type needs one of its own. The
// separator is written before each element except the first, so an empty list prints as [].
template <typename Element>
void printList(const std::vector<Element>& list, std::ostream* out) {
  *out << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) *out << ", ";
    PrintTo(list[i], out);
  }
  *out << "]";
}

// Separate from printList because the overloads here cover the label structures, not plain
// strings.
void printTexts(const std::vector<std::string>& texts, std::ostream* out) {
  *out << "[";
  for (size_t i = 0; i < texts.size(); ++i) *out << (i != 0 ? ", " : "") << quotedText(texts[i]);
  *out << "]";
}

}  // namespace

void PrintTo(const TimeBlock& block, std::ostream* out) {
  *out << "{firstTime " << quotedText(block.firstTime) << ", sixDigitCode "
       << quotedText(block.sixDigitCode) << ", secondTime " << quotedText(block.secondTime)
       << ", note " << quotedText(block.note) << "}";
}

void PrintTo(const TextPair& pair, std::ostream* out) {
  *out << "{" << quotedText(pair.first) << ", " << quotedText(pair.second) << "}";
}

void PrintTo(const PairGroup& group, std::ostream* out) {
  *out << "{pairs ";
  printList(group.pairs, out);
  *out << ", note " << quotedText(group.note) << "}";
}

// A one-byte integer would be streamed as a character, so code 65 would appear as A; converting to
// unsigned prints the number. The braces reject a narrowing conversion at compile time.
void PrintTo(const CodedText& coded, std::ostream* out) {
  *out << "{code " << unsigned{coded.code} << ", text " << quotedText(coded.text) << "}";
}

void PrintTo(const CodedGroup& group, std::ostream* out) {
  *out << "{kind " << group.kind << ", entries ";
  printList(group.entries, out);
  *out << "}";
}

void PrintTo(const TimedEntry& entry, std::ostream* out) {
  *out << "{time " << quotedText(entry.time) << ", text " << quotedText(entry.text) << ", code "
       << unsigned{entry.code} << ", extraCode " << unsigned{entry.extraCode} << ", timeBlock ";
  PrintTo(entry.timeBlock, out);
  *out << ", note " << quotedText(entry.note) << "}";
}

void PrintTo(const LabelItem& item, std::ostream* out) {
  *out << "{type " << unsigned{item.type} << ", flag " << item.flag << ", text "
       << quotedText(item.text) << "}";
}

// Includes version, contentDigest and timedEntries, which the fingerprint ignores, so records with
// the same fingerprint can still print differently.
void PrintTo(const LabelRecord& record, std::ostream* out) {
  *out << "{version " << unsigned{record.version} << ", classificationLevel "
       << unsigned{record.classificationLevel} << ", timeBlock ";
  PrintTo(record.timeBlock, out);
  *out << ", text1 " << quotedText(record.text1) << ", text2 " << quotedText(record.text2)
       << ", text3 " << quotedText(record.text3) << ", textList ";
  printTexts(record.textList, out);
  *out << ", pairGroup ";
  PrintTo(record.pairGroup, out);
  *out << ", codedGroup ";
  PrintTo(record.codedGroup, out);
  *out << ", contentDigest " << quotedText(record.contentDigest) << ", levelMask "
       << record.levelMask << ", timedEntries ";
  printList(record.timedEntries, out);
  *out << ", items ";
  printList(record.items, out);
  *out << "}";
}

}  // namespace seclabel::label
