// SPDX-License-Identifier: Apache-2.0
#include "label/label_fingerprint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "label/der_reader.h"
#include "label/label_decoder.h"
#include "label/md5.h"

namespace seclabel::label {

namespace {

constexpr uint8_t kTransformedItemType = 124;
constexpr uint8_t kOmittedItemType = 126;

// Sorts views of `texts` by textLess and appends them to `out`.
void appendSorted(std::vector<std::string_view> texts, std::string& out) {
  mergeSort(texts, textLess);
  for (const std::string_view text : texts) out.append(text);
}

}  // namespace

bool textLess(std::string_view x, std::string_view y) {
  // An empty view may hold a null data pointer, which memcmp must not be given, hence the separate
  // zero case. "ab" and "abc" tie over two bytes, so the sizes 2 and 3 decide.
  const size_t common = std::min(x.size(), y.size());
  // memcmp compares the bytes as unsigned char.
  const int order = common == 0 ? 0 : std::memcmp(x.data(), y.data(), common);
  if (order != 0) return order < 0;
  return x.size() < y.size();
}

// (1, "b") and (2, "a") are less in neither direction, so a merge that compares them takes the one
// from the first run.
bool codedTextLess(const CodedText& x, const CodedText& y) {
  return x.code <= y.code && textLess(x.text, y.text);
}

bool itemTypeLess(const LabelItem& x, const LabelItem& y) { return x.type < y.type; }

bool fieldGroupLess(const FieldGroup& x, const FieldGroup& y) {
  return textLess(x.fields[0], y.fields[0]);
}

std::string transformItemText(std::string_view text) {
  if (text.empty()) return {};
  std::string copy(text);
  // Groups are stored only on reaching ';', so without this the last group would be lost.
  // "b/2;a/1" becomes the groups {b, 2} and {a, 1}, and the result is "a1b2".
  if (copy.back() != ';') copy.push_back(';');

  std::vector<FieldGroup> groups;
  FieldGroup group;
  std::string current;
  for (const char byte : copy) {
    if (byte != ';' && byte != '/') {
      current.push_back(byte);
      continue;
    }
    if (group.count < 4) group.fields[group.count++] = std::move(current);
    // Discards a fifth or later field, and brings a moved-from string back to a known empty state.
    current.clear();
    if (byte == ';') {
      groups.push_back(std::move(group));
      // Moving a group leaves its count as it was, so a fresh one is needed to start again at
      // field 0.
      group = FieldGroup{};
    }
  }

  mergeSort(groups, fieldGroupLess);
  std::string result;
  for (const FieldGroup& g : groups) {
    for (int32_t i = 0; i < g.count; ++i) result += g.fields[i];
  }
  return result;
}

std::string buildFingerprintText(const LabelRecord& record) {
  std::string out;
  out += renderDecimal(record.classificationLevel);
  out += renderDecimal(record.levelMask);
  out += record.text1;
  out += record.text2;
  out += record.text3;
  const TimeBlock& time = record.timeBlock;
  out += time.firstTime;
  out += time.sixDigitCode;
  out += time.secondTime;
  out += time.note;

  const PairGroup& pairs = record.pairGroup;
  out += pairs.note;
  std::vector<std::string_view> seconds;
  std::vector<std::string_view> firsts;
  for (const TextPair& pair : pairs.pairs) {
    if (!pair.second.empty()) seconds.push_back(pair.second);
  }
  for (const TextPair& pair : pairs.pairs) {
    if (!pair.first.empty()) firsts.push_back(pair.first);
  }
  // The two sides are sorted independently: pairs ("a", "y") and ("b", "x") give "xyab".
  appendSorted(std::move(seconds), out);
  appendSorted(std::move(firsts), out);

  out += renderDecimal(record.codedGroup.kind);
  std::vector<const CodedText*> entries;
  entries.reserve(record.codedGroup.entries.size());
  for (const CodedText& entry : record.codedGroup.entries) entries.push_back(&entry);
  mergeSort(entries, [](const CodedText* x, const CodedText* y) { return codedTextLess(*x, *y); });
  for (const CodedText* entry : entries) {
    out += renderDecimal(entry->code);
    out += entry->text;
  }

  appendSorted(std::vector<std::string_view>(record.textList.begin(), record.textList.end()), out);

  std::vector<const LabelItem*> items;
  items.reserve(record.items.size());
  for (const LabelItem& item : record.items) items.push_back(&item);
  // The comparison looks at the type alone and the sort is stable, so items of equal type stay in
  // list order.
  mergeSort(items, [](const LabelItem* x, const LabelItem* y) { return itemTypeLess(*x, *y); });
  for (const LabelItem* item : items) {
    if (item->type == kTransformedItemType) {
      out += transformItemText(item->text);
    } else if (item->type != kOmittedItemType) {
      out += item->text;
    }
  }
  return out;
}

int32_t computeLabelFingerprint(const uint8_t* label, int32_t length, char* out, int32_t capacity) {
  if (label == nullptr || out == nullptr || capacity < 1) return -1;
  try {
    LabelRecord record;
    if (parseLabel(record, label, length) < 0) return -1;
    const std::string digest = md5Hex(buildFingerprintText(record));
    // The capacity is at least 1 here, so the cast cannot wrap. A capacity of 16 copies the first
    // 16 of the 32 digits.
    const size_t count = std::min(digest.size(), static_cast<size_t>(capacity));
    std::memcpy(out, digest.data(), count);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace seclabel::label
