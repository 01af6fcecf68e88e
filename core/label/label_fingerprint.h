// SPDX-License-Identifier: Apache-2.0
// The label fingerprint: the lower-case hexadecimal MD5 of a fingerprint text built from the
// decoded label's fields, with the label's lists sorted so that their DER order does not matter
// (within the limits of the orders below). `version`, `contentDigest` and `timedEntries` take no
// part in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "label/label_record.h"

namespace seclabel::label {

// ComputeLabelFingerprint: decodes the `length` bytes at `label`, builds the fingerprint text,
// and copies the first min(32, capacity) digits of its MD5 to `out`, with no terminating zero.
// Returns 0, or -1 (writing nothing) for a null `label` or `out`, a capacity below 1, or a label
// that does not decode. Bytes after the label's outer SEQUENCE are not read; the label bytes are
// never changed. No exception leaves this function.
int32_t computeLabelFingerprint(const uint8_t* label, int32_t length, char* out, int32_t capacity);

// The fingerprint text of a decoded record, pieces concatenated with no separators:
// classificationLevel, levelMask, text1, text2, text3, the time block's four texts, the pair
// group's note, the non-empty `second` texts of its pairs sorted, then the non-empty `first` texts
// sorted, the coded group's kind, its entries sorted by `codedTextLess` (each code then text),
// the text list sorted, and the items sorted by type, each giving its text (type 124: the item
// text transform of it; type 126: nothing). Numbers are in decimal. Sorts copies: `record` is
// left as it is.
std::string buildFingerprintText(const LabelRecord& record);

// The item text transform of type 124 items: the text is read as groups ended by ";" (one is
// added when the text does not end with it), each of up to four fields separated by "/" (further
// fields are dropped); the groups are sorted by their first field and their fields concatenated.
// The empty text gives the empty text.
std::string transformItemText(std::string_view text);

// One group of the item text transform: `count` (1 to 4) of `fields` belong to it.
struct FieldGroup {
  std::array<std::string, 4> fields;
  int32_t count = 0;
};

// Byte-wise comparison with bytes taken unsigned; a proper prefix is less.
bool textLess(std::string_view x, std::string_view y);
// Both x.code <= y.code and textLess(x.text, y.text). Not a strict weak order: the result of a
// sort with it depends on the exact sort procedure below.
bool codedTextLess(const CodedText& x, const CodedText& y);
bool itemTypeLess(const LabelItem& x, const LabelItem& y);
bool fieldGroupLess(const FieldGroup& x, const FieldGroup& y);

// The fingerprint's sort: a stable top-down merge sort. A list of fewer than two elements is left
// as it is; otherwise its first n/2 (rounded down) elements and the rest are sorted by this
// procedure, then merged, taking the second run's first element only when it is less than the
// first run's first element. The exact procedure matters because `codedTextLess` is not a strict
// weak order.
template <typename T, typename Less>
void mergeSort(std::vector<T>& list, Less less);

// ---------------------------------------------------------------------------------------------

namespace detail {

template <typename T, typename Less>
void mergeSortRange(std::vector<T>& list, std::vector<T>& scratch, size_t begin, size_t end,
                    Less& less) {
  const size_t n = end - begin;
  if (n < 2) return;
  const size_t middle = begin + n / 2;
  mergeSortRange(list, scratch, begin, middle, less);
  mergeSortRange(list, scratch, middle, end, less);
  size_t first = begin;
  size_t second = middle;
  size_t outIndex = begin;
  while (first < middle && second < end) {
    if (less(list[second], list[first])) {
      scratch[outIndex++] = std::move(list[second++]);
    } else {
      scratch[outIndex++] = std::move(list[first++]);
    }
  }
  while (first < middle) scratch[outIndex++] = std::move(list[first++]);
  while (second < end) scratch[outIndex++] = std::move(list[second++]);
  for (size_t i = begin; i < end; ++i) list[i] = std::move(scratch[i]);
}

}  // namespace detail

template <typename T, typename Less>
void mergeSort(std::vector<T>& list, Less less) {
  if (list.size() < 2) return;
  std::vector<T> scratch(list.size());
  detail::mergeSortRange(list, scratch, 0, list.size(), less);
}

}  // namespace seclabel::label
