// SPDX-License-Identifier: Apache-2.0
#include "label_printers.h"

#include <optional>
#include <string>
#include <vector>

#include "test_printers.h"

namespace seclabel::tool {

namespace {

using seclabel::testing::hexBytes;
using seclabel::testing::quotedText;

// A present text is quoted and "absent" is not, so an empty text, or one that reads "absent",
// cannot be taken for a missing one.
std::string text(const std::optional<std::string>& value) {
  return value ? quotedText(*value) : "absent";
}

// to_string gives the number, so 0xFF prints as 255 and not as a raw character.
std::string byte(const std::optional<uint8_t>& value) {
  return value ? std::to_string(*value) : "absent";
}

// Element needs a PrintTo overload of its own. An empty list prints as [].
template <typename Element>
void printList(const std::vector<Element>& list, std::ostream* out) {
  *out << "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) *out << ", ";
    PrintTo(list[i], out);
  }
  *out << "]";
}

}  // namespace

void PrintTo(const TimeBlock& block, std::ostream* out) {
  *out << "{firstTime " << quotedText(block.firstTime) << ", sixDigitCode "
       << text(block.sixDigitCode) << ", secondTime " << text(block.secondTime) << ", note "
       << text(block.note) << "}";
}

void PrintTo(const TextPair& pair, std::ostream* out) {
  *out << "{" << quotedText(pair.first) << ", " << quotedText(pair.second) << "}";
}

// unsigned{} widens the code first: a uint8_t streams as a character, so code 65 would print as A.
void PrintTo(const CodedText& coded, std::ostream* out) {
  *out << "{code " << unsigned{coded.code} << ", text " << quotedText(coded.text) << "}";
}

void PrintTo(const TimedEntry& entry, std::ostream* out) {
  *out << "{time " << quotedText(entry.time) << ", text " << quotedText(entry.text) << ", code "
       << unsigned{entry.code} << ", extraCode " << byte(entry.extraCode) << ", timeBlock ";
  if (entry.timeBlock) {
    PrintTo(*entry.timeBlock, out);
  } else {
    *out << "absent";
  }
  *out << ", note " << text(entry.note) << "}";
}

// Prints bytes, number and flags whatever the type is, so a value left in a field that the type
// does not use still shows in a failure.
void PrintTo(const LabelItem& item, std::ostream* out) {
  *out << "{type " << unsigned{item.type} << ", flag " << byte(item.flag) << ", bytes "
       << quotedText(item.bytes) << ", number " << item.number << ", flags [" << byte(item.flags[0])
       << ", " << byte(item.flags[1]) << ", " << byte(item.flags[2]) << "]}";
}

void PrintTo(const Label& label, std::ostream* out) {
  *out << "{version " << unsigned{label.version} << ", classificationLevel "
       << unsigned{label.classificationLevel} << ", timeBlock ";
  PrintTo(label.timeBlock, out);
  *out << ", text1 " << quotedText(label.text1) << ", text2 " << quotedText(label.text2)
       << ", text3 " << quotedText(label.text3) << ", textList [";
  // The elements are plain strings with no PrintTo overload here, so printList does not fit.
  for (size_t i = 0; i < label.textList.size(); ++i) {
    *out << (i != 0 ? ", " : "") << quotedText(label.textList[i]);
  }
  *out << "], pairGroup {pairs ";
  printList(label.pairGroup.pairs, out);
  *out << ", note " << text(label.pairGroup.note) << "}, codedGroup {kind "
       << unsigned{label.codedGroup.kind} << ", entries ";
  printList(label.codedGroup.entries, out);
  *out << "}, contentDigest [" << hexBytes(std::span<const uint8_t>(label.contentDigest))
       << "], levelMask " << unsigned{label.levelMask} << ", timedEntries ";
  printList(label.timedEntries, out);
  *out << ", items ";
  // Keeps a missing list ("absent") apart from an empty one ("[]").
  if (label.items) {
    printList(*label.items, out);
  } else {
    *out << "absent";
  }
  *out << "}";
}

}  // namespace seclabel::tool
